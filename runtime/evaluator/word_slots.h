// The words' values as the evaluator reads and stores them in place: the
// value cell of a bound word, the quiet store into an object's field, and
// a block's length. The walker, the compiled runner and the natives read
// words through these; they call nothing of the evaluator.
#pragma once
#include <cstdint>

#include "cell.h"
#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/word.h"
#include "memory.h"
#include "stack.h"

namespace vel::interp::detail {

inline uint32_t block_length(NodeId n) { return node_buffer(n)->used() >> 4; }

// The value cell of a bound, resolved word, or null when the general
// lookup must decide (unresolved words, self, a context without values).
// Read-only: a store takes its cell from word_slot_for_store or
// quiet_object_cell, which tell a watched context (context::note_store).
inline const Cell* word_slot(const Cell& w) {
  NodeId ctx = w.w1;
  int32_t index = w.i3();
  if (!ctx || index < 0) return nullptr;
  const Cell& cc = node_buffer(ctx)->cells()[0];
  if (cc.header & context::STACK_VALUES) {
    if (cc.w2 == context::NO_STACK_VALUES) return nullptr;
    Cell* p = g_stack.begin + cc.w2 + uint32_t(index);
    return p < g_stack.top ? p : nullptr;
  }
  if (!cc.w2) return nullptr;
  Buffer* b = node_buffer(cc.w2);
  return uint32_t(index) < (b->used() >> 4) ? b->cells() + index : nullptr;
}

// A store into an object's context that nothing watches (no on-change*,
// no owned series) is all that set would do there, with the field's change
// flag: sets the flag, tells a watched context of the store to come and
// answers true; false when the general way must store.
inline bool quiet_object_store(NodeId ctx, uint32_t index) {
  if (!object::silent_store(ctx)) return false;
  context::mark_changed(ctx, index);
  context::note_store(ctx);
  return true;
}

// A cell of value index of an object context, found read-only (a path's
// field), for a store: null where quiet_object_store says the general way
// must make it.
inline Cell* quiet_object_cell(NodeId ctx, uint32_t index, const Cell* cell) {
  return quiet_object_store(ctx, index) ? const_cast<Cell*>(cell) : nullptr;
}

// word_slot for a store into a context that is no object's (or one that
// quiet_object_store let through): the cell is about to be written.
inline Cell* word_slot_for_store(const Cell& w) {
  if (w.w1) context::note_store(w.w1);
  return const_cast<Cell*>(word_slot(w));
}

// A word's value as the evaluator reads it, without the unset check.
inline Cell word_value(const Cell& w) {
  if (const Cell* p = word_slot(w)) [[likely]]
    return *p;
  return word::get_any(w);
}

}  // namespace vel::interp::detail
