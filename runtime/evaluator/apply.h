// Calls and operators on values already in place: a callable run on its
// frame's cells (call_body), an operator applied to its two operands
// (infix_apply), a callback of runtime code, a set-word's store. The
// walker (interpreter.h) and the compiled runner (compiled.h) both call
// them, each after gathering the arguments its own way; they call neither.
// A function's body goes back in at the top (eval_function_body, entry.cpp),
// as a nested block does through eval_block.
#pragma once
#include <cstdint>

#include "cell.h"
#include "datatypes/function.h"
#include "evaluator/arith.h"
#include "evaluator/word_slots.h"
#include "memory.h"
#include "stack.h"
#include "status.h"

namespace vel::interp::detail {

// The name of a call for frames: the symbol and context of a word, or <anon>.
struct FrameName {
  uint32_t symbol;
  NodeId ctx;
};
FrameName frame_name(const Cell& name);

// The innermost running function body: its context and the call's cells.
// Words of that context read those cells without going through the
// context. NO_BODY when no body runs.
constexpr NodeId NO_BODY = 0xFFFFFFFF;
extern NodeId g_body_ctx;
extern Cell* g_body_base;

// Sets the innermost body for a function call and puts the previous one
// back when the call ends, also when an error unwinds it.
struct BodyScope {
  NodeId ctx;
  Cell* base;
  [[gnu::always_inline]] BodyScope(NodeId c, Cell* b) : ctx(g_body_ctx), base(g_body_base) {
    g_body_ctx = c;
    g_body_base = b;
  }
  [[gnu::always_inline]] ~BodyScope() {
    g_body_ctx = ctx;
    g_body_base = base;
  }
  BodyScope(const BodyScope&) = delete;
  BodyScope& operator=(const BodyScope&) = delete;
};

// Integer, float and char arithmetic and comparisons on the spot: the
// operator kernel, for an op! over src (its source type).
inline bool infix_fast(const Cell& op, TypeId src, const Cell& l, const Cell& r, Cell* out) {
  return cell_op(fast_op_of(src, op.w1), l, r, out);
}

// A right operand that needs no evaluation: a number or a char, or a word
// whose value is one. Answers false for anything else.
inline bool kernel_type(TypeId t) { return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_CHAR; }
inline bool plain_operand(const Cell* c, Cell* out) {
  TypeId t = c->type();
  if (kernel_type(t)) {
    *out = *c;
    return true;
  }
  if (t != TYPE_WORD) return false;
  const Cell* v = word_slot(*c);
  if (!v || !kernel_type(v->type())) return false;
  *out = *v;
  return true;
}

// Applies an operator over a native or action to the operands at left and
// left + 1; the result replaces the left operand.
may_gc Status infix_apply(const Cell& op, TypeId src, const Cell& name, Cell* left);
// The kernel's operator for an op! made from a library shift routine, else
// FOP_NONE.
FastOp routine_fop(const Cell& op);
// The same call once the operator kernel has declined the operands.
may_gc Status infix_call(const Cell& op, TypeId src, const Cell& name, Cell* left);
// A function! body run on the frame's cells at base. Defined above the
// walker and the runner (entry.cpp), as eval_block is: it picks the way
// the body runs.
may_gc Status eval_function_body(const Cell& fn, Cell* base);
// Runs a callable on the frame's cells at base (the result lands there).
may_gc Status call_body(const Cell& fn, Cell* base);
// The store of a set-word: w is the word (any word type).
may_gc void assign_word(Cell w, const Cell& value);

// An expression's value: pushed, or the frame's result.
inline void place(const Cell& v, bool push_mode) {
  if (push_mode) push(v);
  else set_result(v);
}

}  // namespace vel::interp::detail
