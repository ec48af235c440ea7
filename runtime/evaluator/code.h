// The code cursor: where in a block an evaluation is, and the current code
// cell (g_current_code, eval.h) that names it for errors. The walker
// (interpreter.cpp) and the compiled runner (compiled.cpp) both move
// through blocks with it; it calls neither.
//
// A block under evaluation is named by its node and a cell index, never by
// a pointer: any expression may run the collector, which moves the block's
// buffer. Each read of the code re-reads the buffer and checks the index
// against the block's current length (the block may shrink while it runs).
#pragma once
#include <cstdint>
#include <cstring>

#include "cell.h"
#include "eval.h"
#include "memory.h"

namespace vel::interp {

struct Code {
  NodeId node;    // the block's series
  uint32_t pos;   // index of the next cell, from the buffer head
  uint32_t end;   // index of the end (the block's tail when evaluation began)
  // The compiled runner's: the block's modification stamp its nodes were
  // planned from (the walker leaves it alone).
  uint32_t stamp = 0;

  bool at_end() const { return pos >= end || pos >= (node_buffer(node)->used() >> 4); }
  // The cell at pos. Valid until the next allocation; check at_end first.
  Cell* cell() const { return node_buffer(node)->cells() + pos; }
};

namespace detail {

// The cell at code.pos, or null at the end (the block may have shrunk while
// it ran). Valid until the next allocation.
inline const Cell* code_cell(const Code& code) {
  if (code.pos >= code.end) return nullptr;
  Buffer* b = node_buffer(code.node);
  return code.pos < (b->used() >> 4) ? b->cells() + code.pos : nullptr;
}

// The current code while a block runs (near and where of an error made
// in it): the block at the position of the expression in progress.
[[gnu::always_inline]] inline void point_code(uint32_t header, NodeId node, uint32_t pos) {
  g_current_code.header = header;
  g_current_code.w1 = pos;
  g_current_code.w2 = node;
}

// A block's run begins: the outer current code is kept in saved (copied
// whole: field by field costs a load and a store per word), and the block
// becomes the current code unless it is the library's, whose code leaves
// the current code at its caller's so that an error made inside a library
// function is near the call.
[[gnu::always_inline]] inline void enter_code(Cell* saved, bool track, uint32_t header, NodeId node, uint32_t pos) {
  std::memcpy(saved, &g_current_code, sizeof(Cell));
  if (track) point_code(header, node, pos);
}

// The block's run ends: its value (the cell after its result cell) in its
// result cell, and the outer current code back.
[[gnu::always_inline]] inline void leave_code(const Cell& saved, Cell* result) {
  *result = result[1];
  std::memcpy(&g_current_code, &saved, sizeof(Cell));
}

}  // namespace detail

}  // namespace vel::interp
