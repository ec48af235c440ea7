// The interpreter (the walker): blocks, expressions, infix operators, calls
// and argument fetching from the code. Paths run in path.cpp; once a call's
// arguments are in place, the callable runs through apply.cpp (call_body,
// infix_apply), which the compiled runner shares. A nested block goes back
// in above (eval_block: entry.cpp), which picks its way.
#include "evaluator/interpreter.h"

#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "errors.h"
#include "evaluator/interp_detail.h"
#include "evaluator/library_bodies.h"
#include "evaluator/trace.h"
#include "families.h"
#include "natives_table.h"
#include "roots.h"

namespace vel::interp {

using namespace detail;
using trace::Where;

namespace {

// Is the cell at code.pos a word whose value is an op!? The value is
// returned through op.
bool infix_next(const Code& code, Cell* op) {
  if (code.at_end()) return false;
  Cell* c = code.cell();
  if (!c->is(TYPE_WORD) || c->w1 == 0) return false;
  NodeId ctx = c->w1;
  if (context::is_stack(ctx) && context::stack_values(ctx) < 0) return false;
  const Cell* v = word_slot(*c);
  if (!v) {
    Cell w = *c;
    Cell val = word_value(w);
    if (!val.is(TYPE_OP)) return false;
    *op = val;
    return true;
  }
  if (!v->is(TYPE_OP)) return false;
  *op = *v;
  return true;
}

may_gc Status eval_push(Code& code, bool no_infix, bool passive);
may_gc Status call_prefix(const Cell& fn, const Cell& name, Code* code);

// ---------------------------------------------------------------------------
// Blocks and expressions

}  // namespace

may_gc Status walk_block(const Cell& block, Cell* result, uint32_t head, uint32_t len) {
  NodeId node = block.node();
  Cell saved_code = g_current_code;
  Code code{node, head, len};
  bool track = !(node_buffer(node)->flags & BUF_LIBRARY);
  LibraryCodeScope library(!track);
  while (true) {
    // The whole cell: a signal caught inside the last expression (a loop's
    // break, a function's return) left it at the inner code.
    if (track) point_code(block.header, node, code.pos);
    g_stack.top = result + 1;
    VEL_TRY(eval_push(code, false, false));
    VEL_TRACE(trace::EV_EXPR, Where{code.node, TYPE_BLOCK, int32_t(code.pos)}, result + 1);
    if (code.at_end()) break;
  }
  leave_code(saved_code, result);
  return Status::OK;
}

namespace {

may_gc Status eval_set_word(Code& code, bool push_mode) {
  Cell sw = *code.cell();
  code.pos++;
  Cell* base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, sw.w2, sw.w1);
  push(sw);
  VEL_TRACE(trace::EV_PUSH, Where{code.node, TYPE_BLOCK, int32_t(code.pos) - 1}, &sw);
  if (code.at_end()) fire(ErrId::NEED_VALUE, sw);
  VEL_TRY(eval_expression(code, false, true));
  Cell value = *stack_get_top();
  VEL_TRACE(trace::EV_SET, Where{code.node, TYPE_BLOCK, int32_t(code.pos)}, &value, &sw);
  assign_word(*base, value);  // the set-word, kept in the frame
  *base = value;
  if (push_mode) stack_unwind();
  else stack_unwind_last();
  return Status::OK;
}

may_gc Status eval_set_path(Code& code, bool push_mode) {
  Cell sp = *code.cell();
  code.pos++;
  VEL_TRACE(trace::EV_PUSH, Where{code.node, TYPE_BLOCK, int32_t(code.pos) - 1}, &sp);
  if (code.at_end()) fire(ErrId::NEED_VALUE, sp);
  RootedCell keep(sp);
  stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, sym_exact(SymId::SET_PATH), 0);
  VEL_TRY(eval_expression(code, false, true));
  // The value to assign becomes the frame's result cell.
  Cell value = *stack_get_top();
  VEL_TRACE(trace::EV_SET, Where{code.node, TYPE_BLOCK, int32_t(code.pos)}, &value, keep.get());
  set_result(value);
  VEL_TRY(eval_path(sp, nullptr, true, false, false));
  set_result(value);
  if (push_mode) stack_unwind();
  else stack_unwind_last();
  return Status::OK;
}

// An operator over a native or action: the right operand is one value or
// prefix call (no infix of its own); the two operands are the call's
// cells, at the left operand's place.
[[gnu::noinline]] may_gc Status infix_native(const Cell& op, TypeId src, const Cell& name, Code& code, Cell* left) {
  g_stack.top = left + 1;
  if (!trace::g_trace.on) [[likely]] {
    // Numbers on both sides: no call at all.
    const Cell* c = code_cell(code);
    Cell right, out;
    if (c && plain_operand(c, &right) && infix_fast(op, src, *left, right, &out)) {
      code.pos++;
      *left = out;
      return Status::OK;
    }
  }
  VEL_TRACE(trace::EV_OPEN, Where{code.node, TYPE_BLOCK, int32_t(code.pos) - 1}, &name);
  if (code.at_end()) {
    Cell callee = op;
    callee.header = src;
    return fail_eval(ErrId::NO_ARG, name, spec_arg_word(callee, 1));
  }
  VEL_TRY(eval_expression(code, true, true));
  VEL_TRACE(trace::EV_CALL, trace::kNowhere, &op, &name);
  return infix_apply(op, src, name, left);
}

// The terms that are not a word or a literal.
[[gnu::noinline]] may_gc Status eval_other(Code& code, Cell v, bool passive) {
  switch (v.type()) {
    case TYPE_PAREN:
      v.set_type(TYPE_BLOCK);
      return eval_block(v, false);
    case TYPE_SET_WORD:
      code.pos--;
      return eval_set_word(code, true);
    case TYPE_SET_PATH:
      code.pos--;
      return eval_set_path(code, true);
    case TYPE_GET_WORD:
      push(word_value(v));
      return Status::OK;
    case TYPE_LIT_WORD:
      v.header = TYPE_WORD;
      push(v);
      return Status::OK;
    case TYPE_PATH:
      return eval_path(v, &code, false, false, true);
    case TYPE_GET_PATH:
      return eval_path(v, &code, false, true, true);
    case TYPE_LIT_PATH:
      v.header = TYPE_PATH;
      v.w3 = 0;
      push(v);
      return Status::OK;
    case TYPE_OP:
      fire(ErrId::NOT_DONE);
    case TYPE_NATIVE:
    case TYPE_ACTION:
    case TYPE_FUNCTION:
    case TYPE_ROUTINE:
      if (passive) {
        push(v);
        return Status::OK;
      }
      return call_prefix(v, unset_cell(), &code);
    case TYPE_ISSUE: {
      uint32_t s = symbol::resolve(v.w2);
      if (s == sym(SymId::SYSTEM) || s == sym(SymId::SYSTEM_GLOBAL)) {
        const Cell* next = code_cell(code);
        if (next && next->is(TYPE_BLOCK)) fire(ErrId::VEL_SYSTEM);
      }
      push(v);
      return Status::OK;
    }
    default:
      push(v);
      return Status::OK;
  }
}

// A word whose value the fast lookup could not give, or that names no plain
// value: unset, an op, or a callable.
[[gnu::noinline]] may_gc Status eval_word_slow(Code& code, const Cell& w, const Cell& val) {
  TypeId t = val.type();
  if (t == TYPE_UNSET) return fail_eval(ErrId::NO_VALUE, w);
  if (is_callable(t)) return call_prefix(val, w, &code);
  if (t == TYPE_OP) return fail_eval(ErrId::NO_OP_ARG, w);
  push(val);
  return Status::OK;
}

// The op! named by the word at code.pos, or false.
inline bool infix_at(const Code& code, Cell* op) {
  const Cell* c = code_cell(code);
  if (!c || !c->is(TYPE_WORD)) return false;
  if (const Cell* v = word_slot(*c)) [[likely]] {
    if (!v->is(TYPE_OP)) return false;
    *op = *v;
    return true;
  }
  return infix_next(code, op);
}

[[gnu::noinline]] may_gc Status trace_fetch(const Code& code) {
  return trace::emit(trace::EV_FETCH, Where{code.node, TYPE_BLOCK, int32_t(code.pos)}, code_cell(code));
}

may_gc Status eval_push(Code& code, bool no_infix, bool passive) {
  return eval_push_at(code, code_cell(code), no_infix, passive);
}

// ---------------------------------------------------------------------------
// Calls

// Fetches one argument by its mode and pushes it.
may_gc Status fetch_argument(const Cell& fn, const Cell& name, Code* code, uint32_t entry, func::ArgMode mode,
                             bool infix) {
  if (!code || code->at_end()) return fail_eval(ErrId::NO_ARG, call_name(name), arg_word(fn, entry));
  switch (mode) {
    case func::ARG_GET:
      push(*code->cell());
      code->pos++;
      VEL_TRACE(trace::EV_FETCH, Where{code->node, TYPE_BLOCK, int32_t(code->pos) - 1}, g_stack.top - 1);
      VEL_TRACE(trace::EV_PUSH, Where{code->node, TYPE_BLOCK, int32_t(code->pos)}, g_stack.top - 1);
      return Status::OK;
    case func::ARG_LIT: {
      Cell v = *code->cell();
      code->pos++;
      if (v.is(TYPE_PAREN)) {
        v.set_type(TYPE_BLOCK);
        stack_mark(FRAME_NATIVE, sym_exact(SymId::ANON_TAG), 0);
        VEL_TRY(eval_block(v, true));
        stack_unwind();
      } else if (v.is(TYPE_GET_WORD)) {
        push(word_value(v));
      } else if (v.is(TYPE_GET_PATH)) {
        VEL_TRY(eval_path(v, nullptr, false, true, true));
      } else {
        push(v);
      }
      VEL_TRACE(trace::EV_FETCH, Where{code->node, TYPE_BLOCK, int32_t(code->pos) - 1}, &v);
      VEL_TRACE(trace::EV_PUSH, Where{code->node, TYPE_BLOCK, int32_t(code->pos)}, g_stack.top - 1);
      return Status::OK;
    }
    default:
      return eval_expression(*code, infix, true);
  }
}

inline bool type_ok(const Cell& ts, const Cell& v) { return func::typeset_has(ts, v.type()); }

// Collects the arguments of a call into the current frame (base), then
// calls the function.
may_gc Status eval_arguments(const Cell& fn, const Cell& name, Code* code, const PathRefs* refs, bool infix,
                             Cell* base) {
  // The callable is rooted by the caller (a copy on the stack), and with
  // it its cache.
  Cell shape = args_cache(fn);
  NodeId cache = shape.node();
  uint32_t n = block_length(cache);
  bool active = true;
  uint32_t locals = 0;
  uint32_t cell_at = 0;  // frame cell of the next entry
  uint32_t first = 0;    // the first entry the general loop looks at
  if (infix) g_stack.top++;  // the left operand is in place at base[0]
  if ((shape.w3 & SHAPE_SIMPLE) && (!infix || (shape.w3 & 0xFF))) {
    // The leading plain arguments, each one term (an operator's left
    // operand checked where it is), then every refinement unused: as the
    // general loop below; the path's refinements below switch theirs on.
    uint32_t arity = shape.w3 & 0xFF;
    uint32_t i = 0;
    if (infix) {
      if (!type_ok(node_buffer(cache)->cells()[0], base[0])) return expect_arg(fn, name, base[0], 0);
      i = 1;
    }
    for (; i < arity; i++) {
      const Cell* c = code ? code_cell(*code) : nullptr;
      if (!c) return fail_eval(ErrId::NO_ARG, call_name(name), arg_word(fn, i));
      VEL_TRY(eval_push_at(*code, c, infix, false));
      if (!type_ok(node_buffer(cache)->cells()[i], g_stack.top[-1])) return expect_arg(fn, name, g_stack.top[-1], i);
    }
    if (shape.w3 & SHAPE_REFINEMENTS) push_unused_refinements(cache, arity);
    locals = (shape.w3 >> 8) & 0x7FFF;
    first = n;
  }
  for (uint32_t i = first; i < n; i++) {
    Cell e = node_buffer(cache)->cells()[i];
    if (e.is(TYPE_TYPESET)) {
      func::ArgMode mode = func::arg_mode(e);
      if (mode == func::ARG_NORMAL && active && !(infix && cell_at == 0)) [[likely]] {
        const Cell* c = code ? code_cell(*code) : nullptr;
        if (!c) return fail_eval(ErrId::NO_ARG, call_name(name), arg_word(fn, i));
        VEL_TRY(eval_push_at(*code, c, infix, false));
        if (!type_ok(e, g_stack.top[-1])) return expect_arg(fn, name, g_stack.top[-1], i);
        cell_at++;
        continue;
      }
      if (mode == func::ARG_RETURN) continue;
      if (infix && cell_at == 0) {
        if (!type_ok(e, base[0])) return expect_arg(fn, name, base[0], i);
      } else if (!active) {
        push(none_cell());
      } else if (mode == func::ARG_LIT && func::typeset_has(e, TYPE_UNSET) && (!code || code->at_end())) {
        push(unset_cell());
      } else {
        VEL_TRY(fetch_argument(fn, name, code, i, mode, infix));
        Cell* v = g_stack.top - 1;
        if (!type_ok(e, *v)) return expect_arg(fn, name, *v, i);
      }
      cell_at++;
    } else if (e.is(TYPE_REFINEMENT)) {
      push(logic_cell(false));
      active = false;
      cell_at++;
    } else if (e.is(TYPE_INTEGER)) {
      locals = e.w2;
    }
  }

  if (refs) {
    // Refinements named by the path's elements, in the order given.
    NodeId pnode = refs->path->node();
    uint32_t plen = block_length(pnode);
    for (uint32_t k = refs->first; k < plen; k++) {
      Cell el = node_buffer(pnode)->cells()[k];
      if (!el.is(TYPE_WORD) && !el.is(TYPE_GET_WORD)) fire(ErrId::BAD_REFINE, el);
      bool on = true;
      if (el.is(TYPE_GET_WORD)) {
        Cell v = word_value(el);
        if (v.is(TYPE_UNSET)) fire(ErrId::NO_VALUE, el);
        on = !(v.is(TYPE_NONE) || (v.is(TYPE_LOGIC) && v.w1 != 1));
      }
      int32_t found_slot = -1;
      int32_t found = find_refinement(cache, symbol::resolve(el.w2), &found_slot);
      if (found < 0) fire(ErrId::NO_REFINE, *refs->path, el);
      Cell* flag = base + found_slot;
      if (flag->is(TYPE_LOGIC) && flag->w1 == 1) fire(ErrId::DUP_REFINE, *refs->path);
      *flag = logic_cell(on);
      // Its arguments follow it in the cache and in the frame.
      uint32_t arg_slot = uint32_t(found_slot) + 1;
      for (uint32_t i = uint32_t(found) + 1; i < n; i++) {
        Cell e = node_buffer(cache)->cells()[i];
        if (!e.is(TYPE_TYPESET) || func::arg_mode(e) == func::ARG_RETURN) break;
        VEL_TRY(fetch_argument(fn, *refs->path, code, i, func::arg_mode(e), infix));
        Cell v = *(g_stack.top - 1);
        g_stack.top--;
        if (on) {
          if (!type_ok(e, v)) return expect_arg(fn, *refs->path, v, i);
          base[arg_slot] = v;
        }
        arg_slot++;
      }
    }
  }

  VEL_TRACE(trace::EV_CALL, trace::kNowhere, &fn, &name);
  if (locals > 0) {
    push(logic_cell(false));
    for (uint32_t i = 1; i < locals; i++) push(none_cell());
  }
  return call_body(fn, base);
}

// The common call: named by a word or by nothing, arguments from the code,
// the result pushed in place of the callable's copy.
may_gc Status call_prefix(const Cell& fn, const Cell& name, Code* code) {
  if (trace::g_trace.on) [[unlikely]]
    return eval_call_refs(fn, name, code, true, false, nullptr);
  // The copy keeps the callable alive while it runs.
  Cell* fn_slot = push(fn);
  FrameName fname = frame_name(name);
  Cell* base;
  if (fn.is(TYPE_FUNCTION)) {
    base = stack_mark(FRAME_FUNCTION | FRAME_INTERPRETED, fname.symbol, fname.ctx);
    (g_stack.frame_top - 1)->func_ctx = func::context_of(fn);
  } else {
    base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, fname.symbol, fname.ctx);
  }
  Cell cache = args_cache(fn);
  if (cache.w3 & SHAPE_SIMPLE) {
    // Plain arguments only: each one expression, type-checked.
    uint32_t arity = cache.w3 & 0xFF, locals = (cache.w3 >> 8) & 0x7FFF;
    for (uint32_t i = 0; i < arity; i++) {
      const Cell* c = code_cell(*code);
      if (!c) return fail_eval(ErrId::NO_ARG, call_name(name), arg_word(fn, i));
      VEL_TRY(eval_push_at(*code, c, false, false));
      if (!type_ok(node_buffer(cache.node())->cells()[i], g_stack.top[-1])) [[unlikely]]
        return expect_arg(fn, name, g_stack.top[-1], i);
    }
    if (cache.w3 & SHAPE_REFINEMENTS) push_unused_refinements(cache.node(), arity);
    if (locals > 0) {
      push(logic_cell(false));
      for (uint32_t i = 1; i < locals; i++) push(none_cell());
    }
    VEL_TRACE(trace::EV_CALL, trace::kNowhere, &fn, &name);
    VEL_TRY(call_body(fn, base));
  } else {
    VEL_TRY(eval_arguments(fn, name, code, nullptr, false, base));
  }
  stack_unwind();
  *fn_slot = *base;
  g_stack.top = base;
  VEL_TRACE(trace::EV_RETURN, trace::kNowhere, fn_slot, &name);
  return Status::OK;
}

// A shift operator (routine_fop) on two integers, the right one a plain
// operand: computed by the kernel, code moved past it. False for anything
// else, which the routine's call takes.
[[gnu::noinline]] bool infix_routine(const Cell& op, Code& code, Cell* left) {
  if (trace::g_trace.on) return false;
  const Cell* c = code_cell(code);
  Cell right, out;
  if (!c || !plain_operand(c, &right) || !cell_other(routine_fop(op), *left, right, &out)) return false;
  code.pos++;
  *left = out;
  g_stack.top = left + 1;
  return true;
}

// An operator made from the library's modulo (//) on two integers or
// floats, the right one a plain operand: computed by the kernel while its
// body is the library's (kernel_body_holds), code moved past it. False for
// anything else, which the function's call takes.
[[gnu::noinline]] bool infix_kernel(const Cell& op, Code& code, Cell* left) {
  if (trace::g_trace.on) return false;
  const Cell& fn = *func::more_cell(op, func::MORE_OP_SOURCE);
  uint32_t fop = fn.is(TYPE_FUNCTION) ? kernel_body_holds(fn) : FOP_NONE;
  if (fop == FOP_NONE) return false;
  const Cell* c = code_cell(code);
  Cell right, out;
  if (!c || !plain_operand(c, &right) || !modulo_cells(fop, *left, right, &out)) return false;
  code.pos++;
  *left = out;
  g_stack.top = left + 1;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks and expressions

// Operators after a value at `left`: no precedence, left to right.
[[gnu::noinline]] may_gc Status eval_infix(Code& code, Cell* left) {
  Cell op;
  while (infix_at(code, &op)) {
    Cell name = *code_cell(code);
    VEL_TRACE(trace::EV_FETCH, Where{code.node, TYPE_BLOCK, int32_t(code.pos)}, &name);
    code.pos++;
    // The left operand is the first argument, in place.
    TypeId src = func::op_source_type(op);
    if (src == TYPE_ACTION || src == TYPE_NATIVE) {
      VEL_TRY(infix_native(op, src, name, code, left));
      continue;
    }
    if (src == TYPE_ROUTINE && infix_routine(op, code, left)) continue;
    if (src == TYPE_FUNCTION && infix_kernel(op, code, left)) continue;
    g_stack.top = left;
    // Nothing else may hold the function while its arguments run.
    RootedCell callee(*func::more_cell(op, func::MORE_OP_SOURCE));
    VEL_TRY(eval_call(*callee, name, &code, true, true));
  }
  return Status::OK;
}

// One expression from the cell c at code.pos (not at the end), its value
// pushed.
may_gc Status eval_push_at(Code& code, const Cell* c, bool no_infix, bool passive) {
  Cell* start = g_stack.top;
  if (trace::g_trace.on) [[unlikely]] {
    VEL_TRY(trace_fetch(code));
    c = code_cell(code);  // the callback may have run the collector
    if (!c) fire(ErrId::NO_ARG);
  }
  Cell v = *c;
  code.pos++;
  TypeId t = v.type();
  if (t == TYPE_WORD) {
    const Cell* slot = word_slot(v);
    Cell val = slot ? *slot : word::get_any(v);
    TypeId vt = val.type();
    if (is_callable(vt)) [[likely]] {
      VEL_TRY(call_prefix(val, v, &code));
    } else if (vt != TYPE_UNSET && vt != TYPE_OP) [[likely]] {
      *push_slot() = val;
    } else {
      VEL_TRY(eval_word_slow(code, v, val));
    }
  } else if (t == TYPE_INTEGER || t == TYPE_BLOCK || t == TYPE_FLOAT || t == TYPE_STRING || t == TYPE_LOGIC ||
             t == TYPE_NONE || t == TYPE_CHAR) {
    *push_slot() = v;
  } else {
    VEL_TRY(eval_other(code, v, passive));
  }
  if (no_infix) return Status::OK;
  // Most values are not followed by an operator word.
  const Cell* next = code_cell(code);
  if (!next || !next->is(TYPE_WORD)) [[likely]]
    return Status::OK;
  return eval_infix(code, start);
}

may_gc Status eval_expression(Code& code, bool no_infix, bool push_mode, bool passive) {
  if (push_mode) return eval_push(code, no_infix, passive);
  VEL_TRY(eval_push(code, no_infix, passive));
  set_result(*(g_stack.top - 1));
  VEL_TRACE(trace::EV_EXPR, Where{code.node, TYPE_BLOCK, int32_t(code.pos)}, g_stack.base);
  return Status::OK;
}

may_gc Status eval_next(Code& code, bool push_mode) {
  LibraryCodeScope library(node_buffer(code.node)->flags & BUF_LIBRARY);
  stack_mark(FRAME_NATIVE, sym_exact(SymId::BODY_TAG), 0);
  VEL_TRY(eval_expression(code, false, push_mode));
  if (push_mode) stack_unwind();
  else stack_unwind_last();
  return Status::OK;
}

// ---------------------------------------------------------------------------
// Calls

namespace detail {

may_gc Status eval_call_refs(const Cell& fn, const Cell& name, Code* code, bool push_mode, bool infix,
                             const PathRefs* refs) {
  if (trace::g_trace.on) [[unlikely]] {
    // Named by the word or path, or by the function value itself.
    Where where = code ? Where{code->node, TYPE_BLOCK, int32_t(code->pos) - 1} : trace::kNowhere;
    VEL_TRY(trace::emit(trace::EV_OPEN, where, name.is(TYPE_UNSET) ? &fn : &name));
  }
  // A copy of the callable stays on the stack while it runs.
  Cell* fn_slot = nullptr;
  if (!infix) fn_slot = push(fn);
  FrameName fname = frame_name(refs ? name : name);
  uint32_t kind = fn.is(TYPE_FUNCTION) ? FRAME_FUNCTION : FRAME_NATIVE;
  // In infix mode the left operand already lies at the first free cell.
  Cell* base = stack_mark(kind | FRAME_INTERPRETED, fname.symbol, fname.ctx);
  if (fn.is(TYPE_FUNCTION)) {
    (g_stack.frame_top - 1)->func_ctx = func::context_of(fn);
  }
  VEL_TRY(eval_arguments(fn, name, code, refs, infix, base));
  if (push_mode || fn_slot) stack_unwind();
  else stack_unwind_last();
  if (fn_slot) {
    // The result replaces the callable's copy.
    *fn_slot = *(g_stack.top - 1);
    g_stack.top = fn_slot + 1;
    if (!push_mode) set_result(*fn_slot);
  }
  VEL_TRACE(trace::EV_RETURN, trace::kNowhere, g_stack.top - 1, &name);
  return Status::OK;
}

}  // namespace detail

may_gc Status eval_call(const Cell& fn, const Cell& name, Code* code, bool push_mode, bool infix) {
  return eval_call_refs(fn, name, code, push_mode, infix, nullptr);
}

}  // namespace vel::interp
