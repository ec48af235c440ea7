/*
 * Grows a series at its tail, copies part of a series into a new one, repeats an element in place,
 * appends ASCII text to strings of any unit width, and checks float arguments. Anything that can
 * grow a buffer may move its storage, so each function fetches node_buffer again after
 * reserve_tail, expand_series or alloc_series. Every tail change is reported through
 * series_changed.
 */
#include "series_ops.h"

#include <cmath>
#include <cstring>

#include "errors.h"

namespace vel {

may_gc Cell* alloc_tail(NodeId block) {
  Buffer* b = node_buffer(block);
  if (b->tail + sizeof(Cell) > b->capacity) b = expand_series(block, 0);
  // b is the buffer expand_series answered, because growing may have moved the storage.
  Cell* c = b->cell_tail();
  c->header = TYPE_UNSET;
  b->tail += sizeof(Cell);
  series_changed(block);
  return c;
}

may_gc uint32_t reserve_tail(NodeId series, uint32_t n) {
  Buffer* b = node_buffer(series);
  if (uint64_t(b->tail) + n > b->capacity) {
    // E.g. capacity 64, n 100 gives want 200; capacity 1000, n 10 gives want 2000.
    uint64_t want = b->capacity < n ? uint64_t(n) * 2 : uint64_t(b->capacity) * 2;
    // Twice the capacity may still be short when the head sits far in.
    if (want < uint64_t(b->used()) + n) want = (uint64_t(b->used()) + n) * 2;
    b = expand_series(series, want);
  }
  // An offset from data(), not a pointer, so it stays valid after the buffer moves.
  uint32_t old = b->tail;
  b->tail += n;
  series_changed(series);
  return old;
}

may_gc NodeId copy_part(NodeId series, uint32_t start, uint32_t count, uint64_t room) {
  uint32_t unit = node_buffer(series)->unit();
  NodeId copy = alloc_series(count + room, unit, 0);
  // Fetched only after alloc_series, which may have moved the source buffer.
  Buffer* from = node_buffer(series);
  Buffer* to = node_buffer(copy);
  uint32_t len = from->length();
  // Clamps to the source: len 10, start 12, count 5 give start 10 and count 0.
  if (start > len) start = len;
  if (count > len - start) count = len - start;
  size_t bytes = size_t(count) * unit;
  const uint8_t* src = from->head_ptr() + size_t(start) * unit;
  // Most copies of a text are a few bytes (a key's stem): a call of
  // memcpy costs more.
  uint8_t* dst = to->data();
  // E.g. 12 bytes copy bytes 0-7 and 4-11; the overlap writes the same values twice.
  if (bytes < 8) {
    for (size_t i = 0; i < bytes; i++) dst[i] = src[i];
  } else if (bytes <= 16) {
    // Two words that overlap as needed.
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + bytes - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + bytes - 8, &b, 8);
  } else {
    std::memcpy(to->data(), src, bytes);
  }
  to->tail = count * unit;
  // Keeps the copy's own BUF_BIG, since that flag describes the new allocation.
  to->flags = (from->flags & ~(BUF_OWNED | BUF_BIG | BUF_MIDDLE | BUF_FIXED | BUF_MARK | BUF_LIBRARY)) |
              (to->flags & BUF_BIG) | BUF_IN_USE;
  return copy;
}

uint8_t* repeat_in_place(uint8_t* start, uint32_t elem_size, uint32_t count) {
  if (count == 0) return start;
  size_t total = size_t(elem_size) * count;
  size_t done = elem_size;
  while (done < total) {
    // Each round copies at most what is done, so source and target never overlap: size 4, count 5
    // copies 4, 8, then 4 bytes.
    size_t n = done <= total - done ? done : total - done;
    std::memcpy(start + done, start, n);
    done += n;
  }
  return start + total;
}

may_gc void append_ascii(NodeId string, const char* text, uint32_t len) {
  uint32_t unit = node_buffer(string)->unit();
  uint32_t at = reserve_tail(string, len * unit);
  uint8_t* p = node_buffer(string)->data() + at;
  switch (unit) {
    case 1: std::memcpy(p, text, len); break;
    case 2:
      for (uint32_t i = 0; i < len; i++) {
        // Each byte is zero-extended into one code unit.
        uint16_t c = uint8_t(text[i]);
        std::memcpy(p + 2 * i, &c, 2);
      }
      break;
    default:
      for (uint32_t i = 0; i < len; i++) {
        uint32_t c = uint8_t(text[i]);
        std::memcpy(p + 4 * i, &c, 4);
      }
      break;
  }
}

may_gc int32_t indent(NodeId string, int32_t n, int32_t width) {
  for (int32_t i = 0; i < n; i++) append_ascii(string, "    ", 4);
  return width - 4 * n;
}

int32_t check_float_to_int(const Cell& v) {
  if (!v.is(TYPE_FLOAT)) return v.i2();
  double d = v.f64();
  // Written as a negation so that NaN is rejected too.
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) fire(ErrId::OUT_OF_RANGE, v);
  return int32_t(std::trunc(d));
}

}  // namespace vel
