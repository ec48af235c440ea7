// The heap image of the start-up snapshot (memory.h) and the snapshot's own
// checks (startup/snapshot.h). Start-up from the embedded snapshot itself
// is compared with evaluation by tests/snapshot_start.sh.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "collector.h"
#include "datatypes/core_words.h"
#include "memory.h"
#include "platform/platform.h"
#include "startup/snapshot.h"

using namespace vel;

namespace {

uint32_t same_spare(uint32_t s) { return s; }

struct Series {
  NodeId node;
  std::vector<uint8_t> bytes;
  uint32_t head, tail, capacity, stamp;
};

Series keep(NodeId n) {
  Buffer* b = node_buffer(n);
  return {n, std::vector<uint8_t>(b->head_ptr(), b->tail_ptr()), b->head, b->tail, b->capacity, series_stamp(n)};
}

// Series of each kind a heap holds: cells, bytes with the head in the
// middle, a big buffer.
std::vector<Series> make_series() {
  std::vector<Series> out;
  NodeId cells = alloc_cells(5);
  Buffer* b = node_buffer(cells);
  for (uint32_t i = 0; i < 5; i++) b->cells()[i] = make_cell(TYPE_INTEGER, 0, 100 + i);
  b->tail = 5 * sizeof(Cell);
  series_changed(cells);
  out.push_back(keep(cells));
  NodeId middle = alloc_series(64, 1, -1);
  b = node_buffer(middle);
  std::memcpy(b->tail_ptr(), "in the middle", 13);
  b->tail += 13;
  out.push_back(keep(middle));
  NodeId big = alloc_bytes(SERIES_POOL_CAP);
  b = node_buffer(big);
  for (uint32_t i = 0; i < 5000; i++) b->data()[i] = uint8_t(i * 7);
  b->tail = 5000;
  out.push_back(keep(big));
  return out;
}

void expect_same(const std::vector<Series>& before) {
  for (const Series& s : before) {
    Buffer* b = node_buffer(s.node);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->node, s.node);
    EXPECT_EQ(b->head, s.head);
    EXPECT_EQ(b->tail, s.tail);
    EXPECT_EQ(b->capacity, s.capacity);
    EXPECT_EQ(series_stamp(s.node), s.stamp);
    EXPECT_EQ(std::vector<uint8_t>(b->head_ptr(), b->tail_ptr()), s.bytes);
  }
}

}  // namespace

TEST(HeapImage, ReadBackGivesEverySeriesItsNodeAndBytes) {
  std::vector<Series> series = make_series();
  ASSERT_TRUE(node_buffer(series[2].node)->flags & BUF_BIG);
  std::vector<uint8_t> image;
  memory_image_write(image, same_spare);
  uint64_t moves = g_buffer_moves;
  const uint8_t* at = image.data();
  ASSERT_TRUE(memory_image_read(at, image.data() + image.size()));
  EXPECT_EQ(at, image.data() + image.size());
  EXPECT_GT(g_buffer_moves, moves);
  heap_verify();
  expect_same(series);
  EXPECT_TRUE(node_buffer(series[1].node)->flags & BUF_MIDDLE);
  EXPECT_TRUE(node_buffer(series[2].node)->flags & BUF_BIG);
  // The heap read back allocates as any other.
  NodeId more = alloc_cells(3);
  EXPECT_NE(more, 0u);
  heap_verify();
}

TEST(HeapImage, AnImageCutShortOrAlteredChangesNothing) {
  std::vector<Series> series = make_series();
  std::vector<uint8_t> image;
  memory_image_write(image, same_spare);
  Buffer* where = node_buffer(series[0].node);
  uint64_t moves = g_buffer_moves;
  auto refused = [&](const std::vector<uint8_t>& bytes) {
    const uint8_t* at = bytes.data();
    return !memory_image_read(at, bytes.data() + bytes.size()) && at == bytes.data();
  };
  for (size_t cut : {size_t(0), size_t(3), size_t(40), image.size() / 2, image.size() - 1})
    EXPECT_TRUE(refused(std::vector<uint8_t>(image.begin(), image.begin() + long(cut)))) << "cut at " << cut;
  std::vector<uint8_t> bad = image;
  bad[0] ^= 1;  // the magic
  EXPECT_TRUE(refused(bad));
  // The first node slot of the first pool pointing past the pooled bytes,
  // or before them: after four header words, the free pool numbers
  // (counted), the pool count and current pool, the address written for,
  // the pools' records of seven words, and the padding (counted) to the
  // pools' slots, whose first is the node before the first pool's.
  uint32_t nfree, npools, pad;
  std::memcpy(&nfree, image.data() + 16, 4);
  size_t records = 16 + 4 + 4 * size_t(nfree);
  std::memcpy(&npools, image.data() + records, 4);
  records += 16;
  std::memcpy(&pad, image.data() + records + 28 * size_t(npools), 4);
  size_t first_slot = records + 28 * size_t(npools) + 4 + pad + 8;
  uint64_t written, slot;
  std::memcpy(&written, image.data() + records - 8, 8);
  std::memcpy(&slot, image.data() + first_slot, 8);
  for (uint64_t other : {written + (uint64_t(1) << 31), written - 64, slot + 4}) {
    bad = image;
    std::memcpy(bad.data() + first_slot, &other, 8);
    EXPECT_TRUE(refused(bad)) << std::hex << other;
  }
  EXPECT_EQ(g_buffer_moves, moves);
  EXPECT_EQ(node_buffer(series[0].node), where);
  expect_same(series);
}

// The address an image was written for: after four header words, the free
// pool numbers (counted), the pool count and the current pool.
uint64_t written_for(const std::vector<uint8_t>& image) {
  uint32_t nfree;
  std::memcpy(&nfree, image.data() + 16, 4);
  uint64_t at;
  std::memcpy(&at, image.data() + 16 + 4 + 4 * size_t(nfree) + 8, 8);
  return at;
}

// An image is read at the address it was written for when that is free,
// its node slots taken as they stand, and elsewhere when that is taken, its
// slots moved: the same heap either way.
TEST(HeapImage, ReadWhereWrittenForOrMoved) {
  std::vector<Series> series = make_series();
  std::vector<uint8_t> image;
  memory_image_write(image, same_spare);
  uint64_t written = written_for(image);
  auto in_block = [&](NodeId n) {
    auto at = uint64_t(reinterpret_cast<uintptr_t>(node_buffer(n)));
    return at >= written && at < written + image.size();
  };
  // Taken by a page of the test's own (or by the heap of an image read
  // before, which this read replaces).
  void* mine = platform::alloc_pages_at(reinterpret_cast<void*>(written), platform::PAGE_SIZE, false);
  const uint8_t* at = image.data();
  ASSERT_TRUE(memory_image_read(at, image.data() + image.size()));
  EXPECT_TRUE(memory_image_moved());
  EXPECT_FALSE(in_block(series[0].node));
  heap_verify();
  expect_same(series);
  if (mine) platform::free_pages(mine, platform::PAGE_SIZE);
  at = image.data();
  ASSERT_TRUE(memory_image_read(at, image.data() + image.size()));
  EXPECT_FALSE(memory_image_moved());
  EXPECT_TRUE(in_block(series[0].node));
  heap_verify();
  expect_same(series);
  NodeId more = alloc_cells(3);
  EXPECT_NE(more, 0u);
  heap_verify();
}

// An image whose pooled bytes lie on a page as a pool's data does, as the
// embedded one's: altered, it is refused after its bytes were copied to a
// block of their own, with the heap and the memory figures as they were.
TEST(HeapImage, AnImageOnAPageBoundaryIsCopiedThenChecked) {
  std::vector<Series> series = make_series();
  std::vector<uint8_t> image;
  memory_image_write(image, same_spare);
  auto* page = static_cast<uint8_t*>(platform::alloc_pages(image.size() + 2 * platform::PAGE_SIZE));
  ASSERT_NE(page, nullptr);
  std::memcpy(page, image.data(), image.size());
  const uint8_t* end = page + image.size();
  // The first placed buffer's node altered: refused after the pool's block
  // was taken, which goes back.
  uint64_t virt = g_mem.total_virtual;
  NodeId node = series[0].node;
  size_t at_node = 0;
  for (size_t i = 0; i + 24 <= image.size() && !at_node; i += 8) {
    Buffer h;
    std::memcpy(&h, image.data() + i, sizeof h);
    if (h.node == node && h.capacity == node_buffer(node)->capacity && h.tail == node_buffer(node)->tail) at_node = i;
  }
  ASSERT_NE(at_node, 0u);
  page[at_node + 4] ^= 1;
  const uint8_t* at = page;
  EXPECT_FALSE(memory_image_read(at, end));
  EXPECT_EQ(g_mem.total_virtual, virt);
  expect_same(series);
  page[at_node + 4] ^= 1;
  at = page;
  ASSERT_TRUE(memory_image_read(at, end));
  heap_verify();
  expect_same(series);
  platform::free_pages(page, image.size() + 2 * platform::PAGE_SIZE);
}

// The check made once, when an image is written: a placed buffer naming
// another node fails it, the heap untouched and the image not taken; the
// image as written passes, and is then read without its buffers checked.
TEST(HeapImage, CheckedOnceThenReadAsWritten) {
  std::vector<Series> series = make_series();
  std::vector<uint8_t> image;
  memory_image_write(image, same_spare);
  size_t at_node = 0;
  for (size_t i = 0; i + 24 <= image.size() && !at_node; i += 8) {
    Buffer h;
    std::memcpy(&h, image.data() + i, sizeof h);
    if (h.node == series[0].node && h.capacity == series[0].capacity && h.tail == series[0].tail) at_node = i;
  }
  ASSERT_NE(at_node, 0u);
  std::vector<uint8_t> bad = image;
  bad[at_node + 4] ^= 1;
  uint64_t moves = g_buffer_moves;
  const uint8_t* at = bad.data();
  EXPECT_FALSE(memory_image_read(at, bad.data() + bad.size(), ImageRead::CHECK_ONLY));
  at = image.data();
  EXPECT_TRUE(memory_image_read(at, image.data() + image.size(), ImageRead::CHECK_ONLY));
  EXPECT_EQ(at, image.data());
  EXPECT_EQ(g_buffer_moves, moves);
  ASSERT_TRUE(memory_image_read(at, image.data() + image.size(), ImageRead::WRITTEN_CHECKED));
  EXPECT_EQ(at, image.data() + image.size());
  heap_verify();
  expect_same(series);
}

#ifndef _WIN32
// Blocks on large pages: placed on a large page's boundary, the whole size
// writable, the memory around them not theirs to free. (Windows gives
// ordinary pages.)
TEST(LargePages, AlignedWholeAndFreedAlone) {
  for (size_t size : {platform::PAGE_SIZE, platform::LARGE_PAGE_SIZE, 3 * platform::LARGE_PAGE_SIZE + 5 * platform::PAGE_SIZE}) {
    auto* neighbour = static_cast<uint8_t*>(platform::alloc_pages(platform::PAGE_SIZE));
    ASSERT_NE(neighbour, nullptr);
    neighbour[0] = 9;
    auto* at = static_cast<uint8_t*>(platform::alloc_large_pages(size));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % platform::LARGE_PAGE_SIZE, 0u);
    EXPECT_EQ(at[0] | at[size / 2] | at[size - 1], 0);
    at[0] = at[size - 1] = 7;
    EXPECT_TRUE(platform::free_pages(at, size));
    EXPECT_EQ(neighbour[0], 9);
    EXPECT_TRUE(platform::free_pages(neighbour, platform::PAGE_SIZE));
  }
}
#endif

#ifndef _WIN32
namespace {
// Read-only data of the executable's own, no two neighbouring bytes alike.
constexpr std::array<uint8_t, 5000> kOwnBytes = [] {
  std::array<uint8_t, 5000> a{};
  for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i * 7 + 1);
  return a;
}();
}  // namespace

// The executable's own bytes come from its file, whole; bytes that are not
// the executable's are refused.
TEST(OwnBytes, ReadFromTheExecutableOrRefused) {
  std::vector<uint8_t> to(kOwnBytes.size(), 0);
  ASSERT_TRUE(platform::read_own_bytes(to.data(), kOwnBytes.data(), kOwnBytes.size()));
  EXPECT_EQ(std::memcmp(to.data(), kOwnBytes.data(), kOwnBytes.size()), 0);
  std::vector<uint8_t> heap(kOwnBytes.begin(), kOwnBytes.end());
  EXPECT_FALSE(platform::read_own_bytes(to.data(), heap.data(), heap.size()));
}

alignas(4096) constexpr std::array<uint8_t, 3 * 4096 + 100> kOwnPages = [] {
  std::array<uint8_t, 3 * 4096 + 100> a{};
  for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i * 13 + 5);
  return a;
}();

// The executable's own pages mapped: its bytes, a page written is the
// mapping's own copy; bytes that are not the executable's, or off a page
// boundary, are refused.
TEST(OwnBytes, MappedFromTheExecutableOrRefused) {
  size_t size = kOwnPages.size();
  size_t pages = (size + platform::PAGE_SIZE - 1) / platform::PAGE_SIZE * platform::PAGE_SIZE;
  auto* to = static_cast<uint8_t*>(platform::alloc_pages(pages));
  ASSERT_NE(to, nullptr);
  auto map = [](void* at, const void* image, size_t n) {
    platform::OwnPages block{at, image, n};
    return platform::map_own_pages(&block, 1);
  };
  ASSERT_TRUE(map(to, kOwnPages.data(), size));
  EXPECT_EQ(std::memcmp(to, kOwnPages.data(), size), 0);
  to[4096 + 1] ^= 0xFF;
  EXPECT_EQ(to[4096 + 1], uint8_t(kOwnPages[4096 + 1] ^ 0xFF));
  EXPECT_EQ(kOwnPages[4096 + 1], uint8_t((4096 + 1) * 13 + 5));
  EXPECT_EQ(std::memcmp(to + 2 * 4096, kOwnPages.data() + 2 * 4096, size - 2 * 4096), 0);
  std::vector<uint8_t> heap(kOwnPages.begin(), kOwnPages.end());
  EXPECT_FALSE(map(to, heap.data(), size));
  EXPECT_FALSE(map(to + 8, kOwnPages.data(), size - 8));
  EXPECT_FALSE(map(to, kOwnPages.data() + 8, size - 8));
  platform::free_pages(to, pages);
}

// The pages of a mapping said to be written are copied as it is made, with
// the file's bytes; the pages written since are found, in runs, and the
// pages only read are not; a run past the block's end is left alone.
TEST(OwnBytes, PagesToBeWrittenCopiedAtOnceAndPagesWrittenFound) {
  size_t size = kOwnPages.size();
  size_t bytes = (size + platform::PAGE_SIZE - 1) / platform::PAGE_SIZE * platform::PAGE_SIZE;
  auto* to = static_cast<uint8_t*>(platform::alloc_pages(bytes));
  ASSERT_NE(to, nullptr);
  using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
  auto written = [&] {
    Runs out;
    for (platform::PageRun r : platform::own_pages_written(to, size)) out.push_back({r.first, r.count});
    return out;
  };
  platform::OwnPages block{to, kOwnPages.data(), size};
  const platform::PageRun third[] = {{2, 1}, {3, 9}};
  ASSERT_TRUE(platform::map_own_pages(&block, 1, third));
  EXPECT_EQ(written(), (Runs{{2, 1}}));
  EXPECT_EQ(std::memcmp(to, kOwnPages.data(), size), 0);
  EXPECT_EQ(written(), (Runs{{2, 1}}));
  to[5] = 1;
  to[3 * 4096 + 7] = 2;
  EXPECT_EQ(written(), (Runs{{0, 1}, {2, 2}}));
  to[4096] = 3;
  EXPECT_EQ(written(), (Runs{{0, 4}}));
  EXPECT_EQ(std::memcmp(to + 4096 + 1, kOwnPages.data() + 4096 + 1, 4096), 0);
  platform::free_pages(to, bytes);
}

// Each block's own pages to be written are copied as it is mapped, those
// of the first block given apart too; the others stay the file's.
TEST(OwnBytes, EachBlocksPagesToBeWrittenCopiedAtOnce) {
  size_t size = kOwnPages.size();
  size_t bytes = (size + platform::PAGE_SIZE - 1) / platform::PAGE_SIZE * platform::PAGE_SIZE;
  using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<platform::PageRun> apart, first, second;
    Runs first_written, second_written;
  };
  const Case cases[] = {
      {{}, {}, {{1, 2}}, {}, {{1, 2}}},
      {{{0, 1}}, {{3, 1}}, {{0, 1}, {2, 2}}, {{0, 1}, {3, 1}}, {{0, 1}, {2, 2}}},
      {{}, {{1, 1}, {2, 1}}, {{4, 1}}, {{1, 2}}, {}},
  };
  for (const Case& c : cases) {
    auto* to = static_cast<uint8_t*>(platform::alloc_pages(2 * bytes));
    ASSERT_NE(to, nullptr);
    auto written = [&](uint8_t* at) {
      Runs out;
      for (platform::PageRun r : platform::own_pages_written(at, size)) out.push_back({r.first, r.count});
      return out;
    };
    platform::OwnPages blocks[] = {{to, kOwnPages.data(), size, c.first},
                                   {to + bytes, kOwnPages.data(), size, c.second}};
    ASSERT_TRUE(platform::map_own_pages(blocks, 2, c.apart));
    EXPECT_EQ(written(to), c.first_written);
    EXPECT_EQ(written(to + bytes), c.second_written);
    EXPECT_EQ(std::memcmp(to, kOwnPages.data(), size), 0);
    EXPECT_EQ(std::memcmp(to + bytes, kOwnPages.data(), size), 0);
    platform::free_pages(to, 2 * bytes);
  }
}
#endif

TEST(Snapshot, RefusesWhatIsNotASnapshotOfThisBuild) {
  std::vector<uint8_t> junk(64, 0x5A);
  EXPECT_STREQ(snapshot::load(junk), "not a snapshot");
  std::vector<uint8_t> other = {'V', 'E', 'L', 'S', 'N', 'A', 'P', '1'};
  uint64_t print = snapshot::fingerprint() + 1;
  other.insert(other.end(), reinterpret_cast<uint8_t*>(&print), reinterpret_cast<uint8_t*>(&print) + 8);
  other.resize(200, 0);
  EXPECT_STREQ(snapshot::load(other), "written by another build");
  // The fingerprint is of the runtime as it stands: the same twice.
  EXPECT_EQ(snapshot::fingerprint(), snapshot::fingerprint());
}

// The C++ tables of symbol ids that travel with the heap are checked by
// size, and the snapshot refused with them as they were, before anything
// is taken from it.
TEST(Snapshot, RefusesCarriedTablesOfAnotherSize) {
  auto head = [] {
    std::vector<uint8_t> out = {'V', 'E', 'L', 'S', 'N', 'A', 'P', '1'};
    uint64_t print = snapshot::fingerprint();
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&print), reinterpret_cast<uint8_t*>(&print) + 8);
    out.resize(out.size() + 5 * 4, 0);  // classes, compactions, cycles, routines, seed
    return out;
  };
  auto with_size = [&](uint32_t size, size_t bytes) {
    std::vector<uint8_t> out = head();
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&size), reinterpret_cast<uint8_t*>(&size) + 4);
    out.resize(out.size() + bytes, 0);
    return out;
  };
  const uint32_t words = uint32_t(sizeof g_runtime_words);
  RuntimeSymbol before[std::size(g_runtime_words)];
  std::memcpy(before, g_runtime_words, sizeof before);
  struct Case {
    std::vector<uint8_t> bytes;
    const char* why;
  } cases[] = {
      {with_size(words - sizeof(RuntimeSymbol), 4096), "other tables"},
      {with_size(words + sizeof(RuntimeSymbol), 4096), "other tables"},
      {with_size(words, words / 2), "cut short"},
      {head(), "other tables"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(snapshot::load(c.bytes), c.why);
    EXPECT_EQ(std::memcmp(before, g_runtime_words, sizeof before), 0);
  }
}
