// Small series and cell operations that every datatype uses (unrelated to
// datatypes/series.cpp, the series! datatype).
#pragma once
#include <cstdint>
#include <cstring>

#include "cell.h"
#include "memory.h"

namespace vel {

// Appends one unset! cell at the tail of a cell series, doubling the buffer
// when it is full. The pointer is valid until the next allocation.
may_gc Cell* alloc_tail(NodeId block);

// Makes room for n more bytes at the tail (growing to 2n bytes when the
// capacity is below n, else to twice the capacity) and moves the tail past
// them. Answers the offset of the old tail.
may_gc uint32_t reserve_tail(NodeId series, uint32_t n);

// Drops the first `bytes` of a cell series' used bytes (a take or a
// remove at its head: a block used as a queue). The head moves up over
// them while the room it leaves before the cells is no more than the
// cells that stay, so that taking from the head costs the same whatever
// the length; past that the rest moves down to the data's start, which
// bounds that room and the buffer's growth by its appends. Either way a
// cell's index is one less, as after any removal. The caller notes the
// change (series_changed).
inline void drop_head_bytes(Buffer* b, uint32_t bytes) {
  uint32_t from = b->head + bytes;
  if (from <= b->tail - from) {
    b->head = from;
    return;
  }
  std::memmove(b->data(), b->data() + from, b->tail - from);
  b->tail -= from;
  b->head = 0;
}

// A new series of count elements of the same unit, copied from element
// start on, with room for `room` more elements after them. Flags are
// copied except ownership.
may_gc NodeId copy_part(NodeId series, uint32_t start, uint32_t count, uint64_t room = 0);

// Copies the element at start count - 1 times after it by doubling copies.
// Answers one past the last element written.
uint8_t* repeat_in_place(uint8_t* start, uint32_t elem_size, uint32_t count);

// Appends 4 x n spaces to a string (mold indentation); answers width - 4n.
may_gc int32_t indent(NodeId string, int32_t n, int32_t width);

// Appends ASCII text to a string of any unit.
may_gc void append_ascii(NodeId string, const char* text, uint32_t len);

// The integer value of a cell for a 32-bit argument: a float! is truncated
// towards zero and must lie within the 32-bit range (else script
// out-of-range); any other value answers data word 2.
int32_t check_float_to_int(const Cell& v);

}  // namespace vel
