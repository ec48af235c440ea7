/*
 * Tests the collector: what a root reaches survives a run with its bytes intact, and what no root
 * reaches is freed, including cycles, replaced buffers and big buffers. Deep nesting is marked
 * without recursion, and compaction and stress mode move buffers. Each test opens a
 * CollectingScope and roots what it must keep, through RootedCell, RootedNode or a registered
 * root, before it calls collector_run. A node held only in a local NodeId is garbage at the next
 * run. The helpers build byte series from text and read them back through each node's current
 * buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collector.h"
#include "gc_scope.h"
#include "memory.h"
#include "roots.h"
#include "series_ops.h"

using namespace vel;

namespace {


// Allocates a byte series of exactly s.size() bytes, copies the text in and sets the tail to the
// length so those bytes count as content. The node is not rooted, so the next run frees it unless
// it has been stored somewhere reachable.
NodeId make_text(const std::string& s) {
  NodeId n = alloc_bytes(s.size());
  Buffer* b = node_buffer(n);
  std::memcpy(b->data(), s.data(), s.size());
  b->tail = uint32_t(s.size());
  return n;
}

// Looks up the node's buffer on each call, so after a move it reads the new place, covering used()
// bytes from head_ptr().
std::string text_of(NodeId n) {
  Buffer* b = node_buffer(n);
  return std::string(reinterpret_cast<const char*>(b->head_ptr()), b->used());
}

// A node counts as alive only when it is in a pool, its slot is not a free-list link and the slot
// is nonzero.
bool node_alive(NodeId n) { return node_pool_of(n) && !node_is_free_link(g_node_slots[n]) && g_node_slots[n]; }

}  // namespace

TEST(Collector, KeepsWhatIsReachableAndFreesTheRest) {
  CollectingScope on;
  RootedCell root(series_cell(TYPE_BLOCK, alloc_cells(4)));
  // This string is kept only by being stored in the rooted block on the next line.
  NodeId kept = make_text("kept");
  *alloc_tail(root->node()) = series_cell(TYPE_STRING, kept);
  // Stored nowhere, so the run must free it.
  NodeId garbage = make_text("garbage");
  collector_run();
  EXPECT_TRUE(node_alive(kept));
  EXPECT_EQ(text_of(kept), "kept");
  EXPECT_FALSE(node_alive(garbage));
  heap_verify();
}

TEST(Collector, CompactionMovesBuffersAndKeepsContents) {
  CollectingScope on;
  RootedCell root(series_cell(TYPE_BLOCK, alloc_cells(64)));
  std::vector<std::string> texts;
  for (int i = 0; i < 200; i++) {
    // A 100-byte dead string comes before each survivor, leaving gaps that compaction closes, so
    // some survivors must move.
    make_text(std::string(100, 'x'));  // garbage between the survivors
    texts.push_back("text " + std::to_string(i));
    NodeId n = make_text(texts.back());
    *alloc_tail(root->node()) = series_cell(TYPE_STRING, n);
  }
  std::vector<Buffer*> before;
  Buffer* blk = node_buffer(root->node());
  for (uint32_t i = 0; i < blk->length(); i++) before.push_back(node_buffer(blk->cells()[i].node()));
  collector_run();
  // Fetched again because the block's own buffer may have moved too.
  blk = node_buffer(root->node());
  ASSERT_EQ(blk->length(), 200u);
  int moved = 0;
  for (uint32_t i = 0; i < 200; i++) {
    NodeId n = blk->cells()[i].node();
    EXPECT_EQ(text_of(n), texts[i]);
    moved += node_buffer(n) != before[i];
  }
  EXPECT_GT(moved, 0);
}

TEST(Collector, DeepNestingIsMarkedWithoutRecursion) {
  CollectingScope on;
  RootedCell root(series_cell(TYPE_BLOCK, alloc_cells(1)));
  NodeId inner = root->node();
  // 200000 levels: a marker that recursed per level would need that many machine-stack frames.
  for (int i = 0; i < 200000; i++) {
    NodeId next = alloc_cells(1);
    *alloc_tail(inner) = series_cell(TYPE_BLOCK, next);
    inner = next;
  }
  *alloc_tail(inner) = series_cell(TYPE_STRING, make_text("deepest"));
  collector_run();
  NodeId n = root->node();
  for (int i = 0; i < 200000; i++) n = node_buffer(n)->cells()[0].node();
  EXPECT_EQ(text_of(node_buffer(n)->cells()[0].node()), "deepest");
}

TEST(Collector, CyclesAreCollectedAndKeptAlike) {
  CollectingScope on;
  // a and b refer only to each other. Once the root on a goes, the pair is unreachable even though
  // each still references the other.
  NodeId a = alloc_cells(2), b = alloc_cells(2);
  *alloc_tail(a) = series_cell(TYPE_BLOCK, b);
  *alloc_tail(b) = series_cell(TYPE_BLOCK, a);
  {
    RootedNode keep(a);
    collector_run();
    EXPECT_TRUE(node_alive(a));
    EXPECT_TRUE(node_alive(b));
  }
  collector_run();
  EXPECT_FALSE(node_alive(a));
  EXPECT_FALSE(node_alive(b));
}

TEST(Collector, StressModeMovesEveryBufferAtAllocation) {
  // With 1, each allocation below is expected to give s a new buffer, which the loop checks 20
  // times.
  CollectingScope on(1);
  RootedCell root(series_cell(TYPE_BLOCK, alloc_cells(4)));
  NodeId s = make_text("moving");
  *alloc_tail(root->node()) = series_cell(TYPE_STRING, s);
  for (int i = 0; i < 20; i++) {
    Buffer* before = node_buffer(s);
    alloc_bytes(8);  // every allocation collects and moves
    EXPECT_NE(node_buffer(s), before);
    EXPECT_EQ(text_of(s), "moving");
  }
}

// A buffer's old place is left full of poison, and a write there through a
// pointer kept across the move is found when the place is reused.
TEST(Collector, StressModeFindsWritesThroughStalePointers) {
  CollectingScope on(1);
  RootedCell root(series_cell(TYPE_BLOCK, alloc_cells(4)));
  NodeId s = make_text("moving");
  *alloc_tail(root->node()) = series_cell(TYPE_STRING, s);
  Buffer* stale = node_buffer(s);
  alloc_bytes(8);
  // The old place holds the poison byte, while the node's current buffer still holds the text.
  EXPECT_EQ(stale->data()[0], 0xDB);
  EXPECT_EQ(text_of(s), "moving");
  // Runs in a child process. The stale write is expected to be caught when the later allocations
  // reuse the place, ending with exit code 98; reaching exit(0) fails the test.
  EXPECT_EXIT(
      {
        stale->data()[0] = 'X';
        for (int i = 0; i < 4; i++) alloc_bytes(8);
        std::exit(0);
      },
      testing::ExitedWithCode(98), "");
}

TEST(Collector, AbandonedBuffersAndBigBuffersAreReclaimed) {
  CollectingScope on;
  RootedNode s(alloc_bytes(16));
  // Each expansion gives s a larger buffer and leaves the previous one behind.
  for (int i = 0; i < 6; i++) expand_series(s, 0);  // five abandoned buffers
  // 3 << 20 is 3 MiB, large enough for the big-buffer list, as the BUF_BIG check below confirms.
  RootedNode big(alloc_bytes(3 << 20));
  NodeId dead_big = alloc_bytes(3 << 20);
  size_t bigs = 0;
  for (BigBuffer* b = g_mem.first_big; b; b = b->next) bigs++;
  collector_run();
  size_t after = 0;
  for (BigBuffer* b = g_mem.first_big; b; b = b->next) after++;
  // One fewer after the run: only the unrooted dead_big is removed from the list.
  EXPECT_EQ(after, bigs - 1);
  EXPECT_FALSE(node_alive(dead_big));
  EXPECT_TRUE(node_buffer(big)->flags & BUF_BIG);
  EXPECT_GT(g_gc.last_freed, 0u);
}

// A registered root lives for the rest of the run whatever the RAII roots
// around its registration do: a root kept in their LIFO list would leave
// it when the temporary below it went away. A cache's cells (which only
// the start-up snapshot leaves out) hold what they hold as any others do,
// and a visitor that knows no caches is given them as cells.
TEST(Collector, RegisteredRootsOutliveTheTemporariesAroundThem) {
  CollectingScope on;
  // Static, because registered roots outlive this test and must keep pointing at valid storage.
  static NodeId held = 0;
  static Cell cells[2] = {};
  static Cell cached[3] = {};
  {
    // Rooted around the registrations and released before they are used, so the registered roots
    // must not depend on it.
    RootedCell temporary(series_cell(TYPE_BLOCK, alloc_cells(1)));
    register_root_node("test: a node", &held);
    register_root("test: two cells", cells, 2);
    register_root("test: two cells", cells, 2);  // again: still one root
    register_cache_root("test: a cache", cached, 3, [] {});
  }
  // Stored after registration: the run reads the registered locations as they are when it runs.
  held = make_text("held by a registered node");
  cells[1] = series_cell(TYPE_STRING, make_text("held by registered cells"));
  cached[2] = series_cell(TYPE_STRING, make_text("held by a cache"));
  NodeId garbage = make_text("garbage");
  collector_run();
  EXPECT_EQ(text_of(held), "held by a registered node");
  EXPECT_EQ(text_of(cells[1].node()), "held by registered cells");
  EXPECT_EQ(text_of(cached[2].node()), "held by a cache");
  EXPECT_FALSE(node_alive(garbage));

  // Records the tag of every root visited, whether given as cells, a node or a table.
  struct Lister final : RootVisitor {
    std::vector<std::string> tags;
    void cells(const char* tag, Cell*, size_t) override { tags.emplace_back(tag); }
    void node(const char* tag, NodeId*) override { tags.emplace_back(tag); }
    void table(const char* tag, NodeId*) override { tags.emplace_back(tag); }
  } lister;
  visit_roots(lister);
  auto count = [&](const std::string& t) { return std::count(lister.tags.begin(), lister.tags.end(), t); };
  EXPECT_EQ(count("test: a node"), 1);
  EXPECT_EQ(count("test: two cells"), 1);
  EXPECT_EQ(count("test: a cache"), 1);
  // The built-in roots each appear exactly once as well.
  for (const char* t : {"argument stack", "symbol block", "symbol hash table", "global context"})
    EXPECT_EQ(count(t), 1) << t;
  for (const std::string& t : lister.tags) EXPECT_FALSE(t.empty());
}
