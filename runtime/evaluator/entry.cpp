// The evaluator's entries: a block (eval_block), a function's body
// (eval_function_body) and a call from below the evaluator
// (call_with_frame). Each picks the way that runs it: the compiled runner
// (compiled.cpp) while a form holds and no trace runs, else the walker
// (interpreter.cpp). Both come back here for a nested block or a body, so
// the evaluation of a block goes down from this file: entry, runner,
// walker, the calls both make once their arguments are in place
// (apply.cpp), and the code cursor (code.h) under all of them.
#include "evaluator/entry.h"

#include <algorithm>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/word.h"
#include "evaluator/apply.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "evaluator/library_bodies.h"
#include "evaluator/natives_control.h"
#include "evaluator/trace.h"
#include "platform/platform.h"
#include "roots.h"
#include "stack.h"

namespace vel::interp {

using namespace detail;
using trace::Where;

Cell g_current_code = make_cell(TYPE_UNSET);

namespace {

// A block without a form that holds for it, or with a trace on.
[[gnu::noinline]] may_gc Status eval_block_walked(Cell block, bool chain) {
  NodeId node = block.node();
  uint32_t len = block_length(node);
  uint32_t head = block.index() < 0 ? 0 : std::min<uint32_t>(uint32_t(block.index()), len);
  // A block needs no call frame of its own (it would be an unnamed one):
  // its cell on the stack keeps it alive while it runs and then holds its
  // value; each expression's value lands just above it.
  Cell* result = push(block);
  VEL_TRACE(trace::EV_ENTER, Where{node, TYPE_BLOCK, int32_t(head)}, nullptr);
  if (head >= len) {
    *result = unset_cell();
  } else if (Form* form = trace::g_trace.on ? nullptr : form_for(node, head, len)) {
    VEL_TRY(run_form(*form, block, result));
  } else {
    VEL_TRY(walk_block(block, result, head, len));
  }
  g_stack.top = result + 1;
  VEL_TRACE(trace::EV_EXIT, Where{node, TYPE_BLOCK, int32_t(len)}, result);
  if (chain) *g_stack.base = *result;
  return Status::OK;
}

// prolog and epilog: the body as code, the function and the word naming
// its frame.
[[gnu::noinline]] may_gc Status trace_prolog_epilog(uint32_t event, const Cell& fn, const Cell& body, uint32_t depth) {
  const CallFrame* frame = g_stack.frames + depth - 1;
  Cell name = word::make(TYPE_WORD, frame->naming_ctx, frame->symbol, -1);
  Where where = body.is(TYPE_BLOCK) ? Where{body.node(), TYPE_BLOCK, body.index()} : trace::kNowhere;
  return trace::emit(event, where, &fn, &name);
}

}  // namespace

may_gc Status eval_block(Cell block, bool chain) {
  // Every loop step and every block a native runs comes here: the place to
  // take a Ctrl+C that the console turned into a halt, and to look at the
  // machine stack's room, as a call's body does.
  machine_stack_check();
  if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
    VEL_TRY(interrupted());
  if (!trace::g_trace.on) [[likely]] {
    if (Form* form = valid_form(block)) [[likely]] {
      Cell* result = push(block);
      VEL_TRY(run_form(*form, block, result));
      g_stack.top = result + 1;
      if (chain) *g_stack.base = *result;
      return Status::OK;
    }
  }
  return eval_block_walked(block, chain);
}

namespace detail {

// A function! body run on the frame's cells.
may_gc Status eval_function_body(const Cell& fn, Cell* base) {
  machine_stack_check();
  NodeId ctx = func::context_of(fn);
  // The context's words read this call's cells; the caller's base (of an
  // outer call of the same function) comes back when the body ends.
  Cell& cc = context::cell(ctx);
  if (!(cc.header & context::STACK_VALUES)) [[unlikely]]
    fire(ErrId::INVALID_ARG);
  uint32_t saved = cc.w2;
  cc.w2 = cell_index(base);
  // Header flags: no-trace switches tracing off for the body, trace
  // switches it on while a trace runs; no-trace wins.
  uint32_t tflags = fn.header & (func::FN_TRACE | func::FN_NO_TRACE);
  struct Restore {
    NodeId ctx;
    uint32_t saved;
    uint32_t tflags;
    bool trace_on;
    ~Restore() {
      context::cell(ctx).w2 = saved;
      if (tflags) [[unlikely]] trace::g_trace.on = trace_on;
    }
  } restore{ctx, saved, tflags, trace::g_trace.on};
  BodyScope scope(ctx, base);
  if (tflags) [[unlikely]]
    trace::g_trace.on = (tflags & func::FN_NO_TRACE) ? false : trace::g_trace.run;
  CallFrame* frame = g_stack.frame_top - 1;
  uint32_t depth = frame_depth();
  frame->header |= FRAME_BODY;
  Cell body = *func::more_cell(fn, func::MORE_BODY);
  Cell caller_code = g_current_code;
  if (trace::g_trace.on) [[unlikely]] {
    Status ps = trace_prolog_epilog(trace::EV_PROLOG, fn, body, depth);
    if (ps != Status::OK) {
      (g_stack.frames + depth - 1)->header &= ~FRAME_BODY;
      return ps;
    }
  }
  Status s = Status::OK;
  const LibraryBody* cpp = nullptr;
  if ((fn.header & func::FN_NO_TRACE) && !restore.trace_on && (cpp = library_body(fn)) &&
      (valid_form(body) || runs_uncompiled(*cpp))) {
    // The library's body in C++ (library_bodies.h), once the body is
    // compiled (or from its first call, for a body whose frames nothing
    // can see), and while no trace runs: with the walker alone it stays Vel.
    Cell* result = push(body);
    s = run_library_body(*cpp, base, result);
    if (s == Status::OK) {
      g_stack.top = result + 1;
      *g_stack.base = *result;
    }
  } else if (body.is(TYPE_BLOCK)) {
    s = eval_block(body, true);
  } else {
    set_last(none_cell());
  }
  if (s == Status::RETURN || s == Status::EXIT) {
    // The signal left the value in this frame's result cell; drop what the
    // body left above it. The blocks it left did not put their caller's
    // code back: the call's own is current again, as after a body's end.
    g_current_code = caller_code;
    g_stack.frame_top = g_stack.frames + depth;
    g_stack.base = base;
    g_stack.top = base + 1;
    s = Status::OK;
  }
  if (trace::g_trace.on && s != Status::RAISED) [[unlikely]] {
    // A signal of the callback passes on in place of the body's; an error
    // ends the body without its epilog, as a thrown one does.
    Status es = trace_prolog_epilog(trace::EV_EPILOG, fn, body, depth);
    if (es != Status::OK) s = es;
  }
  (g_stack.frames + depth - 1)->header &= ~FRAME_BODY;
  return s;
}

}  // namespace detail

// Its callers are below the evaluator and take signals only. A function
// (a handler such as on-change*, a callback) runs its body as a call from
// compiled code would.
may_gc Status call_with_frame(const Cell& fn, Cell* base) {
  if (fn.is(TYPE_FUNCTION)) return throw_if_error(run_function_body(fn, base));
  return throw_if_error(call_body(fn, base));
}

void interpreter_init() {
  g_current_code = unset_cell();
  register_root("interpreter: current code", &g_current_code, 1);
  trace::trace_init();
  forms_init();
}

}  // namespace vel::interp
