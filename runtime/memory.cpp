// Memory manager: node pools, series pools, big buffers.
#include "memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "errors.h"
#include "fatal.h"
#include "image_bytes.h"
#include "platform/platform.h"

namespace vel {

uintptr_t* g_node_slots = nullptr;
uint32_t* g_node_stamps = nullptr;
uint64_t g_buffer_moves = 1;
MemoryState g_mem;

namespace {

constexpr size_t NODE_RANGE_BYTES = size_t(MAX_NODE_POOLS) * NODE_POOL_STRIDE * sizeof(uintptr_t);
constexpr size_t STAMP_RANGE_BYTES = size_t(MAX_NODE_POOLS) * NODE_POOL_STRIDE * sizeof(uint32_t);

inline uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t(15); }
inline size_t round_page(size_t n) { return (n + platform::PAGE_SIZE - 1) & ~(platform::PAGE_SIZE - 1); }
inline size_t round_large(size_t n) { return (n + platform::LARGE_PAGE_SIZE - 1) & ~(platform::LARGE_PAGE_SIZE - 1); }
inline uint8_t* round_page(uint8_t* p) { return reinterpret_cast<uint8_t*>(round_page(reinterpret_cast<uintptr_t>(p))); }

// A series pool's pages are written in address order as its bump pointer
// advances; they are made present this many bytes ahead of it at a time,
// one request instead of a page fault per page (which on a virtual machine
// costs several microseconds each). A pool never holds more present pages
// than it has used, plus this.
constexpr size_t POOL_PREFAULT_STEP = 64u << 10;

// Low-level blocks are chained so that lowlevel_free_all can release them.
struct LowBlock {
  LowBlock* next;
  LowBlock* prev;
  size_t size;
  size_t pad;
};
LowBlock* g_low_blocks = nullptr;

std::vector<uint32_t> g_free_pool_indexes;  // pool numbers of freed pools, reused first
uint32_t g_next_pool_index = 0;

// A heap's first pool made while an image mapped from the executable is
// expected holds only the slots of its first page (what the start-up steps
// before the image take, a handful of nodes): the image's pools are then
// mapped over its range as over the others', rather than some 30 pages
// cleared, threaded and then overwritten by a copy of the image's. Made
// whole (the rest of its slots threaded) when it runs out or no image
// replaces it.
constexpr uint32_t SMALL_POOL_SLOTS = uint32_t(platform::PAGE_SIZE / sizeof(uintptr_t)) - 1;
NodePool* g_small_pool = nullptr;

}  // namespace

std::vector<NodePool*> g_pool_by_index;

// ---------------------------------------------------------------------------
// Low-level allocator

void* lowlevel_allocate(size_t size) {
  if (size > (size_t(1) << 40)) fatal_error(94, 0);
  auto* b = static_cast<LowBlock*>(std::malloc(sizeof(LowBlock) + size));
  if (!b) fatal_error(94, 0);
  b->size = size;
  b->prev = nullptr;
  b->next = g_low_blocks;
  if (g_low_blocks) g_low_blocks->prev = b;
  g_low_blocks = b;
  g_mem.lowlevel_heap += size + 16;
  return b + 1;
}

void lowlevel_free(void* p) {
  if (!p) return;
  LowBlock* b = static_cast<LowBlock*>(p) - 1;
  if (b->prev) b->prev->next = b->next;
  else g_low_blocks = b->next;
  if (b->next) b->next->prev = b->prev;
  g_mem.lowlevel_heap -= b->size + 16;
  std::free(b);
}

void lowlevel_free_all() {
  while (g_low_blocks) {
    LowBlock* next = g_low_blocks->next;
    std::free(g_low_blocks);
    g_low_blocks = next;
  }
  g_mem.lowlevel_heap = 0;
}

// ---------------------------------------------------------------------------
// Virtual blocks: the block size is kept in the word before the address.

namespace {

void* pages_at_image_base(size_t size, bool large);

// allocate_virtual, at the address heap images are written for when
// at_image_base asks and that is free.
void* take_virtual(size_t size, Pages pages, bool at_image_base) {
  if (size > (size_t(1) << 40)) fire(ErrId::NO_MEMORY);
  size_t block = round_page(size + 16);
  bool large = pages != Pages::SMALL;
  if (pages == Pages::LARGE) block = (block + platform::LARGE_PAGE_SIZE - 1) & ~(platform::LARGE_PAGE_SIZE - 1);
  // A block smaller than a large page has none of its own.
  if (block < platform::LARGE_PAGE_SIZE) large = false;
  void* p = at_image_base ? pages_at_image_base(block, large) : nullptr;
  if (!p) p = large ? platform::alloc_large_pages(block) : platform::alloc_pages(block);
  if (!p) fire(ErrId::NO_MEMORY);
  // The total counts memory actually obtained, so a refused request leaves
  // the figures as they were.
  g_mem.total_virtual += block;
  *static_cast<size_t*>(p) = block;
  return static_cast<uint8_t*>(p) + 16;
}

}  // namespace

void* allocate_virtual(size_t size, Pages pages) { return take_virtual(size, pages, false); }

void free_virtual(void* p) {
  if (!p) return;
  void* base = static_cast<uint8_t*>(p) - 16;
  size_t block = *static_cast<size_t*>(base);
  if (!platform::free_pages(base, block)) fire(ErrId::WRONG_MEM);
  g_mem.total_virtual -= block;
}

// ---------------------------------------------------------------------------
// Node pools

void memory_init() {
  if (!g_node_slots) {
    // Small pages: a start fills the slots and stamps of a few pools, some
    // 400 KB, and a large page would be zeroed whole, 2 MB for each range.
    g_node_slots = static_cast<uintptr_t*>(platform::reserve_pages(NODE_RANGE_BYTES));
    if (!g_node_slots) fatal_error(94, 0);
    g_node_stamps = static_cast<uint32_t*>(platform::reserve_pages(STAMP_RANGE_BYTES));
    if (!g_node_stamps) fatal_error(94, 0);
  }
  g_mem = MemoryState{};
  g_small_pool = nullptr;
  g_free_pool_indexes.clear();
  g_next_pool_index = 0;
  g_pool_by_index.clear();
}

namespace {

// The pool of the given number, its slots and stamps committed (here, or
// by the caller when committed says so) and (with thread) threaded free.
NodePool* make_node_pool(uint32_t index, bool thread = true, bool committed = false);

bool g_image_mapped = false;  // the image expected will be mapped
size_t g_image_expected = 0;

}  // namespace

NodePool* new_node_pool() {
  uint32_t index;
  if (!g_free_pool_indexes.empty()) {
    index = g_free_pool_indexes.back();
    g_free_pool_indexes.pop_back();
  } else {
    if (g_next_pool_index >= MAX_NODE_POOLS) fire(ErrId::NO_MEMORY);
    index = g_next_pool_index++;
  }
  return make_node_pool(index);
}

namespace {

// A pool's slots threaded free: slot i links to node first + i + 1, the
// last ends the list. Every pool made does this for every slot (the heap's
// first one at every start): eight at a time where the machine has vectors.
void thread_slots(uintptr_t* slots, NodeId first, uint32_t count) {
  uint32_t i = 0;
  uintptr_t link = (uintptr_t(first + 1) << 1) | 1;
#if defined(__SSE2__) && UINTPTR_MAX == UINT64_MAX
  __m128i a = _mm_set_epi64x(int64_t(link + 2), int64_t(link));
  __m128i b = _mm_add_epi64(a, _mm_set1_epi64x(4)), c = _mm_add_epi64(a, _mm_set1_epi64x(8));
  __m128i d = _mm_add_epi64(a, _mm_set1_epi64x(12));
  const __m128i step = _mm_set1_epi64x(16);
  for (; i + 8 < count; i += 8) {
    auto* to = reinterpret_cast<__m128i*>(slots + i);
    _mm_storeu_si128(to, a);
    _mm_storeu_si128(to + 1, b);
    _mm_storeu_si128(to + 2, c);
    _mm_storeu_si128(to + 3, d);
    a = _mm_add_epi64(a, step);
    b = _mm_add_epi64(b, step);
    c = _mm_add_epi64(c, step);
    d = _mm_add_epi64(d, step);
  }
#endif
  for (; i + 1 < count; i++) slots[i] = link + 2 * uintptr_t(i);
  slots[count - 1] = 1;
}

// Commits the slots and stamps of count pools from number index on, or
// answers false (nothing committed). Every slot is written at once,
// threaded into the free list (or read from an image), and every stamp as
// its node is taken: their pages present in one request each, not a fault
// per page.
// (With small, of one pool: the first page of each made present.)
bool commit_pool_pages(uint32_t index, uint32_t count, bool small = false) {
  uintptr_t* slots = g_node_slots + size_t(index) * NODE_POOL_STRIDE;
  uint32_t* stamps = g_node_stamps + size_t(index) * NODE_POOL_STRIDE;
  size_t n = size_t(count) * NODE_POOL_STRIDE;
  if (!platform::commit_pages(slots, n * sizeof(uintptr_t))) return false;
  if (!platform::commit_pages(stamps, n * sizeof(uint32_t))) {
    platform::decommit_pages(slots, n * sizeof(uintptr_t));
    return false;
  }
  platform::prefault_pages(slots, small ? platform::PAGE_SIZE : n * sizeof(uintptr_t));
  platform::prefault_pages(stamps, small ? platform::PAGE_SIZE : n * sizeof(uint32_t));
  return true;
}

NodePool* make_node_pool(uint32_t index, bool thread, bool committed) {
  bool small = thread && !committed && g_image_expected && g_image_mapped && g_mem.node_pools.empty();
  if (!committed && !commit_pool_pages(index, 1, small)) {
    g_free_pool_indexes.push_back(index);
    fire(ErrId::NO_MEMORY);
  }
  auto* pool = new (lowlevel_allocate(sizeof(NodePool))) NodePool{};
  pool->index = index;
  pool->slots = small ? SMALL_POOL_SLOTS : NODE_POOL_SLOTS;
  pool->made_at_cycle = g_mem.collector_cycle;
  if (small) g_small_pool = pool;
  // Thread every slot into the free list in address order: each slot's
  // link is the next one's, the last slot's ends the list.
  NodeId first = pool->first();
  if (thread) thread_slots(g_node_slots + first, first, pool->slots);
  pool->free_head = first;
  g_mem.total_virtual += NODE_POOL_STRIDE * sizeof(uintptr_t);
  g_mem.node_pools.push_back(pool);
  if (g_pool_by_index.size() <= index) g_pool_by_index.resize(index + 1, nullptr);
  g_pool_by_index[index] = pool;
  if (!g_mem.current_node_pool) g_mem.current_node_pool = pool;
  return pool;
}

}  // namespace

void memory_whole_first_pool() {
  NodePool* pool = g_small_pool;
  if (!pool) return;
  g_small_pool = nullptr;
  NodeId first = pool->first();
  NodeId rest = first + SMALL_POOL_SLOTS;
  size_t at = size_t(pool->index) * NODE_POOL_STRIDE;
  platform::prefault_pages(g_node_slots + at, NODE_POOL_STRIDE * sizeof(uintptr_t));
  platform::prefault_pages(g_node_stamps + at, NODE_POOL_STRIDE * sizeof(uint32_t));
  thread_slots(g_node_slots + rest, rest, NODE_POOL_SLOTS - SMALL_POOL_SLOTS);
  // The free list's end (a link to no node) leads on to the new slots; a
  // list run out starts with them.
  uintptr_t* end = std::find(g_node_slots + first, g_node_slots + rest, uintptr_t(1));
  if (end != g_node_slots + rest) *end = (uintptr_t(rest) << 1) | 1;
  else pool->free_head = rest;
  pool->slots = NODE_POOL_SLOTS;
}

void release_node_pool(NodePool* pool) {
  if (pool == g_small_pool) g_small_pool = nullptr;
  auto& pools = g_mem.node_pools;
  pools.erase(std::find(pools.begin(), pools.end(), pool));
  platform::decommit_pages(g_node_slots + size_t(pool->index) * NODE_POOL_STRIDE,
                           NODE_POOL_STRIDE * sizeof(uintptr_t));
  platform::decommit_pages(g_node_stamps + size_t(pool->index) * NODE_POOL_STRIDE,
                           NODE_POOL_STRIDE * sizeof(uint32_t));
  g_mem.total_virtual -= NODE_POOL_STRIDE * sizeof(uintptr_t);
  g_free_pool_indexes.push_back(pool->index);
  g_pool_by_index[pool->index] = nullptr;
  if (g_mem.current_node_pool == pool) g_mem.current_node_pool = pools.empty() ? nullptr : pools.front();
  lowlevel_free(pool);
}

NodeId take_node() {
  NodePool* pool = g_mem.current_node_pool;
  if (!pool || !pool->free_head) {
    if (g_small_pool) memory_whole_first_pool();
    pool = nullptr;
    for (NodePool* p : g_mem.node_pools)
      if (p->free_head && !p->evacuated) {
        pool = p;
        break;
      }
    if (!pool) pool = new_node_pool();
    g_mem.current_node_pool = pool;
  }
  NodeId n = pool->free_head;
  pool->free_head = NodeId(g_node_slots[n] >> 1);
  g_node_slots[n] = 0;
  pool->used++;
  g_mem.nodes_taken_since_gc++;
  return n;
}

void free_node(NodePool* pool, NodeId n) {
  // The stamp goes on from here when the node is taken again: no form made
  // from the block that held it can match the next one.
  series_changed(n);
  g_node_slots[n] = (uintptr_t(pool->free_head) << 1) | 1;
  g_buffer_moves++;
  pool->free_head = n;
  pool->used--;
}

// ---------------------------------------------------------------------------
// Series pools

namespace {

SeriesPool* link_series_pool(SeriesPool* pool, size_t n) {
  pool->total = n + sizeof(SeriesPool);
  pool->bump = pool->start();
  pool->end = pool->start() + n;
  pool->ready = std::min(round_page(pool->start()), pool->end);
  pool->next = pool->prev = nullptr;

  // Insert into the address-sorted list.
  SeriesPool* p = g_mem.first_series_pool;
  if (!p) {
    g_mem.first_series_pool = g_mem.current_series_pool = g_mem.last_series_pool = pool;
    return pool;
  }
  if (pool < p) {
    pool->next = p;
    p->prev = pool;
    g_mem.first_series_pool = pool;
    return pool;
  }
  while (p->next && p < pool) p = p->next;
  if (!p->next && p < pool) {
    p->next = pool;
    pool->prev = p;
    g_mem.last_series_pool = pool;
  } else {
    pool->next = p;
    pool->prev = p->prev;
    if (p->prev) p->prev->next = pool;
    else g_mem.first_series_pool = pool;
    p->prev = pool;
  }
  return pool;
}

}  // namespace

namespace {

// Room for an image below a heap's first series pool (memory_expect_image):
// the mapping's base, the room's size, the whole mapping's size, and the
// pool above the room (whose block runs from there to the end).
struct ImageRoom {
  uint8_t* base = nullptr;
  size_t room = 0;
  size_t whole = 0;
  SeriesPool* above = nullptr;
};
ImageRoom g_image_room;
// The pooled bytes of the last image read, where it put them (until
// memory_free_all frees them).
std::span<const uint8_t> g_image_pooled;

// A first series pool of n bytes above room for the expected image, or
// null.
SeriesPool* pool_above_image_room(uint32_t n) {
#ifdef _WIN32
  // Windows gives a mapping back only whole: the room and the pool could
  // not be given back apart.
  (void)n;
  g_image_expected = 0;
  return nullptr;
#else
  size_t room = round_page(16 + sizeof(SeriesPool) + g_image_expected + platform::PAGE_SIZE);
  g_image_expected = 0;
  size_t whole = round_page(room + 16 + sizeof(SeriesPool) + n);
  whole = (whole + platform::LARGE_PAGE_SIZE - 1) & ~(platform::LARGE_PAGE_SIZE - 1);
  // At the address the image was written for when that is free: its node
  // slots then need no change.
  auto* base = static_cast<uint8_t*>(pages_at_image_base(whole, !g_image_mapped));
  if (!base)
    base = static_cast<uint8_t*>(g_image_mapped ? platform::alloc_pages(whole) : platform::alloc_large_pages(whole));
  if (!base) return nullptr;
  // The pool's block is a block of its own, from the room's end on.
  uint8_t* block = base + room;
  *reinterpret_cast<size_t*>(block) = whole - room;
  g_mem.total_virtual += whole - room;
  SeriesPool* pool = link_series_pool(reinterpret_cast<SeriesPool*>(block + 16), n);
  g_image_room = {base, room, whole, pool};
  return pool;
#endif
}

}  // namespace

void memory_expect_image(size_t bytes, bool mapped) {
  g_image_expected = bytes;
  g_image_mapped = mapped;
}

void memory_release_image_room() {
  if (g_image_room.base) platform::free_pages(g_image_room.base, g_image_room.room);
  g_image_room = {};
}

SeriesPool* new_series_pool() {
  uint32_t n = g_mem.next_series_pool_size;
  if (n < SERIES_POOL_CAP) g_mem.next_series_pool_size = n * 2;
  // A heap's first pool takes what every start allocates first: on large
  // pages, its first touches cost one fault, not one per page.
  bool first = !g_mem.first_series_pool;
  if (first && g_image_expected)
    if (SeriesPool* pool = pool_above_image_room(n)) return pool;
  return link_series_pool(
      static_cast<SeriesPool*>(allocate_virtual(n + sizeof(SeriesPool), first ? Pages::LARGE : Pages::LARGE_PART)), n);
}

SeriesPool* reuse_series_pool(void* base, size_t block) {
  g_mem.total_virtual += block;
  *static_cast<size_t*>(base) = block;
  return link_series_pool(reinterpret_cast<SeriesPool*>(static_cast<uint8_t*>(base) + 16), block - 16 - sizeof(SeriesPool));
}

SeriesPool* find_pool_room(size_t request) {
  for (SeriesPool* p = g_mem.first_series_pool; p; p = p->next)
    if (p->bump + request < p->end) return p;
  return nullptr;
}

namespace {

BigBuffer* big_buffer_in(size_t size, Pages pages) {
  auto* big = static_cast<BigBuffer*>(allocate_virtual(size + sizeof(BigBuffer), pages));
  big->next = nullptr;
  big->prev = g_mem.last_big;
  big->size = size;
  if (g_mem.last_big) g_mem.last_big->next = big;
  else g_mem.first_big = big;
  g_mem.last_big = big;
  return big;
}

}  // namespace

BigBuffer* alloc_big_buffer(size_t size) { return big_buffer_in(size, Pages::LARGE_PART); }

namespace {

BigBuffer* g_spare_big = nullptr;  // see free_big_buffer

size_t big_block(BigBuffer* big) { return *reinterpret_cast<size_t*>(reinterpret_cast<uint8_t*>(big) - 16); }

// A block of whole large pages for a series that outgrew its buffer (at
// least `block` bytes, the block's size word included): the spare kept by
// free_big_buffer where it is large enough and not so large that most of
// its present pages would be held for nothing.
BigBuffer* grown_big_block(size_t block) {
  BigBuffer* big = g_spare_big;
  if (!big || big_block(big) < block || big_block(big) / 4 > block)
    return big_buffer_in(block - 16 - sizeof(BigBuffer), Pages::LARGE);
  g_spare_big = nullptr;
  big->next = nullptr;
  big->prev = g_mem.last_big;
  big->size = big_block(big) - 16 - sizeof(BigBuffer);
  if (g_mem.last_big) g_mem.last_big->next = big;
  else g_mem.first_big = big;
  g_mem.last_big = big;
  return big;
}

}  // namespace

void free_big_buffer(BigBuffer* big) {
  size_t block = big_block(big);
  if (block % platform::LARGE_PAGE_SIZE || (g_spare_big && big_block(g_spare_big) >= block)) {
    free_virtual(big);
    return;
  }
  free_spare_big_buffer();
  g_spare_big = big;
}

void free_spare_big_buffer() {
  if (g_spare_big) free_virtual(g_spare_big);
  g_spare_big = nullptr;
}

void unlink_big_buffer(BigBuffer* big) {
  if (big->prev) big->prev->next = big->next;
  else g_mem.first_big = big->next;
  if (big->next) big->next->prev = big->prev;
  else g_mem.last_big = big->prev;
}

// ---------------------------------------------------------------------------
// Buffers

#ifndef NDEBUG
uint32_t g_no_gc_scopes = 0;

void no_gc_violation(const char* what) {
  std::fprintf(stderr, "*** %s inside a no-collection scope: raw buffer pointers would dangle\n", what);
  std::fflush(stderr);
  std::abort();
}
#endif

namespace {

[[gnu::noinline]] void prefault_pool(SeriesPool* p) {
  uint8_t* to = std::min(round_page(p->bump + POOL_PREFAULT_STEP), round_page(p->end));
  platform::prefault_pages(p->ready, size_t(to - p->ready));
  p->ready = std::min(to, p->end);
}

}  // namespace

namespace {

// The headers before a big buffer's data: the block's size word, the big
// buffer's and the buffer's.
constexpr size_t BIG_HEADERS = 16 + sizeof(BigBuffer) + sizeof(Buffer);

// alloc_buffer; grown: for a series that outgrew its buffer, which is given
// all of a block of whole large pages when it is a big one. Such a series
// is written on from its tail as it grows: a block ending in small pages
// would have them made present one fault at a time (some 500 for each
// 2 MB), and it could not later be grown by moving its pages (grow_big).
// (Inlined into both callers: alloc_buffer, which every allocation takes,
// keeps none of the grown path.)
[[gnu::always_inline]] inline may_gc Buffer* alloc_buffer_in(uint64_t count, uint32_t unit, int32_t head_offset,
                                                             bool grown) {
  check_may_gc("allocation");
  collector_stress_point();
  // Sizes are computed in 64 bits, so a huge count cannot wrap into a small
  // buffer.
  if (count > MAX_CAPACITY / unit) fire(ErrId::NO_MEMORY);
  uint64_t size = round16(count * unit);
  uint64_t total = size + sizeof(Buffer);
  uint8_t* place;
  uint32_t big_flag = 0;
  if (total >= SERIES_POOL_CAP && grown) {
    collector_run_if_enabled();
    BigBuffer* big = grown_big_block(round_large(BIG_HEADERS + size));
    place = reinterpret_cast<uint8_t*>(big->buffer());
    // Only what was asked counts towards the next collection, as for a
    // buffer made to its size: the rest is room the series may grow into.
    size = std::min<uint64_t>((big_block(big) - BIG_HEADERS) & ~size_t(15), MAX_CAPACITY);
    big_flag = BUF_BIG;
  } else if (total >= SERIES_POOL_CAP) {
    collector_run_if_enabled();
    place = reinterpret_cast<uint8_t*>(alloc_big_buffer(total)->buffer());
    big_flag = BUF_BIG;
  } else {
    SeriesPool* p = g_mem.current_series_pool;
    if (!p || !(p->bump + total < p->end)) {
      p = find_pool_room(total);
      if (!p) {
        collector_run_if_enabled();
        p = find_pool_room(total);
        if (!p || size_t(p->end - p->bump) < POOL_LOW_ROOM) {
          if (total >= g_mem.next_series_pool_size) g_mem.next_series_pool_size = SERIES_POOL_CAP;
          p = new_series_pool();
        }
      }
      g_mem.current_series_pool = p;
    }
    place = p->bump;
    p->bump += total;
    if (p->bump > p->ready) prefault_pool(p);
  }
  g_mem.allocated_since_gc += total;
  auto* b = reinterpret_cast<Buffer*>(place);
  b->capacity = uint32_t(size);
  b->flags = unit | BUF_IN_USE | big_flag | BUF_NEW;
  b->node = 0;
  b->spare = 0;
  uint32_t offset = 0;
  if (head_offset < 0) {
    offset = uint32_t(size >> 1);
    b->flags |= BUF_MIDDLE;
  } else {
    offset = std::min<uint32_t>(uint32_t(head_offset), uint32_t(size));
  }
  b->head = b->tail = offset;
  return b;
}

}  // namespace

may_gc Buffer* alloc_buffer(uint64_t count, uint32_t unit, int32_t head_offset) {
  return alloc_buffer_in(count, unit, head_offset, false);
}

may_gc NodeId alloc_series(uint64_t count, uint32_t unit, int32_t head_offset) {
  Buffer* b = alloc_buffer(count, unit, head_offset);
  NodeId n = take_node();
  set_node_buffer(n, b);
  b->node = n;
  return n;
}

NodeId alloc_fixed_series(uint64_t count, uint32_t unit, int32_t head_offset) {
  if (count > MAX_CAPACITY / unit) fire(ErrId::NO_MEMORY);
  uint64_t size = round16(count * unit);
  auto* b = static_cast<Buffer*>(lowlevel_allocate(sizeof(Buffer) + size));
  b->capacity = uint32_t(size);
  b->flags = unit | BUF_IN_USE | BUF_NEW | BUF_FIXED;
  b->spare = 0;
  b->head = b->tail = head_offset < 0 ? uint32_t(size >> 1) : std::min<uint32_t>(uint32_t(head_offset), uint32_t(size));
  g_mem.fixed.push_back(b);
  NodeId n = take_node();
  set_node_buffer(n, b);
  b->node = n;
  return n;
}

may_gc NodeId alloc_cells(uint64_t n) { return alloc_series(n, 16, 0); }

may_gc NodeId alloc_unset_cells(uint64_t n) {
  NodeId node = alloc_series(n, 16, 0);
  Buffer* b = node_buffer(node);
  Cell* c = reinterpret_cast<Cell*>(b->data());
  for (uint32_t i = 0, k = b->capacity / 16; i < k; i++) c[i] = unset_cell();
  return node;
}

may_gc NodeId alloc_bytes(uint64_t n) { return alloc_series(n ? n : 16, 1, 0); }

may_gc NodeId alloc_series_unit(uint64_t count, uint32_t unit) {
  if (count == 0) count = 16u >> (unit >> 1);
  return alloc_series(count, unit, 0);
}

namespace {

// Moves the series of node n into a new buffer of at least new_capacity
// bytes and answers the abandoned old buffer, still intact: no collection
// can run between the switch and the caller's copy.
may_gc Buffer* expand_move(NodeId n, uint64_t new_capacity, Buffer*& old_out) {
  Buffer* old = node_buffer(n);
  // Doubling an empty buffer (a copy of an empty series) gives it room for
  // one 16-byte unit.
  if (new_capacity == 0) new_capacity = old->capacity ? uint64_t(old->capacity) * 2 : 16;
  if (new_capacity > MAX_CAPACITY) fire(ErrId::NO_MEMORY);
  uint32_t unit = old->unit();
  Buffer* nb = alloc_buffer_in((new_capacity + unit - 1) / unit, unit, 0, true);
  old = node_buffer(n);  // the allocation may have run the collector
  nb->flags = ((old->flags & ~(BUF_BIG | BUF_MIDDLE | BUF_FIXED)) | (nb->flags & BUF_BIG)) | BUF_IN_USE;
  nb->node = n;
  nb->head = 0;
  nb->tail = old->used();
  old->node = 0;
  old->flags &= ~BUF_IN_USE;
  move_node_buffer(n, nb);
  old_out = old;
  return nb;
}

}  // namespace

may_gc Buffer* expand_buffer(NodeId n, uint64_t new_capacity) {
  Buffer* old;
  return expand_move(n, new_capacity, old);
}

// A big buffer a series left for a bigger one, freed at once: nothing
// reads an abandoned buffer, and the collector would only free it. Its
// bytes, counted when it was made, no longer count towards the next
// collection, which the series' growth alone would otherwise bring
// forward (only the growth stays counted).
namespace {

void release_left_big(Buffer* old) {
  auto* big = reinterpret_cast<BigBuffer*>(old) - 1;
  unlink_big_buffer(big);
  g_mem.allocated_since_gc -= std::min<uint64_t>(g_mem.allocated_since_gc, big->size);
  free_big_buffer(big);
}

}  // namespace

void release_series(NodeId n) {
  Buffer* b = node_buffer(n);
  if (!(b->flags & BUF_BIG) || (b->flags & BUF_FIXED)) return;
  if (NodePool* p = node_pool_of(n)) free_node(p, n);
  b->node = 0;
  b->flags &= ~BUF_IN_USE;
  release_left_big(b);
}

may_gc Buffer* expand_series_with(NodeId n, uint64_t new_capacity, void (*fill)(Buffer*, Buffer*, void*), void* arg) {
  Buffer* old;
  Buffer* nb = expand_move(n, new_capacity, old);
  fill(nb, old, arg);
  if (old->flags & BUF_FIXED) {
    auto& fixed = g_mem.fixed;
    fixed.erase(std::remove(fixed.begin(), fixed.end(), old), fixed.end());
    lowlevel_free(old);
  } else if (old->flags & BUF_BIG) {
    release_left_big(old);
  }
  return nb;
}

namespace {

// A big buffer grown where its pages are moved to a larger block, not
// copied into a fresh one: the copy and the first touch of as many fresh
// pages are spared, and the old pages are not left for the system to
// free. Null (nothing changed but a collection that may have run) where
// the system cannot move them.
may_gc Buffer* grow_big(NodeId n, uint64_t new_capacity) {
  check_may_gc("allocation");
  collector_stress_point();
  Buffer* old = node_buffer(n);
  if (new_capacity == 0) new_capacity = uint64_t(old->capacity) * 2;
  if (new_capacity > MAX_CAPACITY) fire(ErrId::NO_MEMORY);
  uint32_t unit = old->unit();
  uint64_t size = round16((new_capacity + unit - 1) / unit * unit);
  if (size <= old->capacity || size > MAX_CAPACITY) return nullptr;
  collector_run_if_enabled();
  old = node_buffer(n);
  auto* big = reinterpret_cast<BigBuffer*>(old) - 1;
  auto* base = reinterpret_cast<uint8_t*>(big) - 16;
  size_t block = *reinterpret_cast<size_t*>(base);
  // The grown block is whole large pages, its series given all of them:
  // a large page partly in use is present whole as soon as it is touched.
  size_t grown = round_large(BIG_HEADERS + size);
  uint32_t was = old->capacity;
  Buffer* b;
  if (block % platform::LARGE_PAGE_SIZE) {
    // A block that ends in small pages (as made) would have them moved
    // along into a large page's place, which then has only small pages
    // from there on: its bytes are copied once into whole large pages.
    BigBuffer* into = grown_big_block(grown);
    grown = big_block(into);
    size = std::min<uint64_t>((grown - BIG_HEADERS) & ~size_t(15), MAX_CAPACITY);
    b = into->buffer();
    *b = *old;
    std::memcpy(b->data(), old->head_ptr(), old->used());
    b->head = 0;
    b->tail = old->used();
    old->node = 0;
    old->flags &= ~BUF_IN_USE;
    unlink_big_buffer(big);
    free_virtual(big);
  } else {
    size = std::min<uint64_t>((grown - BIG_HEADERS) & ~size_t(15), MAX_CAPACITY);
    auto* to = static_cast<uint8_t*>(platform::grow_large_pages(base, block, grown));
    if (!to) return nullptr;
    *reinterpret_cast<size_t*>(to) = grown;
    g_mem.total_virtual += grown - block;
    big = reinterpret_cast<BigBuffer*>(to + 16);
    if (big->prev) big->prev->next = big;
    else g_mem.first_big = big;
    if (big->next) big->next->prev = big;
    else g_mem.last_big = big;
    big->size = sizeof(Buffer) + size;
    b = big->buffer();
  }
  b->capacity = uint32_t(size);
  b->flags &= ~BUF_MIDDLE;
  // The used bytes start the data, as after any expansion.
  if (b->head) {
    std::memmove(b->data(), b->head_ptr(), b->used());
    b->tail -= b->head;
    b->head = 0;
  }
  move_node_buffer(n, b);
  g_mem.allocated_since_gc += size - was;
  return b;
}

}  // namespace

may_gc Buffer* expand_series(NodeId n, uint64_t new_capacity) {
  Buffer* old = node_buffer(n);
  if ((old->flags & (BUF_BIG | BUF_FIXED)) == BUF_BIG)
    if (Buffer* b = grow_big(n, new_capacity)) return b;
  // Only the used bytes: the old head may sit past the old data start.
  return expand_series_with(
      n, new_capacity, [](Buffer* nb, Buffer* old, void*) { std::memcpy(nb->data(), old->head_ptr(), old->used()); },
      nullptr);
}

may_gc NodeId copy_series(NodeId n) {
  uint32_t cap = node_buffer(n)->capacity;
  NodeId copy = alloc_bytes(cap);
  Buffer* old = node_buffer(n);
  Buffer* nb = node_buffer(copy);
  nb->flags = (old->flags & ~(BUF_BIG | BUF_MIDDLE | BUF_FIXED | BUF_MARK)) | (nb->flags & BUF_BIG) | BUF_IN_USE;
  nb->head = 0;
  nb->tail = old->used();
  std::memcpy(nb->data(), old->head_ptr(), old->used());
  return copy;
}

// ---------------------------------------------------------------------------
// Figures and release

uint64_t memory_bytes_in_use() {
  uint64_t total = 0;
  for (NodePool* p : g_mem.node_pools) total += uint64_t(p->used) * 4;
  for (SeriesPool* p = g_mem.first_series_pool; p; p = p->next) total += uint64_t(p->bump - p->start());
  for (BigBuffer* b = g_mem.first_big; b; b = b->next) total += b->size;
  return total;
}

MemoryStats memory_stats() {
  MemoryStats s{};
  s.bytes_in_use = memory_bytes_in_use();
  uint64_t total = 0;
  for (NodePool* p : g_mem.node_pools) {
    s.node_pools.push_back({uint64_t(p->slots - p->used), p->used, p->slots});
    total += 36 + 4ull * p->slots;
  }
  for (SeriesPool* p = g_mem.first_series_pool; p; p = p->next) {
    uint64_t size = uint64_t(p->end - p->start());
    uint64_t used = uint64_t(p->bump - p->start());
    s.series_pools.push_back({size - used, used, size});
    total += p->total + 20;
  }
  for (BigBuffer* b = g_mem.first_big; b; b = b->next) {
    s.big_buffers.push_back(b->size);
    total += b->size + 12;
  }
  s.heap_bytes = g_mem.lowlevel_heap;
  s.total_bytes = total + s.heap_bytes;
  return s;
}

void memory_free_all() {
  while (!g_mem.node_pools.empty()) release_node_pool(g_mem.node_pools.back());
  for (SeriesPool* p = g_mem.first_series_pool; p;) {
    SeriesPool* next = p->next;
    free_virtual(p);
    p = next;
  }
  for (BigBuffer* b = g_mem.first_big; b;) {
    BigBuffer* next = b->next;
    free_virtual(b);
    b = next;
  }
  free_spare_big_buffer();
  g_mem.first_series_pool = g_mem.current_series_pool = g_mem.last_series_pool = nullptr;
  g_mem.first_big = g_mem.last_big = nullptr;
  g_mem.next_series_pool_size = SERIES_POOL_FIRST;
  // The image's pooled bytes went with their pool: what comes at their
  // addresses now is no longer the image's.
  g_image_pooled = {};
}

// ---------------------------------------------------------------------------
// Heap image
//
// The pooled buffers are written as they will lie in memory, one after
// another (headers and whole data areas, the bytes outside the used part
// zeroed), so that reading copies them in one piece. They are written for
// a block at a fixed address, IMAGE_BASE, which a start takes for them when
// nothing is there: each node slot of the image then holds what the slot
// will hold, and the pools' slots and stamps are taken as they stand,
// mapped from the executable's file (the embedded snapshot) or copied. A
// slot of the image is a free link as it stands ((next << 1) | 1), 0 for a
// node taken with no buffer yet, SLOT_OTHER for a fixed or big buffer
// (listed after the pooled ones), or the address its buffer has in the
// block at IMAGE_BASE. Where that address is taken (by a mapping of the
// system's, or by a heap read before in the same process) the block goes
// anywhere, and each slot of a placed buffer is moved by the difference.

namespace {

using image_bytes::put;
using ImageReader = image_bytes::Reader;

struct PoolImage {
  uint32_t index, free_head, used, made_at_cycle, prev_used, history, evacuated;
};

constexpr uint32_t IMAGE_MAGIC = 0x48455034;  // "HEP4"
// Where a series pool's data starts within its first page: after the
// block's size word and the pool's header.
constexpr size_t POOL_DATA_IN_PAGE = 16 + sizeof(SeriesPool);
constexpr uint64_t SLOT_OTHER = 2;
// On a large page's boundary, in the address space's first gigabyte, some
// way above the native program's own pages (which end near 12 MB): far from
// the mappings the system places itself (the libraries and stacks, near the
// top of the address space), and in the gigabyte of the program's pages,
// whose page tables the image's pages then share (a start elsewhere makes
// two levels of page tables for them alone, which in a virtual machine
// costs some 5% of an empty script's start). Below 64 MB, where valgrind
// puts the dynamic loader and what follows it. The allocator's break
// starts at a random place of that gigabyte above the program: where it
// lies right below this address (a start in some 150), the address is
// taken and the heap is moved as it is read; where it grows up to here,
// the allocator takes its further memory elsewhere.
// Windows places its own mappings low (the process heaps, the loader's
// and Wine's reservations): there the image goes far above them.
#ifdef _WIN32
constexpr uint64_t IMAGE_BASE = uint64_t(0x1E) << 40;
#else
constexpr uint64_t IMAGE_BASE = uint64_t(0x3000000);
#endif
// A pool's slots and stamps in the image: its whole stride of each, whole
// pages that lie in the image as they lie in the reserved ranges (from the
// node before its first on: node 0, or the previous stride's last, which
// is never a node).
constexpr size_t SLOT_BYTES = size_t(NODE_POOL_STRIDE) * 8;
constexpr size_t STAMP_BYTES = size_t(NODE_POOL_STRIDE) * 4;
static_assert(SLOT_BYTES % platform::PAGE_SIZE == 0 && STAMP_BYTES % platform::PAGE_SIZE == 0);
static_assert(IMAGE_BASE % platform::LARGE_PAGE_SIZE == 0);

inline uint64_t image_slot(const uint8_t* slots, uint32_t i) {
  uint64_t v;
  std::memcpy(&v, slots + size_t(i) * 8, 8);
  return v;
}
inline bool slot_placed(uint64_t v) { return !(v & 1) && v > SLOT_OTHER; }

// Zeroes up to the point in_page bytes into a page (of the image as it
// lies from a page boundary), their count first.
void pad_to_page(std::vector<uint8_t>& out, size_t in_page) {
  size_t pad = (in_page - (out.size() + 4) % platform::PAGE_SIZE) % platform::PAGE_SIZE;
  put(out, uint32_t(pad));
  out.resize(out.size() + pad, 0);
}
bool take_pad(ImageReader& r) {
  uint32_t pad = r.get<uint32_t>();
  return r.ok && pad < platform::PAGE_SIZE && r.take(pad);
}

// The pages of the executable's file mapped for an image read, until each
// has been written (see memory_own_image_pages): the pooled bytes, and the
// slots and stamps of the runs of pools.
constexpr size_t MAX_MAPPED = 7;
struct MappedImage {
  platform::OwnPages blocks[MAX_MAPPED];
  size_t count = 0;
} g_mapped_image;

bool g_image_moved = false;

// Pages at IMAGE_BASE for a block of size bytes (whole large pages with
// large), or null when the address is taken. VEL_TEST_IMAGE_BASE_TAKEN=1
// takes a page there first, for the tests of a start whose heap is moved.
void* pages_at_image_base(size_t size, bool large) {
  static const bool taken_for_tests = [] {
    const char* v = std::getenv("VEL_TEST_IMAGE_BASE_TAKEN");
    return v && *v == '1' &&
           platform::alloc_pages_at(reinterpret_cast<void*>(IMAGE_BASE), platform::PAGE_SIZE, false);
  }();
  (void)taken_for_tests;
  return platform::alloc_pages_at(reinterpret_cast<void*>(IMAGE_BASE), size, large);
}

}  // namespace

void memory_image_write(std::vector<uint8_t>& out, uint32_t (*spare_of)(uint32_t)) {
  put(out, IMAGE_MAGIC);
  put(out, uint32_t(NODE_POOL_SLOTS));
  put(out, uint32_t(NODE_POOL_STRIDE));
  put(out, g_next_pool_index);
  put(out, uint32_t(g_free_pool_indexes.size()));
  for (uint32_t i : g_free_pool_indexes) put(out, i);
  put(out, uint32_t(g_mem.node_pools.size()));
  put(out, g_mem.current_node_pool ? g_mem.current_node_pool->index : uint32_t(-1));
  put(out, IMAGE_BASE);
  const uint64_t placed = IMAGE_BASE + POOL_DATA_IN_PAGE;
  std::vector<uint8_t> pooled;
  std::vector<Buffer*> others;
  std::vector<uint64_t> slots(g_mem.node_pools.size() * NODE_POOL_STRIDE, 0);
  std::vector<uint32_t> stamps(slots.size(), 0);
  for (size_t k = 0; k < g_mem.node_pools.size(); k++) {
    NodePool* p = g_mem.node_pools[k];
    put(out, PoolImage{p->index, p->free_head, p->used, p->made_at_cycle, p->prev_used, p->history,
                       uint32_t(p->evacuated)});
    uint64_t* slot_to = slots.data() + k * NODE_POOL_STRIDE + 1;
    std::memcpy(stamps.data() + k * NODE_POOL_STRIDE + 1, g_node_stamps + p->first(), size_t(p->slots) * 4);
    for (uint32_t i = 0; i < p->slots; i++) {
      uintptr_t slot = g_node_slots[p->first() + i];
      if (node_is_free_link(slot) || !slot) {
        slot_to[i] = slot;
        continue;
      }
      Buffer* b = reinterpret_cast<Buffer*>(slot);
      if (b->flags & (BUF_FIXED | BUF_BIG)) {
        others.push_back(b);
        slot_to[i] = SLOT_OTHER;
        continue;
      }
      slot_to[i] = placed + pooled.size();
      Buffer h = *b;
      h.spare = spare_of(b->spare);
      size_t at = pooled.size();
      pooled.resize(at + sizeof(Buffer) + b->capacity, 0);
      std::memcpy(pooled.data() + at, &h, sizeof h);
      std::memcpy(pooled.data() + at + sizeof h + b->head, b->head_ptr(), b->used());
    }
  }
  // Padding puts the slots and stamps on page boundaries, and the pooled
  // bytes where a series pool's data starts within a page, so that an
  // image embedded at a page boundary is mapped or copied to where it will
  // be used page for page.
  pad_to_page(out, 0);
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(slots.data()),
             reinterpret_cast<const uint8_t*>(slots.data() + slots.size()));
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(stamps.data()),
             reinterpret_cast<const uint8_t*>(stamps.data() + stamps.size()));
  put(out, uint64_t(pooled.size()));
  pad_to_page(out, POOL_DATA_IN_PAGE);
  out.insert(out.end(), pooled.begin(), pooled.end());
  put(out, uint32_t(others.size()));
  for (Buffer* b : others) {
    Buffer h = *b;
    h.spare = spare_of(b->spare);
    put(out, h);
    out.insert(out.end(), b->head_ptr(), b->tail_ptr());
  }
  put(out, g_mem.next_series_pool_size);
  put(out, g_mem.collector_cycle);
  put(out, g_buffer_moves);
  put(out, IMAGE_MAGIC);
}

namespace {

// A node pool of an image: its record, and its slots and stamps as read
// (the pages of each, from the node before its first on).
struct PoolAt {
  PoolImage pool;
  const uint8_t* slot_pages;
  const uint8_t* stamp_pages;
  const uint8_t* slots() const { return slot_pages + 8; }
  const uint8_t* stamps() const { return stamp_pages + 4; }
};

// Whether every placed buffer of the pools lies inside the pooled bytes at
// bytes (written for the address written) and names its node back;
// *other_nodes counts the slots of the other buffers.
bool placed_fit(const std::vector<PoolAt>& pools, const uint8_t* bytes, uint64_t pooled, uint64_t written,
                uint32_t* other_nodes) {
  *other_nodes = 0;
  for (const PoolAt& p : pools) {
    NodeId first = p.pool.index * NODE_POOL_STRIDE + 1;
    for (uint32_t i = 0; i < NODE_POOL_SLOTS; i++) {
      uint64_t v = image_slot(p.slots(), i);
      if (v & 1 || !v) continue;
      if (v == SLOT_OTHER) {
        ++*other_nodes;
        continue;
      }
      uint64_t off = v - written - POOL_DATA_IN_PAGE;
      Buffer h;
      if (v < written + POOL_DATA_IN_PAGE || off % 8 || off + sizeof(Buffer) > pooled) return false;
      std::memcpy(&h, bytes + off, sizeof h);
      if (h.node != first + i || h.capacity % 16 || off + sizeof(Buffer) + h.capacity > pooled ||
          h.head > h.tail || h.tail > h.capacity || (h.flags & (BUF_FIXED | BUF_BIG)))
        return false;
    }
    // The slots around a pool's own are never used: zero.
    for (uint32_t i = 0; i < NODE_POOL_STRIDE; i++)
      if ((i == 0 || i > NODE_POOL_SLOTS) && image_slot(p.slot_pages, i)) return false;
  }
  return true;
}

// A pool's slots from the image's, each placed one moved by `by` (0: as
// they stand).
void place_slots(uintptr_t* slots, const uint8_t* image, uint64_t by) {
  if (!by) {
    std::memcpy(slots, image, size_t(NODE_POOL_SLOTS) * 8);
    return;
  }
  for (uint32_t i = 0; i < NODE_POOL_SLOTS; i++) {
    uint64_t v = image_slot(image, i);
    slots[i] = uintptr_t(slot_placed(v) ? v + by : v);
  }
}

}  // namespace

void memory_own_image_pages() {
  for (size_t i = 0; i < g_mapped_image.count; i++)
    platform::prefault_pages(g_mapped_image.blocks[i].to, g_mapped_image.blocks[i].size);
  g_mapped_image = {};
  // A collection moves buffers and empties pools that take new ones at the
  // image's addresses: from here on, nothing is known to be the image's.
  g_image_pooled = {};
}

bool memory_image_moved() { return g_image_moved; }

bool memory_from_image(const Buffer* b) {
  auto* p = reinterpret_cast<const uint8_t*>(b);
  return p >= g_image_pooled.data() && p < g_image_pooled.data() + g_image_pooled.size();
}

std::span<uint8_t> memory_mapped_heap() { return memory_mapped_pages(0); }

std::span<uint8_t> memory_mapped_pages(size_t block) {
  if (block >= g_mapped_image.count) return {};
  return {static_cast<uint8_t*>(g_mapped_image.blocks[block].to), g_mapped_image.blocks[block].size};
}

bool memory_image_read(const uint8_t*& at, const uint8_t* end, ImageRead how, ImageWrites writes) {
  ImageReader r{at, end};
  if (r.get<uint32_t>() != IMAGE_MAGIC || r.get<uint32_t>() != NODE_POOL_SLOTS ||
      r.get<uint32_t>() != NODE_POOL_STRIDE)
    return false;
  uint32_t next_index = r.get<uint32_t>();
  uint32_t nfree = r.get<uint32_t>();
  if (!r.ok || nfree > MAX_NODE_POOLS) return false;
  std::vector<uint32_t> free_indexes(nfree);
  for (uint32_t& i : free_indexes) i = r.get<uint32_t>();
  uint32_t npools = r.get<uint32_t>();
  uint32_t current = r.get<uint32_t>();
  uint64_t written = r.get<uint64_t>();
  if (!r.ok || next_index > MAX_NODE_POOLS || npools > next_index || written % platform::PAGE_SIZE) return false;
  std::vector<PoolAt> pools(npools);
  for (PoolAt& p : pools) {
    p.pool = r.get<PoolImage>();
    if (!r.ok || p.pool.index >= next_index) return false;
  }
  if (!take_pad(r)) return false;
  const uint8_t* slots = r.take(size_t(npools) * SLOT_BYTES);
  const uint8_t* stamps = r.take(size_t(npools) * STAMP_BYTES);
  if (!r.ok) return false;
  for (size_t k = 0; k < pools.size(); k++) {
    pools[k].slot_pages = slots + k * SLOT_BYTES;
    pools[k].stamp_pages = stamps + k * STAMP_BYTES;
  }
  uint64_t pooled = r.get<uint64_t>();
  if (!r.ok || !take_pad(r)) return false;
  const uint8_t* region = pooled < (uint64_t(1) << 32) ? r.take(size_t(pooled)) : nullptr;
  uint32_t nothers = r.get<uint32_t>();
  if (!region || !r.ok) return false;
  std::vector<std::pair<Buffer, const uint8_t*>> others(nothers);
  for (auto& [h, data] : others) {
    h = r.get<Buffer>();
    if (!r.ok || h.capacity > MAX_CAPACITY || h.capacity % 16 || h.head > h.tail || h.tail > h.capacity ||
        !(h.flags & (BUF_FIXED | BUF_BIG)) || !(data = r.take(h.tail - h.head)))
      return false;
  }
  uint32_t pool_size = r.get<uint32_t>();
  uint32_t cycle = r.get<uint32_t>();
  uint64_t moves = r.get<uint64_t>();
  if (r.get<uint32_t>() != IMAGE_MAGIC || !r.ok) return false;
  uint32_t other_nodes = 0;
  if (how == ImageRead::CHECK_ONLY)
    return placed_fit(pools, region, pooled, written, &other_nodes) && other_nodes == nothers;
  // The pooled bytes are copied to where they will be used (before they are
  // checked there): the image is read once. The block is written whole at
  // once: large pages where there are some, made present in one request,
  // never a fault per page. The embedded image is read from the
  // executable's file, which spares mapping its pages to copy them.
  // The pools' slots and stamps are read where they lie, once each (as the
  // slots are placed and the stamps copied): staged in pages of the heap
  // first, they cost a page cleared and filled for every page read.
  // The block is the room kept below the heap's first pool when there is
  // one (memory_expect_image) and everything fits: that pool's block and
  // the room are then one block once the image is in place. Else it is
  // put at the address the image was written for when that is free.
  size_t pool_bytes = size_t(pooled) + SERIES_POOL_FIRST + sizeof(SeriesPool);
  size_t mapped = round_page(POOL_DATA_IN_PAGE + size_t(pooled));
  const ImageRoom room = g_image_room;
  bool in_room = room.base && mapped <= room.room && 16 + pool_bytes <= room.whole &&
                 reinterpret_cast<uint8_t*>(room.above) == room.base + room.room + 16;
  for (SeriesPool* p = g_mem.first_series_pool; in_room; p = p->next) {
    if (!p) in_room = false;  // the pool above the room is gone
    else if (p == room.above) {
      in_room = *reinterpret_cast<const size_t*>(room.base + room.room) == room.whole - room.room;
      break;
    }
  }
  if (room.base && !in_room) memory_release_image_room();
  void* block = in_room ? room.base + 16 : take_virtual(std::max(pool_bytes, mapped), g_image_mapped ? Pages::SMALL : Pages::LARGE, true);
  uint8_t* page = static_cast<uint8_t*>(block) - 16;
  uint8_t* bytes = page + POOL_DATA_IN_PAGE;
  // What each placed slot is moved by: nothing when the block is where the
  // image was written for.
  const uint64_t by = uint64_t(reinterpret_cast<uintptr_t>(page)) - written;
  // Better still, the executable's pages of the pooled bytes are mapped
  // there, copied only as they are written: a start that writes few of them
  // neither clears nor copies the others. With them, the pages of the
  // pools' slots and stamps given in pool_pages: all from one opening of
  // the executable's file, or none. The block's size word, on its first
  // page, is put back. The room's has none yet (it is set below): the page
  // is not read, so that nothing of it is mapped for the system to forget
  // when the executable's pages take its place.
  g_mapped_image = {};
  const size_t block_size = in_room ? 0 : *reinterpret_cast<const size_t*>(page);
  auto place_pooled = [&](const platform::OwnPages* pool_pages, size_t count) {
    MappedImage m;
    m.blocks[m.count++] = {page, region - POOL_DATA_IN_PAGE, mapped};
    if (writes.heap_pages == mapped / platform::PAGE_SIZE) m.blocks[0].written = writes.heap;
    for (size_t i = 0; i < count; i++) m.blocks[m.count++] = pool_pages[i];
    bool whole = platform::map_own_pages(m.blocks, m.count);
    if (whole) {
      g_mapped_image = m;
    } else {
      platform::prefault_pages(page, mapped);
      if (!platform::read_own_bytes(bytes, region, size_t(pooled))) {
        platform::prefetch_pages(region, size_t(pooled));
        std::memcpy(bytes, region, size_t(pooled));
      }
    }
    *reinterpret_cast<size_t*>(page) = block_size;
    return whole;
  };
  // The bytes are checked where they are used, so in place before the
  // checks; unchecked, they are placed with the pools' pages, once the
  // heap is the image's.
  if (how == ImageRead::CHECKED) place_pooled(nullptr, 0);
  auto refuse = [block, in_room] {
    g_mapped_image = {};
    // The pool above the room stays, in a block of its own.
    if (in_room) memory_release_image_room();
    else free_virtual(block);
    return false;
  };
  // The whole image is checked before the heap is touched: every placed
  // buffer lies inside the pooled bytes and names its node back, every
  // other buffer has a node, and the fixed ones are this process's (they
  // stay where they are: the argument stack is one, its address held).
  // An image checked when it was written (the executable's own snapshot,
  // which is as much the program as its code) need not be checked again.
  if (how == ImageRead::CHECKED &&
      (!placed_fit(pools, bytes, pooled, written, &other_nodes) || other_nodes != nothers))
    return refuse();
  std::vector<Buffer*> fixed_of(nothers, nullptr);
  size_t fixed = 0;
  for (uint32_t k = 0; k < nothers; k++) {
    const Buffer& h = others[k].first;
    if (!node_pool_of(h.node) && std::none_of(pools.begin(), pools.end(), [&](const PoolAt& p) {
          return h.node >= p.pool.index * NODE_POOL_STRIDE + 1 && h.node < p.pool.index * NODE_POOL_STRIDE + 1 + NODE_POOL_SLOTS;
        }))
      return refuse();
    if (!(h.flags & BUF_FIXED)) continue;
    fixed++;
    for (Buffer* b : g_mem.fixed)
      if (b->node == h.node && b->capacity == h.capacity) fixed_of[k] = b;
    if (!fixed_of[k]) return refuse();
  }
  if (fixed != g_mem.fixed.size()) return refuse();

  // The heap of this process goes; the image's takes its place. A node
  // pool of a number the image has too keeps its pages, present already:
  // every slot and stamp of it is written below. Not a small first pool,
  // which has a page of each present: the image's are mapped over it.
  std::vector<bool> kept(pools.size(), false);
  for (size_t k = g_mem.node_pools.size(); k-- > 0;) {
    NodePool* p = g_mem.node_pools[k];
    if (p == g_small_pool) continue;
    auto same = std::find_if(pools.begin(), pools.end(), [p](const PoolAt& q) { return q.pool.index == p->index; });
    if (same == pools.end()) continue;
    kept[size_t(same - pools.begin())] = true;
    g_mem.node_pools.erase(g_mem.node_pools.begin() + ptrdiff_t(k));
    g_mem.total_virtual -= NODE_POOL_STRIDE * sizeof(uintptr_t);
    if (g_mem.current_node_pool == p) g_mem.current_node_pool = nullptr;
    lowlevel_free(p);
  }
  if (in_room) {
    // The pool above the room is part of the image's block from here on.
    SeriesPool* p = room.above;
    if (p->prev) p->prev->next = p->next;
    else g_mem.first_series_pool = p->next;
    if (p->next) p->next->prev = p->prev;
    else g_mem.last_series_pool = p->prev;
    g_mem.total_virtual -= room.whole - room.room;
    g_image_room = {};
  }
  memory_free_all();
  // The pools' slots and stamps by runs of consecutive numbers (a heap just
  // read has its pools numbered from 0 on), each run's lying together in
  // the image as in the reserved ranges. With the pooled bytes where they
  // were written for and mapped from the executable, its pages of the
  // slots and stamps are mapped too: a start reads and writes few of them.
  // Else each run's pages are made present in one request, and the slots
  // placed and the stamps copied. So are those of a pool this process made
  // already (the first, at start-up), whose pages are present and written:
  // mapping over them would have the system forget each of those pages
  // apart, which costs more than the copy (and, in a virtual machine, far
  // more).
  struct Run {
    size_t k, count;
  };
  std::vector<Run> runs;
  for (size_t k = 0, n; k < pools.size(); k += n) {
    for (n = 1; k + n < pools.size() && pools[k + n].pool.index == pools[k].pool.index + n &&
                kept[k + n] == kept[k];)
      n++;
    runs.push_back({k, n});
  }
  auto slots_of = [](uint32_t index) { return g_node_slots + size_t(index) * NODE_POOL_STRIDE; };
  auto stamps_of = [](uint32_t index) { return g_node_stamps + size_t(index) * NODE_POOL_STRIDE; };
  bool pools_mapped = false;
  if (how != ImageRead::CHECKED) {
    platform::OwnPages pool_pages[MAX_MAPPED - 1]{};
    size_t count = 0;
    size_t fresh = size_t(std::count_if(runs.begin(), runs.end(), [&](const Run& run) { return !kept[run.k]; }));
    if (by == 0 && 2 * fresh < MAX_MAPPED)
      for (const Run& run : runs) {
        if (kept[run.k]) continue;
        uint32_t index = pools[run.k].pool.index;
        // The pages a start writes were found for the first run's.
        bool first = count == 0;
        pool_pages[count++] = {slots_of(index), pools[run.k].slot_pages, run.count * SLOT_BYTES,
                               first ? writes.slots : std::span<const platform::PageRun>{}};
        pool_pages[count++] = {stamps_of(index), pools[run.k].stamp_pages, run.count * STAMP_BYTES,
                               first ? writes.stamps : std::span<const platform::PageRun>{}};
      }
    pools_mapped = place_pooled(pool_pages, count) && count;
  }
  if (in_room) {
    *reinterpret_cast<size_t*>(page) = room.whole;
    g_mem.total_virtual += room.whole;
  }
  g_pool_by_index.clear();
  g_mem.current_node_pool = nullptr;
  g_next_pool_index = next_index;
  g_free_pool_indexes = free_indexes;
  // One series pool holds every pooled buffer, with the room a first pool
  // would have after them.
  SeriesPool* sp = link_series_pool(static_cast<SeriesPool*>(block), size_t(pooled) + SERIES_POOL_FIRST);
  sp->bump += pooled;
  sp->ready = std::min(round_page(sp->bump), sp->end);
  g_image_moved = by != 0;
  g_image_pooled = {bytes, size_t(pooled)};
  for (const Run& run : runs) {
    bool mapped_run = pools_mapped && !kept[run.k];
    if (!mapped_run && !kept[run.k] && !commit_pool_pages(pools[run.k].pool.index, uint32_t(run.count)))
      fire(ErrId::NO_MEMORY);
    for (size_t k = run.k; k < run.k + run.count; k++) {
      const PoolAt& p = pools[k];
      NodePool* pool = make_node_pool(p.pool.index, false, true);
      pool->free_head = p.pool.free_head;
      pool->used = p.pool.used;
      pool->made_at_cycle = p.pool.made_at_cycle;
      pool->prev_used = p.pool.prev_used;
      pool->history = p.pool.history;
      pool->evacuated = p.pool.evacuated != 0;
      if (pool->index == current) g_mem.current_node_pool = pool;
      if (mapped_run) continue;
      place_slots(g_node_slots + pool->first(), p.slots(), by);
      std::memcpy(g_node_stamps + pool->first(), p.stamps(), size_t(NODE_POOL_SLOTS) * 4);
    }
  }
  if (!g_mem.current_node_pool && !g_mem.node_pools.empty()) g_mem.current_node_pool = g_mem.node_pools.front();
  for (uint32_t k = 0; k < nothers; k++) {
    const auto& [h, data] = others[k];
    Buffer* b = fixed_of[k] ? fixed_of[k] : alloc_big_buffer(sizeof(Buffer) + h.capacity)->buffer();
    *b = h;
    std::memcpy(b->data() + h.head, data, h.tail - h.head);
    set_node_buffer(h.node, b);
  }
  g_mem.next_series_pool_size = pool_size;
  g_mem.collector_cycle = cycle;
  g_mem.allocated_since_gc = 0;
  g_mem.nodes_taken_since_gc = 0;
  // Pointers found before the heap changed hands point at nothing now.
  g_buffer_moves = std::max(g_buffer_moves, moves) + 1;
  at = r.at;
  return true;
}

}  // namespace vel
