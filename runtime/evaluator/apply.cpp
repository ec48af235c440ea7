// Calls and operators on values already in place (apply.h): a callable
// run on its frame's cells, an operator over a native, action or routine
// applied to its two operands, a callback of runtime code and the store of
// a set-word. The walker and the compiled runner come here once they have
// gathered the arguments, each its own way.
#include "evaluator/apply.h"

#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "errors.h"
#include "evaluator/args_cache.h"
#include "evaluator/trace.h"
#include "families.h"
#include "natives_table.h"
#include "roots.h"

namespace vel::interp {

namespace detail {

NodeId g_body_ctx = NO_BODY;
Cell* g_body_base = nullptr;

FrameName frame_name(const Cell& name) {
  if (is_all_word(name.type())) return {name.w2, name.w1};
  // A call through a path (append/only) is named by the path's head word,
  // so that errors name the function.
  if (is_any_path(name.type()) && name.index() >= 0 &&
      uint32_t(name.index()) < block_length(name.node())) {
    Cell head = node_buffer(name.node())->cells()[name.index()];
    if (is_all_word(head.type())) return {head.w2, head.w1};
  }
  return {sym_exact(SymId::ANON_TAG), 0};
}

may_gc void assign_word(Cell w, const Cell& value) {
  w.set_type(TYPE_WORD);
  // A resolved word of a context without change handling takes the value
  // in place; watched objects (on-change*, owned series) and the rest go
  // the general way.
  const Cell* slot = value.is(TYPE_UNSET) ? nullptr : word_slot(w);
  if (slot) {
    NodeId ctx = w.w1;
    // An object nobody watches (the global context, mostly) or no object.
    if ((context::kind(ctx) != context::KIND_OBJECT || context::is_stack(ctx)) || quiet_object_store(ctx, w.w3)) {
      *word_slot_for_store(w) = value;
      return;
    }
  }
  word::set(&w, value);
}

// An op! made from one of the library's shift routines: the routine found
// by its C++ entry, taking two arguments whose types admit integers and
// giving the integer it makes unconverted. Any other op! is FOP_NONE.
[[gnu::noinline]] FastOp routine_fop(const Cell& op) {
  static const uint32_t entries[3] = {func::routine_find("shift-left"), func::routine_find("shift-right"),
                                      func::routine_find("shift-logical")};
  if (!op.is(TYPE_OP) || func::op_source_type(op) != TYPE_ROUTINE) return FOP_NONE;
  Cell r = *func::more_cell(op, func::MORE_OP_SOURCE);
  if (!r.is(TYPE_ROUTINE) || func::routine_arity(r) != 2) return FOP_NONE;
  Cell id = *func::more_cell(r, func::MORE_CODE);
  if (!id.is(TYPE_INTEGER) || id.i2() < 1) return FOP_NONE;
  uint32_t k = 0;
  while (k < 3 && entries[k] != uint32_t(id.i2())) k++;
  if (k == 3) return FOP_NONE;
  if (!(r.header & func::ROUTINE_CELLS)) {
    Cell ret = *func::more_cell(r, func::MORE_CONTEXT);
    if (!ret.is(TYPE_INTEGER) || (ret.i2() != -1 && ret.i2() != TYPE_INTEGER)) return FOP_NONE;
    if (!(r.header & func::ROUTINE_ANY_ARGS)) {
      Cell cache = args_cache(r);
      uint32_t taken = 0;
      for (uint32_t i = 0, n = node_buffer(cache.node())->used() >> 4; i < n && taken < 2; i++) {
        Cell e = node_buffer(cache.node())->cells()[i];
        if (!e.is(TYPE_TYPESET) || func::arg_mode(e) == func::ARG_RETURN) continue;
        if (func::arg_mode(e) != func::ARG_NORMAL || !func::typeset_has(e, TYPE_INTEGER)) return FOP_NONE;
        taken++;
      }
      if (taken != 2) return FOP_NONE;
    }
  }
  return FastOp(FOP_SHL + k);
}

may_gc Status infix_apply(const Cell& op, TypeId src, const Cell& name, Cell* left) {
  Cell out;
  if (infix_fast(op, src, *left, left[1], &out)) {
    *left = out;
    g_stack.top = left + 1;
    VEL_TRACE(trace::EV_RETURN, trace::kNowhere, left, &name);
    return Status::OK;
  }
  return infix_call(op, src, name, left);
}

may_gc Status infix_call(const Cell& op, TypeId src, const Cell& name, Cell* left) {
  // Equality of plain values needs no frame (nothing to fail or name);
  // a trace sees the native's call.
  if (src == TYPE_NATIVE && !trace::g_trace.on) {
    int eq = plain_equality(op.w1, left[0], left[1]);
    if (eq >= 0) {
      *left = logic_cell(eq != 0);
      g_stack.top = left + 1;
      return Status::OK;
    }
  }
  // So do a power and the bitwise operators on numbers and logic values,
  // and the shifts of integers, which the kernel computes out of line.
  if ((src == TYPE_ACTION || src == TYPE_ROUTINE) && !trace::g_trace.on) {
    Cell out;
    if (cell_other(src == TYPE_ACTION ? fast_op_of(src, op.w1) : routine_fop(op), left[0], left[1], &out)) {
      *left = out;
      g_stack.top = left + 1;
      return Status::OK;
    }
  }
  // An op! keeps a routine's header bits (its arity) only in its source.
  Cell callee = op;
  callee.header = src;
  if (src == TYPE_ROUTINE) callee = *func::more_cell(op, func::MORE_OP_SOURCE);
  g_stack.top = left + 2;
  // The frame holds the two operands, so that errors name the operator.
  FrameName fname = frame_name(name);
  stack_mark_at(left, FRAME_NATIVE | FRAME_INTERPRETED, fname.symbol, fname.ctx);
  // Type checks against the first two argument entries.
  Cell cache = args_cache(callee);
  uint32_t k = 0;
  for (uint32_t i = 0, n = node_buffer(cache.node())->used() >> 4; i < n && k < 2; i++) {
    Cell e = node_buffer(cache.node())->cells()[i];
    if (!e.is(TYPE_TYPESET) || func::arg_mode(e) == func::ARG_RETURN) continue;
    Cell* v = left + k;
    if (!func::typeset_has(e, v->type()))
      return fail(ErrId::EXPECT_ARG, name, datatype_cell(v->type()), spec_arg_word(callee, k));
    k++;
  }
  VEL_TRY(call_body(callee, left));
  stack_unwind();
  VEL_TRACE(trace::EV_RETURN, trace::kNowhere, g_stack.top - 1, &name);
  return Status::OK;
}

may_gc Status call_body(const Cell& fn, Cell* base) {
  switch (fn.type()) {
    case TYPE_NATIVE: {
      NativeFn f = fn.w1 <= NATIVE_SLOTS ? g_natives[fn.w1] : nullptr;
      if (!f) fire(ErrId::NOT_DONE);
      return f(base);
    }
    case TYPE_ACTION:
      return dispatch_action(ActionId(fn.w1), base);
    case TYPE_FUNCTION:
      return eval_function_body(fn, base);
    case TYPE_ROUTINE:
      return func::call_routine(fn, base);
    default:
      fire(ErrId::NOT_DONE);
  }
}

}  // namespace detail

using namespace detail;

may_gc Status call_callback(const Cell& fn_in, uint32_t name, uint32_t bit, const Cell* args, uint32_t count,
                            Cell* answer, uint32_t moved_arg, Cell* moved) {
  RootedCell fn(fn_in);
  Cell cache = args_cache(*fn);
  uint32_t saved_top = cell_index(g_stack.top);
  push(*fn);
  bool is_fn = fn->is(TYPE_FUNCTION);
  Cell* base = stack_mark((is_fn ? FRAME_FUNCTION : FRAME_NATIVE) | FRAME_INTERPRETED | func::library_frame_bit(*fn),
                          name, 0);
  if (is_fn) g_stack.frame_top[-1].func_ctx = func::context_of(*fn);
  uint32_t given = 0;
  int32_t moved_cell = -1;
  bool refinements = false;
  Buffer* cb = node_buffer(cache.node());
  for (uint32_t i = 0, n = cb->used() >> 4; i < n; i++) {
    const Cell& e = cb->cells()[i];
    if (e.is(TYPE_TYPESET) && func::arg_mode(e) != func::ARG_RETURN) {
      if (!refinements && given < count) {
        if (moved && given == moved_arg) moved_cell = int32_t(g_stack.top - base);
        push(args[given++]);
      } else {
        push(none_cell());
      }
    } else if (e.is(TYPE_REFINEMENT)) {
      refinements = true;
      push(logic_cell(false));
    } else if (e.is(TYPE_INTEGER)) {
      func::init_locals(int32_t(e.w2));
    }
  }
  Status s;
  {
    trace::CallbackScope scope(bit);
    s = call_body(*fn, base);
  }
  // Callbacks' callers take signals only.
  s = throw_if_error(s);
  *answer = *base;
  if (moved_cell >= 0) *moved = base[moved_cell];
  stack_unwind();
  g_stack.top = g_stack.begin + saved_top;
  return s;
}

}  // namespace vel::interp
