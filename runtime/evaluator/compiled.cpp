// Compiled forms of blocks: the runner, which evaluates a block through its
// form (nodes, calls, paths, loops and choices run in place, and calls as a
// loop), taking the frameless runs and their programs first.
#include "evaluator/compiled.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "action_frames.h"
#include "native_frames.h"
#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/core_words.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/series_actions.h"
#include "datatypes/string.h"
#include "datatypes/string_impl.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "errors.h"
#include "evaluator/apply.h"
#include "evaluator/args_cache.h"
#include "evaluator/arith.h"
#include "evaluator/code.h"
#include "evaluator/compiled_form.h"
#include "evaluator/interpreter.h"
#include "evaluator/library_bodies.h"
#include "evaluator/natives_control.h"
#include "evaluator/natives_eval.h"
#include "evaluator/plain_texts.h"
#include "evaluator/trace.h"
#include "families.h"
#include "memory.h"
#include "collector.h"
#include "platform/platform.h"
#include "roots.h"
#include "routine_frames.h"
#include "unicode.h"

namespace vel::interp {

using namespace detail;

namespace detail {
// A statement of one call, alone, before a word or stored by a set-word,
// run in one routine (see call_statement).
may_gc Status call_statement(Form& f, const Node& k, Code& code, bool& clean);
}  // namespace detail

namespace {

// Failed checks after which a form is made again on its next entry.
constexpr uint32_t MAX_MISSES = 256;

// A check of the form failed: a form that fails often goes stale and is
// made again at its next evaluation (the forms kept in nodes are looked up
// again, see g_forms_released).
inline void missed(Form& f) {
  if (++f.misses > MAX_MISSES && !f.stale) [[unlikely]] {
    f.stale = true;
    g_forms_released++;
  }
}

// ---------------------------------------------------------------------------
// The runner

may_gc Status run_node(Form& f, const Node& n, Code& code);
// A literal block compiled in place, as eval_block would run it.
may_gc Status run_sub(Form& f, const Sub& s, bool chain);
// The same, inline where a call runs its branch.
may_gc Status run_sub_here(Form& f, const Sub& s, bool chain);


// Whether the code's block still holds the cells its nodes were planned
// from. A node's run may call out (a function, a native running a block)
// to code that edits the running block; from then on the walker reads the
// cells as they are now: the next argument, the operator after a value,
// the next expression. Checked after whatever could have called out, not
// after constants, words and operators on numbers.
[[gnu::always_inline]] inline bool planned(const Code& code) { return series_stamp(code.node) == code.stamp; }

// clean: the block was found as planned since the last node that could
// call out; checked again only when it is false.
[[gnu::always_inline]] inline bool still_planned(const Code& code, bool& clean) {
  if (!clean) clean = planned(code);
  return clean;
}

// A check failed: the walker takes the term (or expression) from its first
// cell, and a form that fails often is made again.
[[gnu::noinline]] may_gc Status miss(Form& f, Code& code, bool infix) {
  missed(f);
  const Cell* c = code_cell(code);
  if (!c) fire(ErrId::NO_ARG);
  return eval_push_at(code, c, !infix, false);
}

// One expression with operators allowed. clean: whether the block is
// known to be as planned after it (false: not known).
[[gnu::always_inline]] inline may_gc Status run_expr(Form& f, const Node& n, Code& code, bool& clean) {
  Cell* left = g_stack.top;
  VEL_TRY(run_node(f, n, code));
  clean = false;
  // An expression node looks at what follows itself.
  if (n.kind == K_EXPR) return Status::OK;
  if (code.pos != n.end) [[unlikely]]
    return eval_infix(code, left);
  // No cell follows at the block's end, where the walker stops whatever
  // the block became.
  if (code.pos >= code.end) return Status::OK;
  clean = planned(code);
  if (!clean) [[unlikely]]
    return eval_infix(code, left);
  return Status::OK;
}

inline may_gc Status run_expr(Form& f, const Node& n, Code& code) {
  bool clean;
  return run_expr(f, n, code, clean);
}


[[gnu::noinline]] void grow_running(Form* f) { g_running.push_back(f); }

[[gnu::always_inline]] inline uint32_t enter_form(Form* f) {
  uint32_t mark = g_forms_top;
  if (mark < g_running.size()) [[likely]]
    g_running[mark] = f;
  else
    grow_running(f);
  g_forms_top = mark + 1;
  return mark;
}

// An expression that changes the block hands the rest of the run to the
// walker, which reads the cells as they are now. clean: the block is known
// to be as planned (see still_planned).
may_gc Status run_rest(Form& f, const int32_t* top, uint32_t size, uint32_t header, Cell* result, Code& code,
                       bool track, bool clean);

// Expressions run in place from code.pos, while they can be, by a block's
// run before it sets up the tracking of its position (which only an error
// would read); how that ended.
enum PureEnd { PE_END, PE_CONTINUE, PE_REST, PE_SEVERAL };

// A call whose chosen block has several expressions, for run_several:
// run from its head, or taken up at from (a pass program left it there,
// inside the call of inner when given).
struct Several {
  const Node* call;
  const Sub* sub;
  Cell cond;
  uint32_t from;
  const Several* inner = nullptr;
};

may_gc Status run_several(Form& f, const Several& sv, Code& code);
may_gc Status choice_several(Form& f, const Several& sv, uint32_t p, const Several* chosen);
may_gc Cell* open_choice(Form& f, const Node& n, const Cell& cond, const Sub& s, Cell** base);
// Whether the stacks have room for all open_choice pushes (the native's
// copy and frame, its arguments, unused refinements and locals, case's
// own frame and the chosen block's result cell).
[[gnu::always_inline]] inline bool choice_fits(const Node& n) {
  uint32_t unused = (n.flags & F_REFINEMENTS) ? n.unused : 0;
  return unused != NO_UNUSED && g_stack.end - g_stack.top > ptrdiff_t(unused + n.locals + 6) &&
         g_stack.frame_end - g_stack.frame_top >= 2;
}
inline void close_choice(Cell* base, const Cell& v);

// A lean call, alone or as a term before the word that ends it: neither a
// value quick_value finds nor a call computed in place.
inline bool lean_term(const Node& k) {
  return k.lean || (k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) && k.kid[0]->lean);
}

// A call made on its frame in place (D_CALLED), also as such a term: the
// general way has nothing to compute of it in place, lean_call runs it.
inline bool called_term(const Node& k) {
  const Node& t = k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) ? *k.kid[0] : k;
  return t.kind == K_CALL && t.direct == D_CALLED;
}

may_gc bool text_edits(const Form& f, const Node& n, Cell* out, const Cell* known = nullptr,
                       bool* made = nullptr, bool scratch = false, bool grow = true);

// The edit whose text_edits a frameless prefix tried last and that
// declined, changing nothing: the general way, which runs that statement
// next, does not try it again (see lean_call). Only a hint: a stale one
// costs the next call of that edit its try, which the general way does
// alike.
const Node* g_edits_declined = nullptr;

// A statement that is a chain of text edits (see text_edits), alone or
// before a word that is still no operator, its callee the one compiled:
// that edit, else null.
[[gnu::always_inline]] inline const Node* edit_statement(const Node& k) {
  const Node* t = &k;
  if (k.kind == K_EXPR) {
    if (k.count != 1 || !k.kid[0]->text_edit) return nullptr;
    t = term_alone(k);
  }
  return t && t->text_edit && same_callee(*t) ? t : nullptr;
}

// Node::statement_shape's bits: its first run found it (SHAPE_KNOWN), a
// block's run takes it as one call (STATEMENT_CALL, call_statement_shape
// below), or no way of pure_step below could ever take it without a frame
// (STATEMENT_FRAMED, its program aside: no text edit, nothing computed in
// place).
constexpr uint8_t SHAPE_KNOWN = 1;
constexpr uint8_t STATEMENT_CALL = 2;
constexpr uint8_t STATEMENT_FRAMED = 4;
[[gnu::noinline]] uint8_t statement_shape_of(const Node& k);
[[gnu::always_inline]] inline uint8_t statement_shape(const Node& k) {
  uint8_t s = k.statement_shape;
  return s ? s : statement_shape_of(k);
}

// One expression of a frameless prefix: PE_END when it ran.
[[gnu::always_inline]] inline PureEnd pure_step(Form& f, const Node& k, Cell* v, Several* several) {
  if (k.quick) [[likely]] {
    if (program_rests(f.quick[k.quick - 1].fails)) return PE_REST;
    const Sub* s = nullptr;
    switch (run_quick(f, &f.quick[k.quick - 1], v, &s)) {
      case QE_DONE: program_ran(f.quick[k.quick - 1].fails, false); return PE_END;
      case QE_SEVERAL: program_ran(f.quick[k.quick - 1].fails, false); *several = Several{&k, s, *v, s->head}; return PE_SEVERAL;
      default: program_ran(f.quick[k.quick - 1].fails, true); return PE_REST;
    }
  }
  if (statement_shape(k) & STATEMENT_FRAMED) return PE_REST;
  // A lean call, also as a term before the word that ends it, runs in its
  // frame: nothing here could compute it, but text edits that need none.
  if (k.lean || (k.kind == K_EXPR && lean_term(k)) || (k.kind == K_SET_WORD && k.count && lean_term(*k.kid[0]))) {
    const Node* t = k.kind == K_SET_WORD ? nullptr : edit_statement(k);
    if (!t) return PE_REST;
    // An edit into a word's block, which text edits decline, is told by
    // one look at the word.
    const Node* s = term_alone(*t->kid[0]);
    const Cell* series = s && s->kind == K_WORD ? slot_of(*s, s->cell) : nullptr;
    if ((!series || !is_any_block(series->type())) && text_edits(f, *t, v, k.kind == K_EXPR ? &k.expect : nullptr))
      return PE_END;
    g_edits_declined = t;
    return PE_REST;
  }
  if (k.kind == K_CALL) {
    if (k.flags & F_PURE) {
      const Sub* s = nullptr;
      if (!pure_call(f, k, v, 0, &s)) return PE_REST;
      if (s) {
        *several = Several{&k, s, *v, s->head};
        return PE_SEVERAL;
      }
      return PE_END;
    }
    // As run_node's continue: the signal leaves the rest to the loop.
    if ((k.flags & F_CONTINUE) && same_callee(k) && continue_without_frame()) return PE_CONTINUE;
    return k.direct && direct_may(k) && direct_step(f, k, v) ? PE_END : PE_REST;
  }
  return ((k.flags & F_PURE) && pure_expr(f, k, v, 0)) || (direct_step_may(k) && direct_step(f, k, v)) ? PE_END
                                                                                                       : PE_REST;
}

// A call of a function as a whole statement (see call_statement and
// call_in_pass) that framed_call makes: run_call's plain call, none of its
// tries in place (a body computed in place, a guard, repend's texts) to
// look at.
[[gnu::always_inline]] inline bool out_framed(const Node& n) {
  return n.kind == K_CALL && !n.lean && (n.flags & F_FUNCTION) && n.expect.is(TYPE_FUNCTION) && !n.direct &&
         !n.guard && !n.made_key && !n.append && !n.text_edit &&
         !(n.flags & (F_PURE | F_METHOD | F_LOOP | F_REFINEMENTS | F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE));
}

// A method's call (o/m i) as a statement: run_path_call's checks and its
// plain call, with none of its tries in place to look at.
[[gnu::always_inline]] inline bool out_method(const Node& n) {
  return n.kind == K_PATH_CALL && (n.flags & F_METHOD) && !n.lean && n.expect.is(TYPE_FUNCTION) && !n.nrefs &&
         !n.direct && !n.guard && !n.made_key && !n.append && !n.text_edit && !n.path_case &&
         !(n.flags & (F_PURE | F_LOOP | F_REFINEMENTS | F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE));
}

// A call of a loop native that run_call runs by run_loop, none of its
// tries in place looking at it, as a statement (see loop_call).
[[gnu::always_inline]] inline bool out_loop(const Node& n) {
  return n.kind == K_CALL && (n.flags & F_LOOP) && n.expect.is(TYPE_NATIVE) && !n.lean && !n.direct &&
         !n.made_key && !n.guard && !n.append && !(n.flags & (F_PURE | F_FUNCTION | F_REFINEMENTS));
}

// A statement call_statement runs: the call of a native, an action or a
// routine that lean_call makes, of a function that framed_call makes, or
// of a loop native that loop_call makes, alone, as a term before the word
// that ends it, or stored by a set-word.
[[gnu::always_inline]] inline bool call_statement_shape(const Node& k) {
  const Node* t = &k;
  if (k.kind == K_SET_WORD) {
    if (k.count != 1) return false;
    t = k.kid[0];
  } else if (k.kind != K_EXPR && k.kind != K_CALL) {
    return false;
  }
  if (t->kind == K_EXPR) {
    if (t->count != 1 || (t->flags & F_ARITH) || t->end != t->kid[0]->end) return false;
    t = t->kid[0];
  }
  return ((t->kind == K_CALL && (t->lean || out_framed(*t) || out_loop(*t))) || out_method(*t)) &&
         k.start + (k.kind == K_SET_WORD) == t->start && k.end == t->end;
}

// Whether pure_step may take k, its program aside: a lean call only by
// text edits, which need their flag, a call by its pure shape, continue
// or a call computed in place, any other expression by its pure shape or
// such a call in it.
bool frameless_may(const Node& k) {
  if (k.lean || (k.kind == K_EXPR && lean_term(k)) || (k.kind == K_SET_WORD && k.count && lean_term(*k.kid[0])))
    return k.kind != K_SET_WORD && (k.kind == K_EXPR ? k.count == 1 && k.kid[0]->text_edit : k.text_edit);
  if (k.flags & F_PURE) return true;
  if (k.kind == K_CALL) return (k.flags & F_CONTINUE) || k.direct;
  return direct_expr(k) || (k.kind == K_SET_WORD && k.count && direct_expr(*k.kid[0]));
}

[[gnu::noinline]] uint8_t statement_shape_of(const Node& k) {
  uint8_t s = SHAPE_KNOWN;
  if (call_statement_shape(k)) s |= STATEMENT_CALL;
  if (!frameless_may(k)) s |= STATEMENT_FRAMED;
  k.statement_shape = s;
  return s;
}

may_gc Status run_rest(Form& f, const int32_t* top, uint32_t size, uint32_t header, Cell* result, Code& code,
                       bool track, bool clean) {
  while (true) {
    if (track) point_code(header, code.node, code.pos);
    g_stack.top = result + 1;
    uint32_t at = code.pos - (code.end - size);
    int32_t e = at < size && still_planned(code, clean) ? top[at] : -1;
    if (e >= 0 && !trace::g_trace.on) [[likely]] {
      const Node& k = f.nodes[uint32_t(e)];
      // An expression with a straight-line program (a store of a value
      // computed without effects, a choice on such a condition) runs it
      // here too, after whatever ran before it: it needs no frame, and
      // changes nothing where it cannot end.
      if (k.quick) {
        Cell v;
        Several several;
        switch (pure_step(f, k, &v, &several)) {
          case PE_END:
            *push_slot() = v;
            code.pos = k.end;
            if (code.at_end()) return Status::OK;
            continue;
          case PE_SEVERAL:
            VEL_TRY(run_several(f, several, code));
            clean = false;
            // As after any call: the chosen block may have changed this one.
            if (code.pos < code.end && !planned(code) && !code.at_end()) VEL_TRY(eval_infix(code, result + 1));
            if (code.at_end()) return Status::OK;
            continue;
          default: break;
        }
      }
      if (statement_shape(k) & STATEMENT_CALL) VEL_TRY(call_statement(f, k, code, clean));
      else VEL_TRY(run_expr(f, k, code, clean));
    } else {
      const Cell* c = code_cell(code);
      if (!c) break;
      clean = false;
      VEL_TRY(eval_push_at(code, c, false, false));
      if (trace::g_trace.on)
        VEL_TRY(trace::emit(trace::EV_EXPR, trace::Where{code.node, TYPE_BLOCK, int32_t(code.pos)}, result + 1));
    }
    if (code.at_end()) break;
  }
  return Status::OK;
}

[[gnu::noinline]] PureEnd pure_prefix_loop(Form& f, const int32_t* top, uint32_t size, Code& code, Cell* v,
                                          Several* several) {
  const uint32_t head = code.end - size;
  while (code.pos < code.end) {
    int32_t e = top[code.pos - head];
    if (e < 0) return PE_REST;
    const Node& k = f.nodes[uint32_t(e)];
    PureEnd r = pure_step(f, k, v, several);
    if (r != PE_END) return r;
    code.pos = k.end;
  }
  return PE_END;
}

// A block of one expression (a function body, a branch) is tried in place.
[[gnu::always_inline]] inline PureEnd pure_prefix(Form& f, const int32_t* top, uint32_t size, int32_t single,
                                                  Code& code, Cell* v, Several* several) {
  if (single >= 0 && code.pos == code.end - size) {
    const Node& k = f.nodes[uint32_t(single)];
    PureEnd r = pure_step(f, k, v, several);
    if (r == PE_END) code.pos = k.end;
    return r;
  }
  return pure_prefix_loop(f, top, size, code, v, several);
}

// frameless: whether to try the frameless prefix (false when the caller
// found already that the expression at code.pos cannot take it).
[[gnu::always_inline]] inline may_gc Status run_block(Form& f, const int32_t* top, uint32_t size, int32_t single,
                                                    uint32_t header, Cell* result, Code& code,
                                                    bool frameless = true, const Several* given = nullptr) {
  const Several* several = given;
  Several found;
  // The frameless prefix leaves its value in result[1] unchecked: at the
  // stack's last cell the general way runs, whose push overflows.
  if (frameless && !given && !trace::g_trace.on && result + 1 < g_stack.end) [[likely]] {
    Cell v;
    switch (pure_prefix(f, top, size, single, code, &v, &found)) {
      case PE_END:
        *result = result[1] = v;
        g_stack.top = result + 2;
        return Status::OK;
      case PE_CONTINUE: return Status::CONTINUE;
      case PE_SEVERAL: several = &found; break;
      case PE_REST: break;
    }
  }
  Cell saved_code;
  bool track = !(node_buffer(code.node)->flags & BUF_LIBRARY);
  LibraryCodeScope library(!track);
  enter_code(&saved_code, track, header, code.node, code.pos);
  g_stack.top = result + 1;
  if (several) {
    VEL_TRY(run_several(f, *several, code));
    // The chosen block may have called out and changed this one: the
    // walker looks for an operator after the call's value.
    // (A call that ends its block, as most do, has nothing after it.)
    if (code.pos < code.end) {
      if (!planned(code) && !code.at_end()) VEL_TRY(eval_infix(code, result + 1));
      if (!code.at_end()) VEL_TRY(run_rest(f, top, size, header, result, code, track, false));
    }
  } else if (single >= 0 && code.pos == code.end - size) [[likely]] {
    // One expression: no loop, and no end to look for after it.
    VEL_TRY(run_expr(f, f.nodes[uint32_t(single)], code));
    if (code.pos < code.end && !code.at_end()) VEL_TRY(run_rest(f, top, size, header, result, code, track, false));
  } else {
    // Only expressions that change nothing ran before.
    VEL_TRY(run_rest(f, top, size, header, result, code, track, true));
  }
  leave_code(saved_code, result);
  return Status::OK;
}

// A form's whole block, listed as running meanwhile.
[[gnu::always_inline]] inline may_gc Status run_whole(Form& f, uint32_t header, Cell* result) {
  uint32_t mark = enter_form(&f);
  Code code{f.node, f.head, f.len, f.stamp};
  Status s = run_block(f, f.expr_at.data(), uint32_t(f.expr_at.size()), f.single, header, result, code);
  g_forms_top = mark;
  return s;
}

inline Status check_argument(const Form& f, const Node& n, uint32_t ts, const Cell& name, uint32_t entry) {
  const Cell& v = g_stack.top[-1];
  if (!func::typeset_has(f.typesets[n.typesets + ts], v.type())) [[unlikely]]
    return expect_arg(n.expect, name, v, entry);
  return Status::OK;
}

// Argument i of a call (entry: its cache entry), pushed and type-checked:
// its node when the code is where the node begins and the block is as
// planned (clean: the call's own, starting true, see still_planned), else
// the walker from where the code is. Constants and operators on numbers
// that can only give what the argument's typeset takes (call.known) skip
// the check.
[[gnu::always_inline]] inline may_gc Status run_argument(Form& f, const Node& call, uint32_t i, Code& code,
                                                         uint32_t entry, bool& clean) {
  bool known = false;
  if (i < call.count) [[likely]] {
    const Node& k = *call.kid[i];
    if (code.pos == k.start && still_planned(code, clean)) [[likely]] {
      Cell v;
      if (k.kind == K_CONST) {
        *push_slot() = k.cell;
        code.pos = k.end;
        known = (call.known >> i) & 1;
      } else if (k.kind == K_EXPR && (k.flags & (F_ARITH | F_PARENS | F_TAIL_CHECK)) == F_ARITH &&
                 arith_plain(f, k, &v)) {
        // Operators on numbers without the dispatch of a node.
        *push_slot() = v;
        code.pos = k.end;
        known = (call.known >> i) & 1;
      } else if (k.kind == K_WORD && quick_value(f, k, &v)) {
        // A word holding a plain value: no node to run.
        *push_slot() = v;
        code.pos = k.end;
      } else {
        VEL_TRY(run_expr(f, k, code, clean));
      }
      if (!known) VEL_TRY(check_argument(f, call, i, call.cell, entry));
      return Status::OK;
    }
  }
  const Cell* c = code_cell(code);
  if (!c) return fail_eval(ErrId::NO_ARG, call_name(call.cell), arg_word(call.expect, entry));
  VEL_TRY(eval_push_at(code, c, false, false));
  clean = false;
  return check_argument(f, call, i, call.cell, entry);
}

// The refinements a call does not use: false, and none for their
// arguments, as laid out when it was compiled.
// Two cells at a time, each an argument's none or a refinement's false, by
// two bits of Node::unused_logic (an odd count writes one cell above the
// new top, where nothing lives).
struct UnusedPair {
  Cell c[2];
};
const UnusedPair g_unused_pairs[4] = {{{none_cell(), none_cell()}},
                                      {{logic_cell(false), none_cell()}},
                                      {{none_cell(), logic_cell(false)}},
                                      {{logic_cell(false), logic_cell(false)}}};

// push_unused in line, where the stack's room for the cells was made sure
// of (at most 32 of them).
[[gnu::always_inline]] inline void unused_here(const Node& n) {
  uint32_t count = n.unused;
  if (count == NO_UNUSED) [[unlikely]]
    return push_unused_refinements(n.cache, n.arity);
  Cell* c = g_stack.top;
  uint32_t bits = n.unused_logic;
  for (uint32_t i = 0; i < count; i += 2, bits >>= 2) std::memcpy(c + i, &g_unused_pairs[bits & 3], sizeof(UnusedPair));
  g_stack.top = c + count;
}

inline void push_unused(const Node& n) {
  uint32_t count = n.unused;
  if (count == NO_UNUSED || g_stack.end - g_stack.top <= ptrdiff_t(count)) [[unlikely]]
    return push_unused_refinements(n.cache, n.arity);
  Cell* c = g_stack.top;
  uint32_t bits = n.unused_logic;
  for (uint32_t i = 0; i < count; i += 2, bits >>= 2) std::memcpy(c + i, &g_unused_pairs[bits & 3], sizeof(UnusedPair));
  g_stack.top = c + count;
}

// Pushes the callee's copy and its frame; answers the frame's base.
inline Cell* open_call(const Node& n, const Cell& name) {
  push(n.expect);
  if (n.flags & F_FUNCTION) {
    Cell* base = stack_mark(FRAME_FUNCTION | FRAME_INTERPRETED, name.w2, name.w1);
    (g_stack.frame_top - 1)->func_ctx = func::context_of(n.expect);
    return base;
  }
  return stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, name.w2, name.w1);
}

// A call's end: its frame goes and its result, in the frame's base cell,
// takes the place of the callee's copy below it as the top value.
inline void end_call(Cell* base) {
  stack_unwind();
  base[-1] = *base;
  g_stack.top = base;
}

// context::cell spelled out (in a function as large as the loop, the
// compiler may leave it as a call).
[[gnu::always_inline]] inline Cell& ctx_cell(NodeId ctx) {
  Buffer* b = node_buffer(ctx);
  return *reinterpret_cast<Cell*>(reinterpret_cast<uint8_t*>(b + 1) + b->head);
}

// A function's body block, func::more_cell's, spelled out as ctx_cell.
[[gnu::always_inline]] inline const Cell& body_cell(const Cell& fn) {
  Buffer* b = node_buffer(fn.w3);
  return reinterpret_cast<const Cell*>(reinterpret_cast<uint8_t*>(b + 1) + b->head)[func::MORE_BODY];
}

// A function's context reads the call's cells while its body runs; the
// caller's cells come back when it ends, also when an error unwinds it.
struct StackValues {
  NodeId ctx;
  uint32_t saved;
  [[gnu::always_inline]] ~StackValues() { ctx_cell(ctx).w2 = saved; }
};

may_gc Status run_stepped(Form& form, const Cell& body, NodeId ctx, Cell* base);

// Whether any node of the form calls break or continue as compiled: a
// pass program ends its pass or its loop there itself, where a block run
// on its own hands the signal to the loop around it.
[[gnu::noinline]] bool form_exits_loop(Form& f) {
  if (!f.loop_exits) {
    f.loop_exits = 1;
    for (uint32_t i = 0; i < f.nodes.size(); i++) {
      const Cell& e = f.nodes[i].expect;
      if (e.is(TYPE_NATIVE) && (e.w1 == NAT_BREAK || e.w1 == NAT_CONTINUE)) f.loop_exits = 2;
    }
  }
  return f.loop_exits == 2;
}

// A function's body of several statements, body, its block's cell also
// in result: its pass program runs all its statements as the one pass of
// a loop that only counts, the value of the last into result. Where a
// step fails, the general way takes the body up at that statement
// (run_body_rest), as a loop's pass is taken up; where nothing of it ran
// (no program, one whose steps do not all go on in place, one that rests
// or declines before its first statement), run_whole runs it all. A
// signal or error of a statement the program ran out leaves with its
// status, as from run_whole.
[[gnu::noinline]] may_gc Status run_body_program(Form& f, const Cell& body, Cell* result) {
  if (f.pass == NO_PASS || (!f.loop_exits && form_exits_loop(f)) ||
      (f.pass && f.pass < NO_PASS_YET && f.passes->progs[f.pass - 1].in_place == 2)) [[unlikely]] {
    f.body_way = Form::BODY_WHOLE;
    return run_whole(f, body.header, result);
  }
  if (program_rests(f.pass_fails)) return run_whole(f, body.header, result);
  uint32_t mark = enter_form(&f);
  // The result cell is the one a statement the program runs out pushes as
  // its block's, as run_block's is: a body takes the stack the general
  // way takes, and a deep recursion overflows where it would.
  g_stack.top = result;
  Status s;
  bool ran = run_body_pass(f, body, result, &s);
  g_forms_top = mark;
  if (ran) [[likely]]
    return s;
  *result = body;
  g_stack.top = result + 1;
  return run_whole(f, body.header, result);
}

// A function! body through its compiled form, as eval_function_body runs
// it when no trace is on (no-trace functions, the library's among them,
// then run as any other).
[[gnu::always_inline]] inline may_gc Status run_function(const Cell& fn, Cell* base) {
  machine_stack_check();
  if ((fn.header & func::FN_TRACE) || trace::g_trace.on) return eval_function_body(fn, base);
  Cell body = body_cell(fn);
  Form* form = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
  NodeId ctx = func::context_of(fn);
  Cell& cc = ctx_cell(ctx);
  if (!form || !(cc.header & context::STACK_VALUES) || !room_for(*form)) return eval_function_body(fn, base);
  if (form->stepped_body && !form->library) return run_stepped(*form, body, ctx, base);
  StackValues restore{ctx, cc.w2};
  cc.w2 = cell_index(base);
  BodyScope scope(ctx, base);
  // The frame stack never moves: the call's frame stays at this address.
  CallFrame* frame = g_stack.frame_top - 1;
  frame->header |= FRAME_BODY;
  Cell* result = push_slot();
  *result = body;
  Cell caller_code;
  std::memcpy(&caller_code, &g_current_code, sizeof(Cell));
  // A library function may have its body in C++ as well (library_bodies.h).
  const LibraryBody* cpp = (fn.header & func::FN_NO_TRACE) ? library_body(fn) : nullptr;
  Status s = cpp                  ? run_library_body(*cpp, base, result)
             : form->single >= 0 || form->body_way ? run_whole(*form, body.header, result)
                                 : run_body_program(*form, body, result);
  if (s == Status::OK) [[likely]] {
    *base = *result;
  } else if (s == Status::RETURN || s == Status::EXIT) {
    // The signal left the value in this frame's result cell, and the
    // call's code current again (see eval_function_body).
    std::memcpy(&g_current_code, &caller_code, sizeof(Cell));
    g_stack.frame_top = frame + 1;
    g_stack.base = base;
    g_stack.top = base + 1;
    s = Status::OK;
  }
  frame->header &= ~FRAME_BODY;
  return s;
}

// append of one value at the tail of a block! that no object owns, on
// its frame, as the action's commonest edit makes it, when the buffer has
// room for the cell (a growth, which may collect, is left to the action);
// false, having changed nothing, otherwise.
inline bool append_here(Cell* base) {
  using enum act::append::Frame;
  const Cell& s = base[SERIES];
  const Cell& v = base[VALUE];
  if (!s.is(TYPE_BLOCK) || used(base[PART]) || used(base[DUP]) || (is_any_block(v.type()) && !used(base[ONLY])))
    return false;
  NodeId node = s.node();
  Buffer* b = node_buffer(node);
  if ((b->flags & BUF_OWNED) || b->room() < sizeof(Cell)) return false;
  // The stamp moves before and after the edit, as for the action.
  series_changed(node);
  *b->cell_tail() = v;
  b->tail += sizeof(Cell);
  series_changed(node);
  base[SERIES].w1 = 0;
  return true;
}

// A call's count local cells: the /local refinement's false, then none
// for each word. One test of room for all of them; near the stack's end,
// one push at a time, so that it overflows where it would.
// Each cell written whole, two at a time: an even count writes one cell
// above the last, where nothing lives yet (the caller checked room for it).
[[gnu::always_inline]] inline void write_locals(Cell* l, uint32_t count) {
  store_cell(l, logic_cell(false));
  for (Cell *p = l + 1, *end = l + count; p < end; p += 2) {
    store_cell(p, none_cell());
    store_cell(p + 1, none_cell());
  }
}
[[gnu::always_inline]] inline void push_locals(uint32_t count) {
  if (!count) return;
  Cell* c = g_stack.top;
  if (g_stack.end - c <= ptrdiff_t(count)) [[unlikely]] {
    for (uint32_t i = 0; i < count; i++) *push_slot() = i ? none_cell() : logic_cell(false);
    return;
  }
  write_locals(c, count);
  g_stack.top = c + count;
}

// The planned callee's entry on its frame at base, then the call's end:
// a native by its slot, anything else (an action such as to) by the way
// call_body finds.
inline may_gc Status enter_planned(const Node& n, Cell* base) {
  if (n.expect.is(TYPE_NATIVE) && n.expect.w1 <= NATIVE_SLOTS && g_natives[n.expect.w1]) {
    VEL_TRY(g_natives[n.expect.w1](base));
  } else {
    VEL_TRY(call_body(n.expect, base));
  }
  end_call(base);
  return Status::OK;
}

// A D_CALLED call on its arguments' values: the callee's copy and the
// frame lean_frame makes (the node's name, the arguments, the unused
// refinements), the routine entered there (an action by its first
// argument's type) and the frame gone, its value into out. Only integers
// and floats, on which these routines can neither fail, call out nor
// allocate; near the stacks' ends, under a trace, or where the routine
// raised after all (its error dropped, nothing changed), false: the
// general way makes the call again, its frames, overflow and error its own.
}  // namespace

namespace detail {

[[gnu::noinline]] bool called_here(const Node& n, const Cell* a, Cell* out) {
  // (One argument or two.)
  auto number = [](const Cell& c) { return c.is(TYPE_INTEGER) || c.is(TYPE_FLOAT); };
  if (!number(a[0]) || !number(a[n.arity - 1])) return false;
  // shift, min and max of two integers, the commonest, as their natives
  // compute them, without the frame.
  if (n.arity == 2 && a[0].is(TYPE_INTEGER) && a[1].is(TYPE_INTEGER) && n.expect.is(TYPE_NATIVE) &&
      !trace::g_trace.on) {
    const int32_t x = a[0].i2(), y = a[1].i2();
    switch (n.expect.w1) {
      case NAT_SHIFT: *out = integer_cell(int_op(FOP_SHR, x, y).value); return true;
      case NAT_MIN: *out = integer_cell(x < y ? x : y); return true;
      case NAT_MAX: *out = integer_cell(y > x ? y : x); return true;
      default: break;
    }
  }
  // Room for the copy, the arguments and every refinement's two cells.
  constexpr ptrdiff_t ROOM = 40;
  if (trace::g_trace.on || g_stack.frame_top >= g_stack.frame_end || g_stack.end - g_stack.top < ROOM) [[unlikely]]
    return false;
  Cell* copy = g_stack.top;
  *copy = n.expect;
  Cell* base = stack_mark_at_unchecked(copy + 1, FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  base[0] = a[0];
  if (n.arity == 2) base[1] = a[1];
  g_stack.top = base + n.arity;
  if (n.flags & F_REFINEMENTS) push_unused(n);
  uint64_t moves = g_buffer_moves;
  Status s = n.expect.is(TYPE_ACTION) ? g_types[a[0].type()].actions[n.expect.w1](base) : g_natives[n.expect.w1](base);
  Cell r = *base;
  stack_unwind();
  g_stack.top = copy;
  if (s != Status::OK || moves != g_buffer_moves) [[unlikely]] {
    if (s == Status::RAISED) (void)drop_held_error();
    return false;
  }
  *out = r;
  return true;
}

}  // namespace detail

namespace {

// Runs the callee on its frame and leaves the result in the callee's copy.
[[gnu::always_inline]] inline may_gc Status close_call(const Node& n, Cell* base) {
  push_locals(n.locals);
  if (n.flags & F_FUNCTION) {
    VEL_TRY(run_function(n.expect, base));
  } else if (n.append && append_here(base)) {
    // Done in place.
  } else if (n.direct == D_TYPE_Q && !trace::g_trace.on) {
    // A type predicate over an argument with effects: its frame was seen
    // while the argument ran; the test itself needs no call.
    *base = logic_cell(type_test(n.type_test, base->type()));
  } else if ((n.direct == D_FIND || n.direct == D_SELECT) && !trace::g_trace.on && block_find_here(n.direct, base, base)) {
    // find or select over an argument with effects, in a block: the scan
    // needs no call.
  } else {
    return enter_planned(n, base);
  }
  end_call(base);
  return Status::OK;
}


// any (or all) over a literal block compiled in place, by the native's
// steps: each expression in a <body> frame of its own, its value in the
// call's result cell, until one is true (false). Expressions that nothing
// can make fail or call out skip the frame, which no one would see; the
// walker takes over from where the block changed or a trace began.
[[gnu::noinline]] may_gc Status run_conds(Form& f, const Sub& s, Cell* base, bool any) {
  NodeId node = s.cell.node();
  Cell* blk = push(s.cell);
  // The native's run ends at the block's tail as it is now, as the
  // walker's does: a block changed since it was compiled may be longer
  // than it was then (its expressions are walked, but to its end).
  Code code{node, s.head, node_buffer(node)->used() >> 4, s.stamp};
  LibraryCodeScope library(node_buffer(node)->flags & BUF_LIBRARY);
  const int32_t* top = &f.sub_top[s.top];
  if (code.at_end()) base[0] = none_cell();
  bool clean = false;  // see still_planned
  while (!code.at_end()) {
    g_stack.top = blk + 1;
    uint32_t at = code.pos - s.head;
    int32_t e = at < s.len - s.head ? top[at] : -1;
    if (e >= 0 && !trace::g_trace.on &&
        (clean || (clean = unchanged(node, s.head, s.len, s.stamp, f.sub_cells.data() + s.cells))))
        [[likely]] {
      const Node& k = f.nodes[uint32_t(e)];
      Cell v;
      if (quick_value(f, k, &v)) {
        code.pos = k.end;
        base[0] = v;
      } else {
        stack_mark(FRAME_NATIVE, sym_exact(SymId::BODY_TAG), 0);
        VEL_TRY(run_expr(f, k, code, clean));
        set_result(*(g_stack.top - 1));
        stack_unwind_last();
      }
    } else {
      clean = false;
      VEL_TRY(eval_next(code, false));
    }
    if (truthy(base[0]) == any) {
      if (!any) base[0] = none_cell();
      return Status::OK;
    }
  }
  if (any) base[0] = none_cell();
  return Status::OK;
}

// The blocks of a loop call compiled in place, for the loop native to run.
struct LoopBlocks {
  Form* f;
  const Sub* body;
  const Sub* cond;
};

// A loop's block: through its compiled form when it is one of the call's
// literal blocks (run_sub hands changed blocks and traces to eval_block),
// as eval_block runs it otherwise; a pending Ctrl+C is taken first, as
// eval_block takes it.
may_gc Status run_loop_block(void* ctx, const Cell& block) {
  auto* lb = static_cast<LoopBlocks*>(ctx);
  if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
    VEL_TRY(interrupted());
  if (lb->body && same_cell(block, lb->body->cell)) [[likely]] {
    const Sub& s = *lb->body;
    if (s.single >= 0 && !trace::g_trace.on) [[likely]] {
      const Node& k = lb->f->nodes[uint32_t(s.single)];
      NodeId node = s.cell.node();
      Cell v;
      const Sub* several;
      if (k.quick && !program_rests(lb->f->quick[k.quick - 1].fails) &&
          unchanged(node, s.head, s.len, s.stamp, lb->f->sub_cells.data() + s.cells)) [[likely]] {
        bool done = run_quick(*lb->f, &lb->f->quick[k.quick - 1], &v, &several) == QE_DONE;
        program_ran(lb->f->quick[k.quick - 1].fails, !done);
        if (done) [[likely]] {
          *g_stack.base = v;
          return Status::OK;
        }
      }
    }
    return run_sub(*lb->f, s, true);
  }
  if (lb->cond && same_cell(block, lb->cond->cell)) return run_sub(*lb->f, *lb->cond, true);
  lb->f->block_ran = true;
  return eval_block(block, true);
}

// The rest of a pass the program left (see run_pass_program): from its
// position in the block whose expressions are top, inside the blocks of
// the calls there it was in, as the general way has it at that point:
// each call's frame made, its block going on from the mark's expression.
may_gc Status rest_of_pass(Form& f, const int32_t* top, uint32_t size, int32_t single, uint32_t header,
                           Cell* result, Code& code, const Passes& p) {
  if (!p.mark) return run_block(f, top, size, single, header, result, code, false);
  Several levels[PASS_LEVELS];
  const PassMark* m = &f.passes->marks[p.mark - 1];
  const uint32_t depth = m->depth;
  while (m->depth > 0) {
    uint32_t d = m->depth - 1;
    levels[d] = Several{m->call, m->sub, p.conds[d], m->pos, d + 1 < depth ? &levels[d + 1] : nullptr};
    m = &f.passes->marks[m->parent];
  }
  return run_block(f, top, size, single, header, result, code, false, &levels[0]);
}

// The rest of a pass from pos when the body's form no longer holds (its
// pass program left it at once, so this is for safety alone).
[[gnu::noinline]] may_gc Status rest_walked(const Cell& block, uint32_t pos) {
  Cell from = block;
  from.w1 = pos;
  return eval_block(from, true);
}

// A loop's pass program that rests: the loop runs the next passes one by
// one and offers it the pass after them, when its failures count anew.
inline PassEnd loop_rests(uint8_t& fails) {
  static_assert(RESTING_PASSES == PROGRAM_REST, "a loop rests its program as long as a program rests");
  fails = 0;
  return PassEnd::RESTS;
}

// A counting loop's passes when its body is the call's literal block,
// unchanged (see run_passes).
may_gc PassEnd run_loop_passes(void* ctx, const Cell& block, Passes& p) {
  auto* lb = static_cast<LoopBlocks*>(ctx);
  if (!lb->body || !same_cell(block, lb->body->cell)) return PassEnd::NEVER;
  if (p.cond && (!lb->cond || !same_cell(*p.cond, lb->cond->cell))) return PassEnd::NEVER;
  const Sub& s = *lb->body;
  NodeId node = s.cell.node();
  if (trace::g_trace.on || !unchanged(node, s.head, s.len, s.stamp, lb->f->sub_cells.data() + s.cells))
    return PassEnd::BEFORE;
  const Sub* c = p.cond ? lb->cond : nullptr;
  if (c && !unchanged(c->cell.node(), c->head, c->len, c->stamp,
                      lb->f->sub_cells.data() + c->cells))
    return PassEnd::BEFORE;
  if (program_rests(s.pass_fails)) return loop_rests(s.pass_fails);
  if (!p.cond) p.body = &block;
  PassEnd e = run_pass_program(*lb->f, s.pass, &lb->f->sub_top[s.top], s.head, s.len, p, c);
  program_ran(s.pass_fails, e == PassEnd::BEFORE);
  return e;
}

// The rest of a pass from pos, as run_sub runs the body from there after
// its frameless prefix.
may_gc Status run_loop_rest(void* ctx, const Cell& block, const Passes& p) {
  auto* lb = static_cast<LoopBlocks*>(ctx);
  const Sub& s = p.in_cond ? *lb->cond : *lb->body;
  NodeId node = s.cell.node();
  if (!same_cell(block, s.cell) || trace::g_trace.on ||
      !unchanged(node, s.head, s.len, s.stamp, lb->f->sub_cells.data() + s.cells)) [[unlikely]] {
    p.walked = true;
    return rest_walked(block, p.pos);
  }
  Cell* result = push(s.cell);
  uint32_t end = p.stop ? p.stop : s.len;
  Code code{node, p.pos, end, s.stamp};
  VEL_TRY(rest_of_pass(*lb->f, &lb->f->sub_top[s.top], end - s.head, s.single, s.cell.header, result, code, p));
  // (As run_body_rest.)
  if (p.stop && !unchanged(node, s.head, s.len, s.stamp, lb->f->sub_cells.data() + s.cells)) [[unlikely]] {
    p.walked = true;
    if (end < s.len) VEL_TRY(walk_block(s.cell, result, end, s.len));
  }
  g_stack.top = result + 1;
  *g_stack.base = *result;
  return Status::OK;
}

// Whether the body's pass program takes a loop's first passes as
// run_loop_passes would give them to it: the body the call's literal
// block, unchanged, its program laid out for the loop's condition (while's
// block c, the call's literal block, unchanged too; else none) and not
// resting, no trace on and no Ctrl+C pending.
inline bool loop_program_ready(const Form& f, const Sub& s, const Cell& body, const Sub* c = nullptr,
                               const Cell* cond = nullptr) {
  if (!same_cell(body, s.cell) || trace::g_trace.on) return false;
  if (!s.pass || s.pass >= NO_PASS_YET || s.pass_fails >= PROGRAM_FAILS) return false;
  if (!unchanged(s.cell.node(), s.head, s.len, s.stamp, f.sub_cells.data() + s.cells)) return false;
  if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) return false;
  if (f.passes->progs[s.pass - 1].with_cond != (c != nullptr)) return false;
  return !c || (same_cell(*cond, c->cell) && unchanged(c->cell.node(), c->head, c->len, c->stamp,
                                                       f.sub_cells.data() + c->cells));
}

// while with its condition's block literal, until, and forall whose word
// holds a series not at its tail, as loop_here takes them (out of line:
// repeat's, loop's and foreach's entry keeps its light frame).
[[gnu::noinline]] may_gc bool other_loop_here(Form& f, const Node& n, Cell* base, const BlockRunner& runner,
                                              Status* out) {
  const LoopBlocks& lb = *static_cast<LoopBlocks*>(runner.ctx);
  const Sub& s = *lb.body;
  const uint32_t native = n.expect.w1;
  const Cell* word = nullptr;
  int64_t last = 0;
  int64_t counter = 1;
  uint32_t body_at;
  const Sub* cond = nullptr;
  if (native == NAT_WHILE) {
    // (A condition block not the call's literal one runs as the native's
    // WhileTest: run_loop_native's.)
    if (!lb.cond) return false;
    cond = lb.cond;
    counter = 0;
    last = INT64_MAX;
    body_at = nat::while_::BODY;
  } else if (native == NAT_UNTIL) {
    body_at = nat::until::BODY;
  } else if (native == NAT_FORALL) {
    // The word's series, not at its tail: anything else (an error among
    // them) is the native's.
    using enum nat::forall::Frame;
    if (!is_all_word(base[WORD].type())) return false;
    Cell w = base[WORD];
    w.set_type(TYPE_WORD);
    const Cell* at = word_slot(w);
    if (!at || !is_series_type(at->type()) || at->is(TYPE_IMAGE) ||
        (at->index() < 0 ? 0 : int64_t(at->index())) >= int64_t(node_buffer(at->node())->length()))
      return false;
    base[WORD] = w;
    word = &base[WORD];
    body_at = BODY;
  } else {
    return false;
  }
  const Cell& body = base[body_at];
  if (!loop_program_ready(f, s, body, cond, cond ? &base[nat::while_::COND] : nullptr)) return false;
  // forall's series as its word held it at the start.
  Cell* it = native == NAT_FORALL ? push(*word_slot(*word)) : nullptr;
  LoopFrame lf;
  const LoopCall call{native, base, &lf, it, &runner, cond, native == NAT_UNTIL, true};
  if (!run_loop_program<true>(f, s, word, &counter, last, &body, call, out)) return true;
  if (native == NAT_FORALL) assign_word(*word, *it);
  lf.end();
  // (while's value is unset, also after a break.)
  if (cond) base[RESULT] = unset_cell();
  *out = Status::OK;
  return true;
}

// foreach of a words block of a few words over a block, a text or a map
// (of two words), as steps_in_program takes it, whose body's program is
// ready: as loop_here takes foreach of one word, its words' first elements
// taken at once (run_words_program). False, with nothing done, for
// anything else (an error among them is the native's).
[[gnu::noinline]] may_gc bool words_loop_here(Form& f, Cell* base, const BlockRunner& runner, Status* out) {
  using enum nat::foreach::Frame;
  const Sub& s = *static_cast<LoopBlocks*>(runner.ctx)->body;
  const Cell& series = base[SERIES];
  const int64_t count = block::rs_length(base[WORD]);
  if (count <= 0 || count > int64_t(PASS_WORDS)) return false;
  if (series.is(TYPE_MAP)) {
    if (count != 2) return false;
  } else {
    ElemKind kind = elem_kind(series.type());
    if (!is_series_type(series.type()) ||
        (kind != ElemKind::CELLS && kind != ElemKind::CHARS && kind != ElemKind::BYTES))
      return false;
  }
  const Cell& body = base[BODY];
  if (!loop_program_ready(f, s, body)) return false;
  Cell* it = push(series);
  LoopFrame lf;
  const LoopCall call{NAT_FOREACH, base, &lf, it, &runner, nullptr, false, true, uint32_t(count)};
  if (!run_words_program(f, s, &base[WORD], 0, &body, call, out)) return true;
  lf.end();
  *out = Status::OK;
  return true;
}

// repeat, loop and foreach of one word over a block or a text whose body's
// program is ready: the frames the native makes are made here and the
// first passes run through the program at once (foreach's first element
// taken there), with none of the native's and the runner's ways to it; where they
// leave the loop before its end, the native takes it up from there
// (loop_taken_up). The other loops as other_loop_here and words_loop_here
// take them. False,
// with nothing done, for any other call.
[[gnu::always_inline]] inline may_gc bool loop_here(Form& f, const Node& n, Cell* base, const BlockRunner& runner,
                                        Status* out) {
  const Sub& s = *static_cast<LoopBlocks*>(runner.ctx)->body;
  const uint32_t native = n.expect.w1;
  const Cell* word = nullptr;
  int64_t last = 0;
  uint32_t body_at;
  if (native == NAT_FOREACH) {
    using enum nat::foreach::Frame;
    ElemKind kind = elem_kind(base[SERIES].type());
    if (base[WORD].is(TYPE_BLOCK)) [[unlikely]]
      return words_loop_here(f, base, runner, out);
    if (!is_all_word(base[WORD].type()) || !is_series_type(base[SERIES].type()) ||
        (kind != ElemKind::CELLS && kind != ElemKind::CHARS && kind != ElemKind::BYTES))
      return false;
    word = &base[WORD];
    body_at = BODY;
  } else if (native == NAT_REPEAT || native == NAT_LOOP) {
    const bool repeat = native == NAT_REPEAT;
    const Cell& count = base[repeat ? uint32_t(nat::repeat::VALUE) : uint32_t(nat::loop::COUNT)];
    if (!count.is(TYPE_INTEGER) || count.i2() <= 0) return false;
    if (repeat && !is_all_word(base[nat::repeat::WORD].type())) return false;
    word = repeat ? &base[nat::repeat::WORD] : nullptr;
    last = count.i2();
    body_at = repeat ? uint32_t(nat::repeat::BODY) : uint32_t(nat::loop::BODY);
  } else [[unlikely]] {
    return other_loop_here(f, n, base, runner, out);
  }
  const Cell& body = base[body_at];
  if (!loop_program_ready(f, s, body)) return false;
  Cell* it = native == NAT_FOREACH ? push(base[nat::foreach::SERIES]) : nullptr;
  LoopFrame lf;
  const LoopCall call{native, base, &lf, it, &runner};
  int64_t counter = 1;
  if (!run_loop_program<false>(f, s, word, &counter, last, &body, call, out)) return true;
  if (native == NAT_REPEAT) base[nat::repeat::VALUE] = integer_cell(int32_t(counter));
  lf.end();
  *out = Status::OK;
  return true;
}

// Generations of a form below which a loop whose blocks held words
// without a value has it made again once they have one.
constexpr uint32_t UNSET_GENERATIONS = 2;

// A loop compiled while words of its blocks had no value (its word, one
// its body stores before it reads it) ran its blocks as forms of their
// own, a pass at a time: they have values now, so the form is made again
// at its next entry, with the blocks in place and their pass programs.
[[gnu::noinline]] void loop_words_set(Form& f) {
  if (f.stale || f.generation >= UNSET_GENERATIONS) return;
  f.stale = true;
  g_forms_released++;
}

// A loop native on its frame, as close_call would call it, with its
// blocks run in place.
[[gnu::noinline]] may_gc Status run_loop(Form& f, const Node& n, Cell* base) {
  LoopBlocks lb{&f, n.refs ? &f.subs[n.refs - 1] : nullptr, n.nrefs ? &f.subs[n.nrefs - 1] : nullptr};
  BlockRunner runner{run_loop_block, &lb, nullptr, run_loop_passes, run_loop_rest};
  Status st;
  const uint32_t native = n.expect.w1;
  const bool here = lb.body && native != NAT_FOREVER;
  if (!here || !loop_here(f, n, base, runner, &st)) {
    st = run_loop_native(native, base, runner);
    if (n.loop_unset && f.block_ran) [[unlikely]]
      loop_words_set(f);
  }
  VEL_TRY(st);
  end_call(base);
  return Status::OK;
}

// The blocks of a switch or case call compiled in place, for the native.
// (case's block's sub plus 1, or 0; the subs of the blocks.)
struct ChoiceBlocks {
  Form* f;
  uint32_t code;
  const uint32_t* ids;
  uint32_t count;
};

// A block switch or case chose: through its compiled form when it is one
// of those inside the call's literal block, as eval_block runs it
// otherwise.
may_gc Status run_choice_block(void* ctx, const Cell& block) {
  auto* cb = static_cast<ChoiceBlocks*>(ctx);
  for (uint32_t i = 0; i < cb->count; i++) {
    const Sub& s = cb->f->subs[cb->ids[i]];
    if (same_cell(block, s.cell)) return run_sub(*cb->f, s, true);
  }
  return interp::eval_block(block, true);
}

// An expression of case's block, as eval_next(code, false) evaluates it:
// in a <body> frame of its own, which an expression that can neither fail
// nor call out skips; eval_next where the block is not the one compiled,
// changed, or traced, or the position no expression's start.
may_gc Status run_choice_next(void* ctx, Code& code) {
  auto* cb = static_cast<ChoiceBlocks*>(ctx);
  Form& f = *cb->f;
  if (cb->code && !trace::g_trace.on) {
    const Sub& s = f.subs[cb->code - 1];
    NodeId node = s.cell.node();
    if (code.node == node && code.pos >= s.head && code.pos < s.len && code.end == s.len &&
        unchanged(node, s.head, s.len, s.stamp, f.sub_cells.data() + s.cells)) {
      int32_t e = f.sub_top[s.top + (code.pos - s.head)];
      // The native's code: its nodes are planned from the block as it is.
      code.stamp = s.stamp;
      if (e >= 0) {
        const Node& k = f.nodes[uint32_t(e)];
        LibraryCodeScope library(node_buffer(node)->flags & BUF_LIBRARY);
        Cell v;
        if (quick_value(f, k, &v)) {
          code.pos = k.end;
          set_result(v);
          return Status::OK;
        }
        stack_mark(FRAME_NATIVE, sym_exact(SymId::BODY_TAG), 0);
        VEL_TRY(run_expr(f, k, code));
        set_result(*(g_stack.top - 1));
        stack_unwind_last();
        return Status::OK;
      }
    }
  }
  return eval_next(code, false);
}

// switch or case on its frame, as close_call would call it, with the
// blocks inside its block run in place.
[[gnu::noinline]] may_gc Status run_choice(Form& f, const Node& n, Cell* base) {
  push_locals(n.locals);
  ChoiceBlocks cb{&f, n.expect.w1 == NAT_CASE ? n.refs : 0, &f.choices[n.path], n.path_len};
  VEL_TRY(run_choice_native(n.expect.w1, base, BlockRunner{run_choice_block, &cb, run_choice_next}));
  end_call(base);
  return Status::OK;
}

// A block case/all chose, as the native runs it.
may_gc Status run_path_case_block(void*, const Cell& block) { return run_body_block(block); }

// case's call through a path (case/all, see path_case) on the frame the
// general way made, its refinements set: its conditions run in place.
[[gnu::noinline]] may_gc Status run_path_case(Form& f, const Node& n, Cell* base) {
  push_locals(n.locals);
  ChoiceBlocks cb{&f, n.path_case, nullptr, 0};
  VEL_TRY(run_choice_native(NAT_CASE, base, BlockRunner{run_path_case_block, &cb, run_choice_next}));
  end_call(base);
  return Status::OK;
}

// try's or catch's block, run in place when it is the one compiled, as
// eval_block would run it (a Ctrl+C taken first); any other as eval_block.
struct GuardBlock {
  Form* f;
  const Sub* s;
};

may_gc Status run_guard_block(void* ctx, const Cell& block) {
  auto* g = static_cast<GuardBlock*>(ctx);
  if (!same_cell(block, g->s->cell)) return interp::eval_block(block, true);
  if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
    VEL_TRY(interrupted());
  return run_sub(*g->f, *g->s, true);
}

// try or catch on its frame, as close_call would call it, its literal
// block run in place by the native's own steps: an error, a throw or a
// signal leaves the block exactly as it leaves eval_block.
[[gnu::noinline]] may_gc Status run_guard(Form& f, const Node& n, Cell* base) {
  GuardBlock g{&f, &f.subs[n.guard - 1]};
  BlockRunner runner{run_guard_block, &g};
  if (n.expect.w1 == NAT_TRY) {
    bool caught = false;
    VEL_TRY(run_try(base, true, &caught, &runner));
  } else {
    VEL_TRY(run_catch(base, &runner));
  }
  end_call(base);
  return Status::OK;
}

// try or catch whose arguments are constants and whose block is one
// expression that its straight-line program runs whole: nothing in the
// block could fail, throw or call out, so its value is the call's and none
// of the frames the native would make is ever seen. false having changed
// nothing otherwise (the general way runs the call from its start).
[[gnu::noinline]] bool guard_value(Form& f, const Node& n, Cell* v) {
  const Sub& s = f.subs[n.guard - 1];
  const Node* k = s.single < 0 ? nullptr : &f.nodes[uint32_t(s.single)];
  bool word = k && (k->kind == K_WORD || k->kind == K_CONST || k->kind == K_EXPR || k->kind == K_MAP_GET);
  if (!k || (!k->quick && !word)) {
    // Programs are made once per form: an expression without one now
    // never has one.
    if (f.quick_made) n.guard_quiet = false;
    return false;
  }
  if (trace::g_trace.on || (k->quick && program_rests(f.quick[k->quick - 1].fails))) return false;
  // attempt's shape: the function's body still that shape.
  if (n.guard_shape && !guard_shape_holds(n.guard_shape, n.expect)) return false;
  // A constant argument before a word ending its expression: that word
  // still no operator.
  for (uint32_t i = 0; i < n.count; i++)
    if (!no_operator_after(*n.kid[i])) return false;
  if (!unchanged(s.cell.node(), s.head, s.len, s.stamp, f.sub_cells.data() + s.cells)) return false;
  bool done;
  if (k->quick) {
    const Sub* several = nullptr;
    QuickEnd e = run_quick(f, &f.quick[k->quick - 1], v, &several);
    // A block of several chosen inside: the general way runs it in frames.
    done = e == QE_DONE;
    program_ran(f.quick[k->quick - 1].fails, !done);
  } else {
    // A constant, a word holding a plain value, operators on numbers.
    done = quick_value(f, *k, v);
  }
  // attempt drops an error value as one raised.
  if (done && n.expect.is(TYPE_FUNCTION) && v->is(TYPE_ERROR)) *v = none_cell();
  return done;
}

// A call of either, if, unless, any or all in place, when its frame would
// not be seen; false having changed nothing otherwise.
[[gnu::noinline]] may_gc bool run_pure(Form& f, const Node& n, Code& code, Status* st) {
  Cell v;
  const Sub* s = nullptr;
  if (n.quick) {
    QuickEnd e = run_quick(f, &f.quick[n.quick - 1], &v, &s);
    if (e == QE_FAIL) return false;
  } else if (!pure_call(f, n, &v, 0, &s)) {
    return false;
  }
  if (s) {
    *st = run_several(f, Several{&n, s, v, s->head}, code);
    return true;
  }
  *st = Status::OK;
  *push_slot() = v;
  code.pos = n.end;
  return true;
}

// The chosen block of several expressions of a call run_pure or run_block
// found: its expressions run here one by one while they can be; at the
// first that cannot, after others made their stores, the call's frame is
// made as the general way has it at that expression and the block goes on
// from there as run_sub runs it. The call's value is pushed.
// case/all taken up inside its run, where a step of its pass program
// failed (see QuickEmitter::all_choice): sv's block is case's, from the
// condition to take up; sv's inner level, when there is one, the block
// that condition chose, from the expression to take up. The frames made
// as run_path_call and the native make them, that block's rest run there,
// then the native goes on after it.
[[gnu::noinline]] may_gc Status case_all_several(Form& f, const Several& sv) {
  const Node& n = *sv.call;
  const Sub& cs = *sv.sub;
  Cell* base = open_call(n, f.path_cells[n.path]);
  push(cs.cell);
  if (n.flags & F_REFINEMENTS) push_unused(n);
  base[f.refs[n.refs].slot] = logic_cell(true);
  push(cs.cell);
  Cell* frame = stack_mark(FRAME_NATIVE, sym_exact(SymId::ANON_TAG), 0);
  push(unset_cell());
  NodeId node = cs.cell.node();
  Code code{node, sv.from, node_buffer(node)->used() >> 4};
  bool taken = false;
  if (const Several* in = sv.inner) {
    const Sub& s = *in->sub;
    *frame = in->cond;
    Cell* result = push(s.cell);
    Code rest{s.cell.node(), in->from, s.len, s.stamp};
    VEL_TRY(run_block(f, &f.sub_top[s.top], s.len - s.head, in->from == s.head ? s.single : -1, s.cell.header, result,
                      rest, false, in->inner));
    *frame = *result;
    g_stack.top = frame + 1;
    code.pos = f.nodes[uint32_t(f.sub_top[cs.top + (sv.from - cs.head)])].end + 1;
    taken = true;
  }
  ChoiceBlocks cb{&f, n.path_case, nullptr, 0};
  BlockRunner blocks{run_path_case_block, &cb, run_choice_next};
  VEL_TRY(case_from(base, frame, code, taken, &blocks));
  end_call(base);
  return Status::OK;
}

may_gc Status run_several(Form& f, const Several& sv, Code& code) {
  const Node& n = *sv.call;
  const Sub& s = *sv.sub;
  const Cell& cond = sv.cond;
  if (n.kind == K_PATH_CALL && n.expect.w1 == NAT_CASE) [[unlikely]] {
    code.pos = n.end;
    return case_all_several(f, sv);
  }
  code.pos = n.end;
  const int32_t* top = &f.sub_top[s.top];
  Cell v;
  uint32_t p = sv.from;
  // A call here that chose a block of several expressions: the block's
  // run below goes on with it as the general way would.
  Several inner;
  const Several* chosen = sv.inner;
  while (!chosen && p < s.len) {
    int32_t e = top[p - s.head];
    if (e < 0) break;
    const Node& k = f.nodes[uint32_t(e)];
    if (k.quick) {
      const Sub* several;
      QuickEnd end = run_quick(f, &f.quick[k.quick - 1], &v, &several);
      if (end == QE_SEVERAL) {
        inner = Several{&k, several, v, several->head};
        chosen = &inner;
      }
      if (end != QE_DONE) break;
    } else if (!((k.flags & F_PURE) && pure_expr(f, k, &v, 1)) &&
               !(plain_value(cond) && direct_step_may(k) && direct_step(f, k, &v))) {
      // (A call computed in place may allocate: the condition, held
      // here, must need no rooting.)
      break;
    }
    p = k.end;
  }
  if (p == s.len) {
    *push_slot() = v;
    return Status::OK;
  }
  if (n.flags & F_CHOICE) return choice_several(f, sv, p, chosen);
  Cell* base = open_call(n, n.cell);
  push(cond);
  push(f.subs[n.refs - 1].cell);
  if (n.arity == 3) push(f.subs[n.nrefs - 1].cell);
  Cell* result = push(s.cell);
  Code rest{s.cell.node(), p, s.len, s.stamp};
  VEL_TRY(run_block(f, top, s.len - s.head, p == s.head ? s.single : -1, s.cell.header, result, rest, false, chosen));
  g_stack.top = result + 1;
  *base = *result;
  end_call(base);
  return Status::OK;
}

// A frame at `at` whose caller's base is prev, as stack_mark_at_unchecked
// writes it, for a caller holding the stacks' ends in registers.
[[gnu::always_inline]] inline void frame_at(CallFrame* fr, Cell* at, Cell* prev, uint32_t header, uint32_t symbol,
                                            NodeId naming_ctx) {
  fr->header = header;
  fr->naming_ctx = naming_ctx;
  fr->symbol = symbol;
  fr->func_ctx = 0;
  fr->prev_base = prev;
  fr->base = at;
}

// The frames of switch's or case's call n while the block s it chose
// runs, pushed one at a time as the native has them: the call's arguments
// (switch's value and block, case's block), its refinements and locals;
// for case, the copy of its block and the frame in which it evaluates its
// conditions, holding the true one's value (cond). The block's result
// cell, and the native's base in base.
// open_choice's pushes when choice_fits: nothing can overflow, so the
// cells and frames are written in place (a function of its own, which
// needs few registers), the stacks' ends read once: a store into a cell
// could otherwise be one into g_stack, read again after each.
template <bool is_case>
[[gnu::always_inline]] inline Cell* write_choice_of(Form& f, const Node& n, const Cell& cond, const Sub& s, Cell** base) {
  Cell* c = g_stack.top;
  CallFrame* const fr = g_stack.frame_top;
  Cell* const caller = g_stack.base;
  const uint32_t library = g_library_code;
  *c++ = n.expect;
  Cell* const nbase = c;
  frame_at(fr, nbase, caller, FRAME_NATIVE | FRAME_INTERPRETED | library, n.cell.w2, n.cell.w1);
  Cell block;  // case's, which goes in twice
  if constexpr (is_case) {
    block = f.subs[n.refs - 1].cell;
    *c++ = block;
  } else {
    *c++ = cond;
    const Node& cases = *n.kid[1];
    *c++ = cases.kind == K_EXPR ? cases.kid[0]->cell : cases.cell;
  }
  if (n.flags & F_REFINEMENTS) {
    // push_unused's cells (choice_fits found room for them); most
    // natives have one or two.
    const uint32_t count = n.unused;
    uint32_t bits = n.unused_logic;
    std::memcpy(c, &g_unused_pairs[bits & 3], sizeof(UnusedPair));
    for (uint32_t i = 2; i < count; i += 2) {
      bits >>= 2;
      std::memcpy(c + i, &g_unused_pairs[bits & 3], sizeof(UnusedPair));
    }
    c += count;
  }
  for (uint32_t i = 0; i < n.locals; i++) *c++ = i ? none_cell() : logic_cell(false);
  Cell* at = nbase;
  if constexpr (is_case) {
    *c++ = block;
    frame_at(fr + 1, c, nbase, FRAME_NATIVE | library, sym_exact(SymId::ANON_TAG), 0);
    at = c;
    *c++ = cond;
    g_stack.frame_top = fr + 2;
  } else {
    g_stack.frame_top = fr + 1;
  }
  g_stack.base = at;
  *base = nbase;
  *c = s.cell;
  g_stack.top = c + 1;
  return c;
}

[[gnu::noinline]] Cell* write_case(Form& f, const Node& n, const Cell& cond, const Sub& s, Cell** base) {
  return write_choice_of<true>(f, n, cond, s, base);
}
[[gnu::noinline]] Cell* write_choice(Form& f, const Node& n, const Cell& cond, const Sub& s, Cell** base) {
  return n.expect.w1 == NAT_CASE ? write_case(f, n, cond, s, base) : write_choice_of<false>(f, n, cond, s, base);
}

// switch/default's frame as run_path_call writes it: the refinement set
// and its argument, the default block.
[[gnu::noinline]] may_gc Cell* open_path_choice(Form& f, const Node& n, const Cell& cond, const Sub& s, Cell** base) {
  *base = open_call(n, f.path_cells[n.path]);
  push(cond);
  const Node& cases = *n.kid[1];
  push(cases.kind == K_EXPR ? cases.kid[0]->cell : cases.cell);
  if (n.flags & F_REFINEMENTS) push_unused(n);
  const PathRef& ref = f.refs[n.refs];
  (*base)[ref.slot] = logic_cell(true);
  (*base)[ref.slot + 1] = f.subs[n.path_case - 1].cell;
  return push(s.cell);
}

may_gc Cell* open_choice(Form& f, const Node& n, const Cell& cond, const Sub& s, Cell** base) {
  if (n.kind == K_PATH_CALL) return open_path_choice(f, n, cond, s, base);
  if (choice_fits(n)) [[likely]]
    return write_choice(f, n, cond, s, base);
  bool is_case = n.expect.w1 == NAT_CASE;
  *base = open_call(n, n.cell);
  if (is_case) {
    push(f.subs[n.refs - 1].cell);
  } else {
    push(cond);
    const Node& cases = *n.kid[1];
    push(cases.kind == K_EXPR ? cases.kid[0]->cell : cases.cell);
  }
  if (n.flags & F_REFINEMENTS) push_unused(n);
  for (uint32_t i = 0; i < n.locals; i++) *push_slot() = i ? none_cell() : logic_cell(false);
  if (is_case) {
    push(f.subs[n.refs - 1].cell);
    stack_mark(FRAME_NATIVE, sym_exact(SymId::ANON_TAG), 0);
    push(cond);
  }
  return push(s.cell);
}

// The block's value v ends the frames open_choice pushed under it (case's
// frame of its own first) as the native's value.
inline void close_choice(Cell* base, const Cell& v) {
  *g_stack.base = v;
  if (g_stack.base != base) stack_unwind_last();
  end_call(base);
}

// run_several's frames for a block switch or case chose, as the native
// has them while the block runs: the call's arguments (switch's value and
// block, case's block), its refinements and locals; for case, the copy of
// its block and the frame in which it evaluates its conditions, holding
// the true one's value. The block goes on from p, its value the call's.
[[gnu::noinline]] may_gc Status choice_several(Form& f, const Several& sv, uint32_t p, const Several* chosen) {
  const Node& n = *sv.call;
  const Sub& s = *sv.sub;
  Cell* base;
  Cell* result = open_choice(f, n, sv.cond, s, &base);
  Code rest{s.cell.node(), p, s.len, s.stamp};
  VEL_TRY(run_block(f, &f.sub_top[s.top], s.len - s.head, p == s.head ? s.single : -1, s.cell.header, result, rest,
                    false, chosen));
  g_stack.top = result + 1;
  close_choice(base, *result);
  return Status::OK;
}

// The value of a word holding a plain value, alone or before another word
// that is still no operator (same? a b), or null.
[[gnu::always_inline]] inline const Cell* plain_word_value(const Node& k) {
  const Cell* v = nullptr;
  if (k.kind == K_WORD) {
    v = slot_of(k, k.cell);
  } else if (k.kind == K_EXPR && k.count == 1 && (k.flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK &&
             k.kid[0]->kind == K_WORD) {
    const Node& w = *k.kid[0];
    const Cell* after = slot_of(k, k.expect);
    if (!after || after->is(TYPE_OP)) return nullptr;
    v = slot_of(w, w.cell);
  }
  return v && plain_word_type(v->type()) ? v : nullptr;
}

// A term's value where reading it has no effect: plain_word_value's, or a
// constant before a word that is still no operator; null for any other.
[[gnu::always_inline]] inline const Cell* quiet_term_value(const Node& k) {
  if (k.kind == K_EXPR && k.count == 1 && (k.flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK &&
      k.kid[0]->kind == K_CONST) {
    const Cell* after = slot_of(k, k.expect);
    return after && !after->is(TYPE_OP) ? &k.kid[0]->cell : nullptr;
  }
  return plain_word_value(k);
}

// append's value written as form of a word holding an integer, a char or
// a string, into a string! (append s form i): append forms such a value
// into a text as form does, so the value goes in as it is, without a
// string of its own. Only where the form's call would change nothing seen
// after it (the callee still form, nothing watching the string), and its
// frame could not be seen (forming such a value cannot fail or call out).
[[gnu::noinline]] bool formed_append_value(Form& f, const Node& n, Code& code, bool& clean) {
  const Node& t = *n.kid[1];
  // A trace sees form's call.
  if (code.pos != t.start || trace::g_trace.on) return false;
  // Also as a term before the word that ends it.
  const Node* term = term_alone(t);
  if (!term) return false;
  const Node& k = *term;
  if (k.kind != K_CALL || !k.lean || k.count != 1 || !k.expect.is(TYPE_ACTION) || k.expect.w1 != ACT_FORM ||
      code.pos != k.start || !still_planned(code, clean) || !same_callee(k))
    return false;
  const Cell& series = g_stack.top[-1];
  if (!series.is(TYPE_STRING) || series_flagged_owned(series) ||
      g_types[TYPE_STRING].actions[ACT_APPEND] != string::detail::append_action)
    return false;
  const Node& a = *k.kid[0];
  const Cell* v = a.kind == K_CONST ? &a.cell : plain_word_value(a);
  if (!v || !(v->is(TYPE_INTEGER) || v->is(TYPE_CHAR) || (v->is(TYPE_STRING) && v->node() != series.node())) ||
      !func::typeset_has(f.typesets[n.typesets + 1], v->type()))
    return false;
  *push_slot() = *v;
  code.pos = t.end;
  return true;
}

// A library function's body that calls its routine (APPEND_JOINED's
// rejoin, APPEND_REPEND's repend), as compiled, its word still naming the
// routine.
[[gnu::always_inline]] inline bool routine_body_holds(const Node& n) {
  if (series_stamp(n.body_node) != n.body_stamp) return false;
  const Cell* routine = slot_in(n.body_values, n.body_word);
  return routine && same_cell(*routine, n.body_pick);
}

// The value of a constant or of a word holding a plain value, alone or
// before the word that ends its expression; null for any other node.
[[gnu::always_inline]] inline const Cell* constant_or_word(const Node& t) {
  const Node* a = term_alone(t);
  if (!a) return nullptr;
  if (a->kind == K_CONST) return &a->cell;
  if (a->kind != K_WORD) return nullptr;
  const Cell* v = slot_of(*a, a->cell);
  return v && plain_word_type(v->type()) ? v : nullptr;
}

// What rejoin's call k, append n's value, joins appended to text, when
// the call would make its string in one go (see joined_append_value);
// false, having changed nothing, otherwise. grow: as write_byte_texts'.
[[gnu::always_inline]] inline may_gc bool joined_into(const Form& f, const Node& n, const Node& k, const Cell& text,
                                                     bool grow = true) {
  if (!same_callee(k) || !routine_body_holds(n)) return false;
  Buffer* vb = node_buffer(n.body_values);
  if (uint32_t(n.body_at) >= (vb->used() >> 4) || vb->cells()[n.body_at].is(TYPE_NONE)) return false;
  // The block: a constant or a word's value, alone or before a word that
  // is still no operator. The typesets, as planned, take it and the joined
  // string.
  const Cell* block = constant_or_word(*k.kid[0]);
  return block && block->is(TYPE_BLOCK) && func::typeset_has(f.typesets[k.typesets], TYPE_BLOCK) &&
         func::typeset_has(f.typesets[n.typesets + 1], TYPE_STRING) && append_joined(text, *block, grow);
}

// append's value written as a call of the library's rejoin over a block
// (append s rejoin [i " "]), into a string!, when rejoin would make its
// string in one go (see append_joined): the texts are written at the
// string's tail, without rejoin's call and string. Only where that call
// would change nothing seen after it: the callee still the function
// compiled, its body still `fast block :joined` with fast the rejoin routine
// and joined holding a value (not none: the block is reduced), and its
// frames could not be seen (nothing in it can fail or call out). The
// string is the frame's first argument, the append done on success.
[[gnu::noinline]] may_gc bool joined_append_value(Form& f, const Node& n, Code& code, bool& clean) {
  const Node& t = *n.kid[1];
  // A trace sees rejoin's call.
  if (code.pos != t.start || trace::g_trace.on) return false;
  const Node* term = term_alone(t);
  if (!term || code.pos != term->start || !still_planned(code, clean) || !joined_into(f, n, *term, g_stack.top[-1]))
    return false;
  code.pos = t.end;
  return true;
}

// A lean call's argument i that is a call computed in place (insert tail s
// x), its value pushed as direct_value computes it, or run_argument's.
[[gnu::noinline]] may_gc Status direct_argument(Form& f, const Node& n, uint32_t i, Code& code, uint32_t entry,
                                                bool& clean) {
  const Node& k = *n.kid[i];
  Cell v;
  if (!direct_value(f, k, &v)) return run_argument(f, n, i, code, entry, clean);
  *push_slot() = v;
  code.pos = k.end;
  if (!func::typeset_has(f.typesets[n.typesets + i], v.type())) [[unlikely]]
    return expect_arg(n.expect, n.cell, v, entry);
  return Status::OK;
}

// A lean call's argument i: a constant, a word holding a plain value, a
// get-word's value or an object's field read through a word/word path
// pushed and checked in place, anything else as run_argument takes it.
[[gnu::always_inline]] inline may_gc Status lean_argument(Form& f, const Node& n, uint32_t i, Code& code,
                                                        uint32_t entry, bool& clean) {
  if (i < n.count) [[likely]] {
    const Node& k = *n.kid[i];
    if (code.pos == k.start && still_planned(code, clean)) [[likely]] {
      const Cell* v = nullptr;
      bool known = false;
      if (k.kind == K_WORD || k.kind == K_EXPR) {
        v = plain_word_value(k);
      } else if (k.kind == K_CONST) {
        v = &k.cell;
        known = (n.known >> i) & 1;
      } else if (k.kind == K_PATH_GET) {
        // As run_path_get reads it: an unset field or a method is the
        // walker's.
        v = path_value_cell(f, k);
        if (v && (v->is(TYPE_UNSET) || is_callable(v->type()))) v = nullptr;
      } else if (k.kind == K_GET_WORD) {
        // Any value, as the get-word gives it.
        v = slot_of(k, k.cell);
      }
      if (v) {
        Cell* c = push_slot();
        *c = *v;
        code.pos = k.end;
        if (!known && !func::typeset_has(f.typesets[n.typesets + i], c->type())) [[unlikely]]
          return expect_arg(n.expect, n.cell, *c, entry);
        return Status::OK;
      }
      // A call computed in place (tail s), without the dispatch of a node
      // (one made on its frame is lean_call's: see direct_value).
      if (direct_expr(k) && !called_term(k)) [[unlikely]]
        return direct_argument(f, n, i, code, entry, clean);
    }
  }
  return run_argument(f, n, i, code, entry, clean);
}

// A native's, an action's or a routine's entry run on its frame, the
// callee's copy below it.
[[gnu::always_inline]] inline may_gc Status lean_enter(const Node& n, Cell* base) {
  const Cell& fn = n.expect;
  if (fn.is(TYPE_ACTION)) [[likely]] {
    if (!n.append || !append_here(base)) return g_types[base[0].type()].actions[fn.w1](base);
    return Status::OK;
  }
  if (fn.is(TYPE_NATIVE)) return g_natives[fn.w1](base);
  return call_body(fn, base);
}

// The frame the walker makes for a native, an action or a routine (see
// Node::lean), its arguments straight into it and the refinements it does
// not use as planned; *base is the frame's.
inline may_gc Status lean_frame(Form& f, const Node& n, Code& code, Cell** base) {
  code.pos++;
  *push_slot() = n.expect;
  *base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  bool clean = true;
  for (uint32_t i = 0; i < n.arity; i++) VEL_TRY(lean_argument(f, n, i, code, i, clean));
  if (n.flags & F_REFINEMENTS) push_unused(n);
  return Status::OK;
}

// lean_call of append whose value is written as form's call: the frame
// as lean_frame makes it, its value taken by formed_append_value when it
// can.
[[gnu::noinline]] may_gc Status formed_append_call(Form& f, const Node& n, Code& code) {
  code.pos++;
  *push_slot() = n.expect;
  Cell* base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  bool clean = true;
  VEL_TRY(lean_argument(f, n, 0, code, 0, clean));
  if (!formed_append_value(f, n, code, clean)) VEL_TRY(lean_argument(f, n, 1, code, 1, clean));
  if (n.flags & F_REFINEMENTS) push_unused(n);
  VEL_TRY(lean_enter(n, base));
  end_call(base);
  return Status::OK;
}

// lean_call of append whose value is written as rejoin's call: the frame
// as lean_frame makes it; when joined_append_value has appended the joined
// texts, append's value is the string at its index clamped to the tail it
// had, as the action answers it.
[[gnu::noinline]] may_gc Status joined_append_call(Form& f, const Node& n, Code& code) {
  code.pos++;
  *push_slot() = n.expect;
  Cell* base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  bool clean = true;
  VEL_TRY(lean_argument(f, n, 0, code, 0, clean));
  if (is_any_string(base[0].type())) {
    Cell s = base[0];
    uint32_t before = string::detail::clamp_index(&s);
    if (joined_append_value(f, n, code, clean)) {
      s.w1 = before;
      base[0] = s;
      end_call(base);
      return Status::OK;
    }
  }
  VEL_TRY(lean_argument(f, n, 1, code, 1, clean));
  if (n.flags & F_REFINEMENTS) push_unused(n);
  VEL_TRY(lean_enter(n, base));
  end_call(base);
  return Status::OK;
}

// term_alone of t, where the word known (null: none) was found no
// operator since nothing ran: a term before that same word is not looked
// at again (the statement's end, also the end of its last value and of
// form's argument there).
[[gnu::always_inline]] inline const Node* term_before(const Node& t, const Cell* known) {
  if (known && t.kind == K_EXPR && t.count == 1 && (t.flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK &&
      t.expect.w1 == known->w1 && t.expect.w3 == known->w3)
    return t.kid[0];
  return term_alone(t);
}

// The value of a term that runs nothing: a constant's cell, a word's value
// cell; null for any other term (or none).
[[gnu::always_inline]] inline const Cell* term_value(const Node* t) {
  return !t ? nullptr : t->kind == K_CONST ? &t->cell : t->kind == K_WORD ? slot_of(*t, t->cell) : nullptr;
}

// A text edit's value written as operators between words and constants,
// or as any other expression without effects (a paren of one, a call
// computed in place, operators over such: append s i * 2, append s (i +
// 1), append s pick t i, append b (shift x 4) and 255): its value,
// computed without effects (the values of edits are all found before
// any is written), or false.
[[gnu::noinline]] bool edit_arith(const Form& f, const Node& t, Cell* out, const Cell* known) {
  const Node* x = &t;
  if (x->kind == K_EXPR && x->count == 1 && !(x->flags & F_ARITH)) {
    if ((x->flags & F_TAIL_CHECK) && !(known && x->expect.w1 == known->w1 && x->expect.w3 == known->w3)) {
      const Cell* after = slot_of(*x, x->expect);
      if (!after || after->is(TYPE_OP)) return false;
    }
    x = x->kid[0];
  }
  if (x->kind != K_PAREN && x->kind != K_EXPR && x->kind != K_CALL && x->kind != K_PATH_CALL) return false;
  return (x->flags & F_QUIET) && pure_expr(f, *x, out, 0);
}

// The value a text edit e's value argument gives without running
// anything: a constant, a word's value, or form's call of one (forming an
// integer, a char or a string writes the text the edit would form of the
// value itself), each alone or before a word that is still no operator.
// False for any other argument; any other value is left to the action by
// byte_text_room.
[[gnu::always_inline]] inline bool edit_value(const Form& f, const Node& e, Cell* out, const Cell* known) {
  const Node* a = term_before(*e.kid[1], known);
  if (!a) return !(e.text_edit & TEXT_FORMED) && edit_arith(f, *e.kid[1], out, known);
  if (e.text_edit & TEXT_FORMED) {
    if (a->kind != K_CALL || !same_callee(*a)) return false;
    const Cell* v = term_value(term_before(*a->kid[0], known));
    if (!v || (!(e.text_edit & TEXT_TYPES) && !func::typeset_has(f.typesets[a->typesets], v->type()))) return false;
    *out = *v;
    return true;
  }
  const Cell* v = term_value(a);
  if (!v) return (a->flags & F_QUIET) && edit_arith(f, *e.kid[1], out, known);
  *out = *v;
  return true;
}

// A call of copy alone, as compiled, of a constant or a word holding a
// text whose copy is series_copy's (its typeset taking the text): that
// text, or null. Copying allocates, but fails or calls out never.
[[gnu::noinline]] const Cell* copied_text(const Form& f, const Node& k) {
  if (k.expect.w1 != ACT_COPY || !k.expect.is(TYPE_ACTION) || !k.lean || k.count != 1 || k.arity != 1 ||
      !same_callee(k))
    return nullptr;
  const Cell* v = term_value(term_alone(*k.kid[0]));
  if (!v || !is_any_string(v->type()) || g_types[v->type()].actions[ACT_COPY] != series_copy_action ||
      !func::typeset_has(f.typesets[k.typesets], v->type()))
    return nullptr;
  return v;
}

// The series of the innermost edit k of a chain, whose series argument's
// term is below (null: none): a constant, a word's value, or tail or next
// of one (a read: it changes nothing); or the text a call of copy would
// copy (copied_text), *copy then set: the edits' series is its copy, made
// once they are known to take their values, with room for their texts.
[[gnu::always_inline]] inline bool edit_series(const Form& f, const Node& k, const Node* below, Cell* out,
                                               bool* copy) {
  if (below && (below->kind == K_CONST || below->kind == K_WORD)) {
    const Cell* v = term_value(below);
    if (!v) return false;
    *out = *v;
    return true;
  }
  if (below && below->kind == K_CALL && below->expect.is(TYPE_ACTION) && below->expect.w1 == ACT_COPY) {
    const Cell* v = copied_text(f, *below);
    if (!v) return false;
    *out = *v;
    *copy = true;
    return true;
  }
  const Node& t = *k.kid[0];
  const Node& d = t.kind == K_EXPR ? *t.kid[0] : t;
  if (!direct_expr(t) || (d.direct != D_TAIL && d.direct != D_NEXT)) return false;
  // The commonest, of a word holding a string!, read here as direct_value
  // would compute it.
  if (term_alone(t) == &d && d.count == 1 && d.arity == 1 && same_callee(d)) {
    const Node* w = term_alone(*d.kid[0]);
    const Cell* s = w && w->kind == K_WORD ? slot_of(*w, w->cell) : nullptr;
    if (s && s->is(TYPE_STRING) && func::typeset_has(f.typesets[d.typesets], TYPE_STRING)) {
      int64_t total = node_buffer(s->node())->length();
      Cell c = *s;
      if (d.direct == D_TAIL) c.w1 = uint32_t(total);
      else if (int64_t(s->index()) + 1 <= total) c.w1 = uint32_t(s->index() + 1);
      *out = c;
      return true;
    }
  }
  return direct_value(f, t, out);
}

// The buffer of a series that takes plain texts at its tail, of one byte
// a character, or null; *plain: a string!, whose typesets were looked at
// when the form was made (a string! is told by one test of its buffer's
// flags, the commonest).
[[gnu::always_inline]] inline Buffer* edit_text(const Cell& series, bool* plain) {
  TypeId t = series.type();
  if (!is_series_type(t)) return nullptr;
  Buffer* b = node_buffer(series.node());
  if ((b->flags & (BUF_OWNED | BUF_UNIT_MASK)) != 1) return nullptr;
  *plain = t == TYPE_STRING && g_types[TYPE_STRING].actions[ACT_APPEND] == string::detail::append_action;
  return *plain || takes_plain_texts(series) ? b : nullptr;
}

// Edit e's value into *v, its text's room added to *room, when it writes
// it in place into series: never the series itself, its typesets taking
// both (an insert's action string!'s: insert_taken).
[[gnu::always_inline]] inline bool edit_takes(const Form& f, const Node& e, const Cell& series, bool plain, Cell* v,
                                              uint64_t* room, const Cell* known = nullptr) {
  if (!edit_value(f, e, v, known) || (is_series_type(v->type()) && v->node() == series.node()) || !byte_text_room(*v, room))
    return false;
  return (plain && (e.text_edit & TEXT_TYPES)) || (func::typeset_has(f.typesets[e.typesets], series.type()) &&
                                                   func::typeset_has(f.typesets[e.typesets + 1], v->type()));
}

// An insert's action into series is string!'s (an edit's caller asks
// once for all the inserts of a chain).
[[gnu::always_inline]] inline bool insert_taken(const Cell& series) {
  return g_types[series.type()].actions[ACT_INSERT] == string::detail::insert_action;
}

// A text one look-up at a time uses as its key (see made_key_select): the
// edits of a copy write it here instead of into a new text, which nothing
// would hold after the look-up. Kept from one use to the next, never
// seen by Vel code: nothing keeps its cell.
Cell g_key_text{};
StaticRoot g_key_text_root("compiled code: the key text of a look-up", &g_key_text, 1, [] { g_key_text = Cell{}; });

// What copy of the one-byte text src would copy, in g_key_text, with room
// for `room` more bytes (at most MAX_CAPACITY in all); the cell of src's
// type at its head.
may_gc Cell key_text(const Cell& src, uint64_t room) {
  Buffer* sb = node_buffer(src.node());
  uint32_t from = std::min<uint32_t>(uint32_t(std::max<int32_t>(src.index(), 0)), sb->used());
  uint32_t count = sb->used() - from;
  if (!g_key_text.is(TYPE_STRING) || node_buffer(g_key_text.node())->capacity < count + room) {
    Cell s = src;
    RootedCell keep(s);
    g_key_text = series_cell(TYPE_STRING, alloc_series(std::max<uint64_t>(count + room, 64), 1, 0), 0);
    sb = node_buffer(src.node());
  }
  Buffer* b = node_buffer(g_key_text.node());
  b->head = 0;
  const uint8_t* stem = sb->head_ptr() + from;
  // (A key's stem, mostly: a few bytes.)
  if (count <= 16) {
    for (uint32_t i = 0; i < count; i++) b->data()[i] = stem[i];
  } else {
    std::memcpy(b->data(), stem, count);
  }
  b->tail = count;
  Cell r = series_cell(src.type(), g_key_text.node(), 0);
  return r;
}

// Whether key_text would make src's copy with room for `room` more bytes
// without allocating: in the text it reuses, which has the room.
inline bool key_text_fits(const Cell& src, uint64_t room) {
  if (!g_key_text.is(TYPE_STRING)) return false;
  Buffer* sb = node_buffer(src.node());
  uint32_t from = std::min<uint32_t>(uint32_t(std::max<int32_t>(src.index(), 0)), sb->used());
  return node_buffer(g_key_text.node())->capacity >= sb->used() - from + room;
}

// text_edits of n and the edits below it whose values are its series.
[[gnu::noinline]] may_gc bool text_edit_chain(const Form& f, const Node& n, Cell* out, bool* made, bool scratch,
                                             bool grow) {
  constexpr uint32_t FEW = ByteTexts::FEW;
  const Node* edits[FEW];
  uint32_t count = 0;
  const Node* k = &n;
  const Node* below;
  for (;;) {
    edits[count++] = k;
    below = term_alone(*k->kid[0]);
    if (!below || below->kind != K_CALL || !below->text_edit) break;
    if (count == FEW || !same_callee(*below)) return false;
    k = below;
  }
  Cell series;
  bool plain, copy = false;
  Buffer* b;
  if (!edit_series(f, *k, below, &series, &copy) || !(b = edit_text(series, &plain))) return false;
  // append answers the series at its index clamped to the tail it had;
  // insert, taken here at the tail only, the new tail (after an append
  // the index may be short of it: left to the general way). A copy's
  // index is its head, its length what it copies.
  uint32_t length = b->used();
  uint32_t index = string::detail::clamp_index(&series);
  if (copy) length -= index, index = 0;
  bool at_tail = index == length;
  // The values, innermost first, as the edits take them in turn.
  Cell found[FEW];
  uint64_t room = 0;
  bool inserts = false;
  for (uint32_t i = 0; i < count; i++) {
    const Node& e = *edits[count - 1 - i];
    if (!edit_takes(f, e, series, plain, &found[i], &room) || ((e.text_edit & TEXT_INSERT) && !at_tail)) return false;
    at_tail = at_tail && (e.text_edit & TEXT_INSERT);
    inserts = inserts || (e.text_edit & TEXT_INSERT);
  }
  if (uint64_t(length) + room > MAX_CAPACITY || (inserts && !insert_taken(series))) return false;
  if (copy) {
    if (!grow && !(scratch && key_text_fits(series, room))) return false;
    RootedCells keep(found, count);
    series = scratch ? key_text(series, room) : series_copy_room(series, room);
    b = node_buffer(series.node());
  } else if (b->room() < room) {
    if (!grow) return false;
    RootedCell text(series);
    RootedCells keep(found, count);
    b = grow_chars(series.node(), room);
  }
  uint8_t* start = b->tail_ptr();
  uint8_t* dst = start;
  for (uint32_t i = 0; i < count; i++) {
    dst = write_byte_text(dst, found[i]);
    if (edits[count - 1 - i]->text_edit & TEXT_INSERT) index = length + uint32_t(dst - start);
  }
  b->tail += uint32_t(dst - start);
  series.w1 = index;
  *out = series;
  if (made) *made = copy;
  return true;
}

// An insert's answer, its text written at the tail start of b's bytes
// (added of them): before the tail, the text moves to its place at index;
// the position after it.
[[gnu::noinline]] uint32_t inserted(Buffer* b, uint32_t index, uint8_t* start, uint32_t added) {
  std::rotate(b->head_ptr() + index, start, start + added);
  return index + added;
}

// An append to the binary series of an integer it takes as one byte (from
// -128 to 255, as its action takes it), written at its tail; its value the
// binary at its head, as the action answers it. As text_edits_here: only
// where nothing can fail or be told (no object owns the binary, not the
// library's), grow false where nothing may allocate. False, having
// changed nothing, for any other edit or value.
[[gnu::noinline]] may_gc bool byte_edit(const Form& f, const Node& n, Cell series, Cell* out, const Cell* known,
                                        bool grow) {
  if (n.text_edit & (TEXT_INSERT | TEXT_FORMED)) return false;
  Cell v;
  if (!edit_value(f, n, &v, known) || !v.is(TYPE_INTEGER) || v.i2() < -128 || v.i2() > 255 ||
      !func::typeset_has(f.typesets[n.typesets], TYPE_BINARY) ||
      !func::typeset_has(f.typesets[n.typesets + 1], TYPE_INTEGER))
    return false;
  Buffer* b = node_buffer(series.node());
  if ((b->flags & (BUF_OWNED | BUF_LIBRARY | BUF_UNIT_MASK)) != 1 || b->used() >= MAX_CAPACITY) return false;
  if (b->room() < 1) {
    if (!grow) return false;
    RootedCell keep(series);
    b = grow_chars(series.node(), 1);
  }
  *b->tail_ptr() = uint8_t(v.i2());
  b->tail += 1;
  series.w1 = 0;
  *out = series;
  return true;
}

// A chain of text edits (n, and the edits whose values are their series,
// `append append s i " "`, `insert insert tail s i " "`, `append s form
// i`) whose texts go straight at the tail of a one-byte text that takes
// plain texts: each value an integer, a Latin-1 char or a one-byte string,
// formed where it goes (see write_byte_text), an insert's position the
// tail (a single insert's any position of a text not copied here). Its value in *out, the text as the last edit answers it. Only
// where no frame of theirs could be seen (so also in a block's frameless
// prefix, pure_step): every callee below n the one compiled (n's, the
// caller's to check), the block as planned, the series a constant, a
// word's value or tail or next of one, the values read without running
// anything (an edit changes only the text, which no value is), nothing
// traced, and nothing can fail (the text has room below the largest
// buffer). False, having changed nothing, otherwise. known: the word
// after the statement, found no operator by the caller (see term_before).
// (The text and the values stay where they are read: kept only while the
// text grows.) *made (when given): whether the text is a copy made here;
// with scratch, such a copy is made in the text key_text reuses, for a
// look-up that keeps nothing of it. grow: false where nothing may
// allocate (a text without the room, or a copy to make other than in
// key_text's text with the room, is left to the general way).
[[gnu::always_inline]] inline may_gc bool text_edits_here(const Form& f, const Node& n, Cell* out, const Cell* known,
                                                         bool* made, bool scratch, bool grow) {
  if (trace::g_trace.on) return false;
  const Node* below = term_alone(*n.kid[0]);
  if (below && below->kind == K_CALL && below->text_edit) return text_edit_chain(f, n, out, made, scratch, grow);
  // One edit, the commonest, as the chain's.
  Cell series;
  bool plain, copy = false;
  Buffer* b;
  if (!edit_series(f, n, below, &series, &copy)) return false;
  if (series.is(TYPE_BINARY)) return !copy && !made && byte_edit(f, n, series, out, known, grow);
  if (!(b = edit_text(series, &plain))) return false;
  uint32_t length = b->used();
  uint32_t index = series.index() <= 0 ? 0 : std::min(uint32_t(series.index()), length);
  if (copy) length -= index, index = 0;
  Cell v;
  uint64_t room = 0;
  if (!edit_takes(f, n, series, plain, &v, &room, known) ||
      ((n.text_edit & TEXT_INSERT) && (!insert_taken(series) || (copy && index != length))) ||
      uint64_t(length) + room > MAX_CAPACITY)
    return false;
  if (copy) {
    if (!grow && !(scratch && key_text_fits(series, room))) return false;
    RootedCell value(v);
    series = scratch ? key_text(series, room) : series_copy_room(series, room);
    b = node_buffer(series.node());
  } else if (b->room() < room) {
    if (!grow) return false;
    RootedCell text(series), value(v);
    b = grow_chars(series.node(), room);
  }
  uint8_t* start = b->tail_ptr();
  uint32_t added = uint32_t(write_byte_text(start, v) - start);
  b->tail += added;
  if (n.text_edit & TEXT_INSERT) [[unlikely]]
    index = inserted(b, index, start, added);
  series.w1 = index;
  *out = series;
  if (made) *made = copy;
  return true;
}

// lean_call of put whose key is written as text edits of a copy (see
// Node::made_key): the frame as lean_frame makes it. When text_edits makes
// the key, a copy that only this frame holds, and the value is taken
// without running anything (nothing could reach the key before the store),
// a map's new key keeps that text itself instead of a copy of it.
[[gnu::noinline]] may_gc Status made_key_call(Form& f, const Node& n, Code& code) {
  code.pos++;
  *push_slot() = n.expect;
  Cell* base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  bool clean = true;
  VEL_TRY(lean_argument(f, n, 0, code, 0, clean));
  const Node& t = *n.kid[1];
  const Node* e = term_alone(t);
  bool made = false;
  Cell key;
  if (e && code.pos == t.start && still_planned(code, clean) && same_callee(*e) &&
      text_edits(f, *e, &key, nullptr, &made)) {
    *push_slot() = key;
    code.pos = t.end;
    if (!func::typeset_has(f.typesets[n.typesets + 1], key.type())) [[unlikely]]
      return expect_arg(n.expect, n.cell, key, 1);
  } else {
    VEL_TRY(lean_argument(f, n, 1, code, 1, clean));
  }
  const Node& k = *n.kid[2];
  const Cell* v = nullptr;
  // A key at its head only: an insert's leaves text before its index.
  if (made && key.index() == 0 && code.pos == k.start && still_planned(code, clean))
    v = k.kind == K_CONST ? &k.cell : k.kind == K_WORD || k.kind == K_EXPR ? plain_word_value(k) : nullptr;
  if (v) {
    Cell* c = push_slot();
    *c = *v;
    code.pos = k.end;
    if (!func::typeset_has(f.typesets[n.typesets + 2], c->type())) [[unlikely]]
      return expect_arg(n.expect, n.cell, *c, 2);
  } else {
    made = false;
    VEL_TRY(lean_argument(f, n, 2, code, 2, clean));
  }
  if (n.flags & F_REFINEMENTS) push_unused(n);
  if (made && base[0].is(TYPE_MAP) && g_types[TYPE_MAP].actions[ACT_PUT] == map::put_action) {
    VEL_TRY(map::put_made_key(base));
  } else {
    VEL_TRY(lean_enter(n, base));
  }
  end_call(base);
  return Status::OK;
}

// text_edits_here, out of line.
[[gnu::noinline]] may_gc bool text_edits(const Form& f, const Node& n, Cell* out, const Cell* known, bool* made,
                                         bool scratch, bool grow) {
  return text_edits_here(f, n, out, known, made, scratch, grow);
}

// The call of a native, an action or a routine: its frame (lean_frame)
// and the callee's entry, an action's found by its first argument's type.
[[gnu::noinline]] may_gc Status lean_call(Form& f, const Node& n, Code& code) {
  if (n.text_edit && code.pos == n.start) {
    Cell v;
    if (g_edits_declined == &n) {
      g_edits_declined = nullptr;
    } else if (text_edits(f, n, &v)) {
      *push_slot() = v;
      code.pos = n.end;
      return Status::OK;
    }
  }
  if (n.append >= APPEND_FORMED) [[unlikely]]
    return n.append == APPEND_FORMED ? formed_append_call(f, n, code) : joined_append_call(f, n, code);
  if (n.made_key) [[unlikely]]
    return made_key_call(f, n, code);
  Cell* base;
  VEL_TRY(lean_frame(f, n, code, &base));
  VEL_TRY(lean_enter(n, base));
  end_call(base);
  return Status::OK;
}

// A lean call whose own arguments are taken by pass_call: none of
// lean_call's shapes of its own (text edits, append of form's or rejoin's
// value, put of a made key), which it runs.
[[gnu::always_inline]] inline bool out_callee(const Node& n) {
  return n.kind == K_CALL && (n.lean || n.direct == D_CALLED) && !n.text_edit && n.append < APPEND_FORMED &&
         !n.made_key;
}

// A call of a native or an action computed in place on numbers (absolute,
// negative?, the operator kernel's, to integer!), as a pass's statement
// whose values are of other types (see out_rather): the general way's
// frame and callee, which give what computing it in place would give,
// run_call's tries of that left out. Its frame is lean_call's: no
// function, no refinements, blocks or locals of its own.
[[gnu::always_inline]] inline bool out_direct(const Node& n) {
  return n.kind == K_CALL && !n.lean &&
         (n.direct == D_ABSOLUTE || n.direct == D_SIGN_Q || n.direct == D_KERNEL || n.direct == D_TO ||
          n.direct == D_CALLED) &&
         (n.expect.is(TYPE_NATIVE) || n.expect.is(TYPE_ACTION)) && !n.guard && !n.made_key && !n.append &&
         !n.text_edit && !n.locals &&
         !(n.flags & (F_FUNCTION | F_METHOD | F_LOOP | F_REFINEMENTS | F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE));
}

// A loop's argument i that is a constant, a word holding a plain value
// (its count, a function's argument), alone or before the word that ends the statement,
// or a constant before that word (its body block, the next statement's
// word after it): pushed and checked in place where that word holds no
// operator, without the term's run as an expression. False, with nothing
// done, for any other.
[[gnu::always_inline]] inline may_gc bool loop_tail_argument(Form& f, const Node& n, uint32_t i, Code& code,
                                                             bool& clean, Status* s) {
  if (i >= n.count) return false;
  const Node& k = *n.kid[i];
  if (code.pos != k.start || !still_planned(code, clean)) return false;
  if (k.kind == K_CONST) {
    *push_slot() = k.cell;
    code.pos = k.end;
    *s = (n.known >> i) & 1 ? Status::OK : check_argument(f, n, i, n.cell, i);
    return true;
  }
  const Cell* v = quiet_term_value(k);
  if (!v) return false;
  *push_slot() = *v;
  code.pos = k.end;
  *s = check_argument(f, n, i, n.cell, i);
  return true;
}

// The call of out_loop as a statement, its callee found holding:
// run_call's frame and arguments (a literal block before the next
// statement's word taken in place, loop_tail_argument), and its blocks
// run in place by run_loop, without the dispatch down to it and
// run_call's tries.
[[gnu::noinline]] may_gc Status loop_call(Form& f, const Node& n, Code& code) {
  code.pos++;
  Cell* base = open_call(n, n.cell);
  bool clean = true;
  for (uint32_t i = 0; i < n.arity; i++) {
    Status s;
    if (loop_tail_argument(f, n, i, code, clean, &s)) {
      VEL_TRY(s);
      continue;
    }
    VEL_TRY(run_argument(f, n, i, code, i, clean));
  }
  return run_loop(f, n, base);
}

// The call of out_framed: its frame as open_call makes it, its arguments
// as lean_argument takes them and its body entered by close_call (the
// body's form, or the call loop for a body it runs).
[[gnu::noinline]] may_gc Status framed_call(Form& f, const Node& n, Code& code) {
  code.pos++;
  Cell* base = open_call(n, n.cell);
  bool clean = true;
  for (uint32_t i = 0; i < n.arity; i++) VEL_TRY(lean_argument(f, n, i, code, i, clean));
  return close_call(n, base);
}

// lean_call of a call the general way runs from a pass program (see
// out_in_pass), its arguments taken in one loop: a constant, a word
// holding a plain value, and a lean call among them (min a max b c) run
// here in turn, as run_argument runs it (the word after it looked at
// where the block changed under it); any other, or one not as planned,
// as lean_argument takes it. The frames, checks and errors are
// lean_call's.
[[gnu::noinline]] may_gc Status pass_call(Form& f, const Node& n, Code& code) {
  code.pos++;
  *push_slot() = n.expect;
  Cell* base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  bool clean = true;
  for (uint32_t i = 0; i < n.arity; i++) {
    if (i < n.count) [[likely]] {
      const Node& k = *n.kid[i];
      if (code.pos == k.start && still_planned(code, clean)) [[likely]] {
        const Cell* v = nullptr;
        bool known = false;
        if (k.kind == K_CONST) {
          v = &k.cell;
          known = (n.known >> i) & 1;
        } else if (k.kind == K_WORD) {
          v = slot_of(k, k.cell);
          if (v && !plain_word_type(v->type())) v = nullptr;
        } else if (out_callee(k)) {
          const Cell* slot = own_slot(k);
          if (slot && same_cell(*slot, k.expect)) [[likely]] {
            Cell* left = g_stack.top;
            VEL_TRY(pass_call(f, k, code));
            clean = false;
            if (code.pos != k.end) [[unlikely]] {
              VEL_TRY(eval_infix(code, left));
            } else if (code.pos < code.end && !(clean = planned(code))) [[unlikely]] {
              VEL_TRY(eval_infix(code, left));
            }
            VEL_TRY(check_argument(f, n, i, n.cell, i));
            continue;
          }
        }
        if (v) {
          Cell* c = push_slot();
          *c = *v;
          code.pos = k.end;
          if (!known && !func::typeset_has(f.typesets[n.typesets + i], c->type())) [[unlikely]]
            return expect_arg(n.expect, n.cell, *c, i);
          continue;
        }
      }
    }
    VEL_TRY(lean_argument(f, n, i, code, i, clean));
  }
  if (n.flags & F_REFINEMENTS) push_unused(n);
  if (n.lean) [[likely]] {
    VEL_TRY(lean_enter(n, base));
  } else {
    return enter_planned(n, base);
  }
  end_call(base);
  return Status::OK;
}

// The call of try or catch: its frame and arguments as lean_call makes
// them, its block run in place (run_guard).
[[gnu::noinline]] may_gc Status guard_call(Form& f, const Node& n, Code& code) {
  Cell* base;
  VEL_TRY(lean_frame(f, n, code, &base));
  return run_guard(f, n, base);
}

// A call with a guard, from run_call: its value computed in place
// (guard_value), or try's or catch's call by guard_call; false for the
// general way.
[[gnu::noinline]] may_gc bool guard_here(Form& f, const Node& n, Code& code, Status* st) {
  Cell v;
  if (n.guard_quiet && guard_value(f, n, &v)) {
    *push_slot() = v;
    code.pos = n.end;
    *st = Status::OK;
    return true;
  }
  if (!n.expect.is(TYPE_NATIVE) || trace::g_trace.on) return false;
  *st = guard_call(f, n, code);
  return true;
}

// The text of repend's call n (see repend_in_place) in *text, and the
// values of its block, their count: NOT_PLAIN where the call must run.
[[gnu::always_inline]] inline uint32_t repend_values(const Form& f, const Node& n, const Cell** text, Cell* found) {
  if (!routine_body_holds(n)) return NOT_PLAIN;
  const Cell* t = constant_or_word(*n.kid[0]);
  const Cell* block = t ? constant_or_word(*n.kid[1]) : nullptr;
  if (!block || !takes_plain_texts(*t) || !func::typeset_has(f.typesets[n.typesets], t->type()) ||
      !func::typeset_has(f.typesets[n.typesets + 1], block->type()))
    return NOT_PLAIN;
  *text = t;
  return formed_values(*block, *t, found);
}

// A call of the library's repend (APPEND_REPEND) of a constant or a word's
// text and block, whose plain values' texts go straight at the text's tail
// (see write_byte_texts): its value, the text at its head, pushed as the
// call's. Only where the call would change nothing else seen after it: its
// body still the library's, and nothing in it could fail or call out, so
// none of its frames could be seen. False, having done nothing, otherwise.
[[gnu::noinline]] may_gc bool repend_in_place(Form& f, const Node& n, Code& code) {
  if (trace::g_trace.on || code.pos != n.start) return false;
  const Cell* text;
  Cell found[ByteTexts::FEW];
  uint32_t count = repend_values(f, n, &text, found);
  if (count == NOT_PLAIN) return false;
  RootedCell head(*text);
  if (!write_byte_texts(*head, found, count)) return false;
  head->w1 = 0;
  *push_slot() = *head;
  code.pos = n.end;
  return true;
}

// select of a map's key written as text edits of a copy (see
// Node::made_key: `select m append copy "k" i`), computed in place: the
// key's text made in key_text, since nothing keeps the key (select
// answers a value), and looked up where the table needs no rebuild.
// Nothing in it can fail or call out, so no frame is made. False, having
// changed nothing seen, for the general way.
[[gnu::noinline]] may_gc bool made_key_select(Form& f, const Node& n, Code& code) {
  if (trace::g_trace.on || code.pos != n.start) return false;
  const Cell* mv = term_value(term_alone(*n.kid[0]));
  if (!mv || !mv->is(TYPE_MAP) || g_types[TYPE_MAP].actions[ACT_SELECT] != map::select_action ||
      !func::typeset_has(f.typesets[n.typesets], TYPE_MAP))
    return false;
  Cell m = *mv;
  const Node* e = term_alone(*n.kid[1]);
  bool made = false;
  Cell key, v;
  if (!e || e->kind != K_CALL || !same_callee(*e) || !text_edits(f, *e, &key, nullptr, &made, true)) return false;
  // (The shape leaves only a copy's edits: made is always set here.)
  if (!made || !func::typeset_has(f.typesets[n.typesets + 1], key.type()) || !map::select_quiet(m, key, &v))
    return false;
  *push_slot() = v;
  code.pos = n.end;
  return true;
}

// A call whose word holds a function other than the one planned, of as
// many plain arguments (one picked from a table, a callback passed in):
// made as the walker makes it, on the planned argument nodes, each checked
// against that function's own spec, its body through its own form. A
// call site that meets many functions so keeps its form, which misses
// would wear out. Anything else goes to the walker as a miss.
[[gnu::noinline]] may_gc Status rebound_call(Form& f, const Node& n, const Cell* slot, Code& code) {
  if (!slot || !slot->is(TYPE_FUNCTION) || !(n.flags & F_FUNCTION) ||
      (n.flags & (F_LOOP | F_REFINEMENTS | F_CHOICE | F_CONDS | F_BRANCH)) || trace::g_trace.on)
    return miss(f, code, false);
  const Cell fn = *slot;
  // (Built on the function's first call, as the walker builds it.)
  const Cell cache = args_cache(fn);
  if (!(cache.w3 & SHAPE_SIMPLE) || shape_arity(cache.w3) != n.arity) return miss(f, code, false);
  code.pos++;
  push(fn);
  Cell* base = stack_mark(FRAME_FUNCTION | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  (g_stack.frame_top - 1)->func_ctx = func::context_of(fn);
  bool clean = true;
  for (uint32_t i = 0; i < n.arity; i++) {
    const Node* k = i < n.count ? n.kid[i] : nullptr;
    if (k && code.pos == k->start && still_planned(code, clean)) [[likely]] {
      VEL_TRY(run_expr(f, *k, code, clean));
    } else {
      const Cell* c = code_cell(code);
      if (!c) return fail_eval(ErrId::NO_ARG, call_name(n.cell), arg_word(fn, i));
      VEL_TRY(eval_push_at(code, c, false, false));
      clean = false;
    }
    // (The callee's copy on the stack keeps its cache.)
    if (!func::typeset_has(node_buffer(cache.node())->cells()[i], g_stack.top[-1].type())) [[unlikely]]
      return expect_arg(fn, n.cell, g_stack.top[-1], i);
  }
  if (cache.w3 & SHAPE_REFINEMENTS) push_unused_refinements(cache.node(), n.arity);
  push_locals(shape_locals(cache.w3));
  const Cell callee = base[-1];
  VEL_TRY(run_function(callee, base));
  end_call(base);
  return Status::OK;
}

[[gnu::noinline]] may_gc Status run_call(Form& f, const Node& n, Code& code) {
  const Cell* slot = own_slot(n);
  if (!slot || !same_cell(*slot, n.expect)) [[unlikely]]
    return rebound_call(f, n, slot, code);
  // (A call made on its frame in place has nothing to save here: the
  // values it declined, of other types, go to lean_call's frame at once.)
  if (n.lean || n.direct == D_CALLED) [[likely]]
    return lean_call(f, n, code);
  if (n.made_key && made_key_select(f, n, code)) [[unlikely]]
    return Status::OK;
  if (n.guard) [[unlikely]] {
    Status st;
    if (guard_here(f, n, code, &st)) return st;
  }
  if (n.append == APPEND_REPEND && repend_in_place(f, n, code)) [[unlikely]]
    return Status::OK;
  if (n.direct && direct_possible(n) && !trace::g_trace.on) {
    Cell v;
    if (direct_call(f, n, &v)) {
      *push_slot() = v;
      code.pos = n.end;
      return Status::OK;
    }
  }
  if ((n.flags & F_PURE) && !trace::g_trace.on) {
    Status s;
    if (run_pure(f, n, code, &s)) return s;
  }
  code.pos++;
  Cell* base = open_call(n, n.cell);
  bool clean = true;
  for (uint32_t i = 0; i < n.arity; i++) {
    VEL_TRY(run_argument(f, n, i, code, i, clean));
  }
  // A plain call (most are) takes one test to reach its callee.
  if (!(n.flags & (F_LOOP | F_REFINEMENTS | F_CHOICE | F_CONDS | F_BRANCH))) [[likely]]
    return close_call(n, base);
  if (n.flags & F_LOOP) return run_loop(f, n, base);
  if (n.flags & F_REFINEMENTS) push_unused(n);
  if (n.flags & F_CHOICE) return run_choice(f, n, base);
  if ((n.flags & F_CONDS) && same_cell(base[0], f.subs[n.refs - 1].cell)) {
    VEL_TRY(run_conds(f, f.subs[n.refs - 1], base, n.expect.w1 == NAT_ANY));
    end_call(base);
    return Status::OK;
  }
  if (n.flags & F_BRANCH) {
    // either, if, unless: the chosen block runs in place when it is the
    // one compiled; the frame stays the native's.
    bool run;
    uint32_t pick = 0;
    if (n.expect.w1 == NAT_EITHER) {
      if (base[0].is(TYPE_UNSET)) fire(ErrId::NO_RETURN);
      run = true;
      pick = truthy(base[0]) ? 0 : 1;
    } else {
      run = truthy(base[0]) == (n.expect.w1 == NAT_IF);
    }
    const Sub* s = run ? &f.subs[(pick ? n.nrefs : n.refs) - 1] : nullptr;
    if (!run) {
      base[0] = none_cell();
    } else if (same_cell(base[1 + pick], s->cell)) [[likely]] {
      VEL_TRY(run_sub_here(f, *s, true));
    } else {
      return close_call(n, base);
    }
    end_call(base);
    return Status::OK;
  }
  return close_call(n, base);
}

// The value cell of the field of the object in head that a method call's
// path names, kept for the next run while no buffer moves (a freed
// context's node id coming back as another's counts as a move).
[[gnu::noinline]] const Cell* method_slot(const Node& n, const Cell* head, const Cell& word) {
  n.field_moves = 0;
  int32_t i = head && head->is(TYPE_OBJECT) ? field_of(n, *head, word) : -1;
  const Cell* v = i < 0 ? nullptr : context::value_at(head->w1, uint32_t(i));
  if (v && !context::is_stack(head->w1)) {
    n.method_ctx = head->w1;
    n.field_slot = v;
    n.field_moves = g_buffer_moves;
  }
  return v;
}

// A method's body called from a compiled block compiles at its first call
// (see form_soon): an object made from another holds its own copy of each
// function, and each copy may be called a few times only.
[[gnu::always_inline]] inline void method_body_soon(const Cell& fn) {
  const Cell& body = body_cell(fn);
  if (body.is(TYPE_BLOCK) && node_buffer(body.node())->spare == 0) [[unlikely]]
    form_soon(body.node());
}

// A copy's body form kept for a method's call whose planned callee's body
// has none (see Node::copy_form).
[[gnu::noinline]] void note_copy_form(const Node& n, const Cell& fn) {
  if (n.expect.is(TYPE_FUNCTION) && body_cell(n.expect).is(TYPE_BLOCK) && form_now(body_cell(n.expect))) return;
  const Cell& body = body_cell(fn);
  Form* cf = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
  if (!cf) return;
  n.copy_form = cf->id;
  n.copy_serial = cf->serial;
  n.copy_ctx = func::context_of(fn);
}

// A path call's arguments onto its frame at base: its own, the unused
// refinements' cells, and the used ones true with their arguments.
[[gnu::always_inline]] inline may_gc Status path_arguments(Form& f, const Node& n, Code& code, Cell* base) {
  bool clean = true;
  uint32_t i = 0;
  for (; i < n.arity; i++) VEL_TRY(lean_argument(f, n, i, code, i, clean));
  if (n.flags & F_REFINEMENTS) push_unused(n);
  for (uint32_t r = 0; r < n.nrefs; r++) {
    const PathRef& ref = f.refs[n.refs + r];
    base[ref.slot] = logic_cell(true);
    for (uint32_t j = 0; j < ref.nargs; j++, i++) {
      VEL_TRY(lean_argument(f, n, i, code, ref.entry + 1 + j, clean));
      base[ref.slot + 1 + j] = *--g_stack.top;
    }
  }
  return Status::OK;
}

// A method's call whose field holds another copy of the planned function:
// an object made from another holds its own copy of each function, the
// spec shared (so the arity, the refinements and the locals are those
// planned), its body a copy bound to that object. The call runs as the
// planned one's general way does, on the copy's frame, its body through
// the copy's own form (made on the copy's second call, kept on its body).
[[gnu::noinline]] may_gc Status method_copy_call(Form& f, const Node& n, const Cell& fn, Code& code) {
  const Cell* elems = &f.path_cells[n.path];
  code.pos++;
  push(fn);
  Cell* base = stack_mark(FRAME_FUNCTION | FRAME_INTERPRETED, elems[0].w2, elems[0].w1);
  (g_stack.frame_top - 1)->func_ctx = func::context_of(fn);
  VEL_TRY(path_arguments(f, n, code, base));
  push_locals(n.locals);
  method_body_soon(base[-1]);
  // (The copy pushed is on the stack: the callee's cell, which the
  // arguments' runs may have changed or moved, is not read again.)
  const Cell callee = base[-1];
  VEL_TRY(run_function(callee, base));
  end_call(base);
  if (!n.copy_serial) [[unlikely]]
    note_copy_form(n, callee);
  return Status::OK;
}

// A path call's callee found other than the one planned: a method's copy
// of it (see method_copy_call) is called so; anything else goes to the
// walker, counting the miss.
[[gnu::noinline]] may_gc Status callee_miss(Form& f, const Node& n, const Cell* slot, Code& code) {
  bool copy = (n.flags & F_METHOD) && (n.flags & F_FUNCTION) && slot && slot->is(TYPE_FUNCTION) &&
              n.expect.is(TYPE_FUNCTION) && func::spec_node(*slot) == func::spec_node(n.expect);
  if (copy) return method_copy_call(f, n, *slot, code);
  return miss(f, code, false);
}

[[gnu::noinline]] may_gc Status run_path_get(Form& f, const Node& n, Code& code) {
  int32_t i;
  NodeId ctx;
  const Cell* v = path_value(f, n, &ctx, &i);
  // Unset fields and methods: the walker raises or calls.
  if (!v || v->is(TYPE_UNSET) || is_callable(v->type())) [[unlikely]]
    return miss(f, code, false);
  *push_slot() = *v;
  code.pos++;
  return Status::OK;
}

// A path call the operator kernel computes (shift/left: kernel_op) of two
// arguments without effects (constants, words' values, parens of
// operators on them): its value, else false for the call to run (another
// type, a word holding a function), nothing having changed.
[[gnu::noinline]] bool path_kernel(const Form& f, const Node& n, Cell* out) {
  Cell a[2];
  for (uint32_t i = 0; i < 2; i++) {
    const Node& k = *n.kid[i];
    if (k.kind == K_CONST) {
      a[i] = k.cell;
    } else if (k.kind == K_WORD) {
      const Cell* v = slot_of(k, k.cell);
      if (!v) return false;
      a[i] = *v;
    } else if (!(k.flags & F_QUIET) || !pure_expr(f, k, &a[i], 0)) {
      return false;
    }
  }
  return cell_other(n.kernel_op, a[0], a[1], out);
}

}  // namespace

namespace detail {

bool path_kernel_here(const Form& f, const Node& n, Cell* out, bool held) {
  if (trace::g_trace.on) return false;
  if (held) return path_kernel(f, n, out);
  Buffer* pb = node_buffer(n.cell.node());
  uint32_t first = n.cell.index() < 0 ? 0 : uint32_t(n.cell.index());
  const Cell* elems = &f.path_cells[n.path];
  if ((pb->used() >> 4) != first + n.path_len || !same_cells(pb->cells() + first, elems, n.path_len)) return false;
  const Cell* slot = kept_slot(n, elems[0]);
  return slot && same_cell(*slot, n.expect) && path_kernel(f, n, out);
}

}  // namespace detail

namespace {

[[gnu::noinline]] may_gc Status run_path_call(Form& f, const Node& n, Code& code) {
  // The path's elements must be those compiled, and its head the callee.
  Buffer* pb = node_buffer(n.cell.node());
  uint32_t first = n.cell.index() < 0 ? 0 : uint32_t(n.cell.index());
  const Cell* elems = &f.path_cells[n.path];
  if ((pb->used() >> 4) != first + n.path_len || !same_cells(pb->cells() + first, elems, n.path_len))
    return miss(f, code, false);
  const Cell* slot = kept_slot(n, elems[0]);
  if (n.flags & F_METHOD) {
    // The callee is the object's field.
    if (slot && slot->is(TYPE_OBJECT) && slot->w1 == n.method_ctx && n.field_moves == g_buffer_moves) [[likely]]
      slot = n.field_slot;
    else
      slot = method_slot(n, slot, elems[1]);
  }
  if (!slot || !same_cell(*slot, n.expect)) return callee_miss(f, n, slot, code);
  if (n.kernel_op != FOP_NONE && !trace::g_trace.on) {
    Cell v;
    if (path_kernel(f, n, &v)) {
      *push_slot() = v;
      code.pos = n.end;
      return Status::OK;
    }
  }
  if (n.direct == D_SET && !trace::g_trace.on) {
    Cell v;
    if (direct_set(f, n, &v, 0)) {
      *push_slot() = v;
      code.pos = n.end;
      return Status::OK;
    }
  }
  // try/all, catch/name, attempt/safer over a block computed in place;
  // otherwise the call as any other.
  if (n.guard) [[unlikely]] {
    Cell v;
    if (guard_value(f, n, &v)) {
      *push_slot() = v;
      code.pos = n.end;
      return Status::OK;
    }
  }
  code.pos++;
  Cell* base = open_call(n, elems[0]);
  VEL_TRY(path_arguments(f, n, code, base));
  // set with refinements over a value with effects (set/any 'v try b):
  // once the value is in the frame, a word's store as direct_set makes it,
  // without the native (the refinements change nothing for a word).
  static_assert(nat::set::WORD == 0 && nat::set::VALUE == 1);
  if (n.expect.is(TYPE_NATIVE) && n.expect.w1 == NAT_SET && !trace::g_trace.on && set_computed(base, base)) {
    end_call(base);
    return Status::OK;
  }
  if (n.lean) [[likely]] {
    VEL_TRY(lean_enter(n, base));
    end_call(base);
    return Status::OK;
  }
  // (case/all is never lean.)
  if (path_case_of(n)) return run_path_case(f, n, base);
  if ((n.flags & F_METHOD) && n.expect.is(TYPE_FUNCTION)) method_body_soon(n.expect);
  return close_call(n, base);
}


// After an expression: the word that follows ends it unless it has become
// an operator.
inline may_gc Status tail_check(const Node& n, Code& code, Cell* left) {
  if (n.flags & F_TAIL_CHECK) {
    const Cell* v = slot_of(n, n.expect);
    if (!v || v->is(TYPE_OP)) [[unlikely]]
      return eval_infix(code, left);
  }
  return Status::OK;
}

// An operator's right operand, when the code is where it begins and its
// value is one the operator kernel takes without running anything (a
// constant, a word's value, a paren's chain computed in place): true with
// the value in rv. The kernel may still decline the pair; the operand then
// needs no run, and goes straight to the action. (The call loop's chains
// never hold a paren of such a chain: Parens false.)
template <bool Parens>
[[gnu::always_inline]] inline bool kernel_operand(const Form& f, const Node& r, const Code& code, Cell* rv) {
  bool plain = false;
  if (r.kind == K_CONST) {
    plain = kernel_type(r.cell.type());
    *rv = r.cell;
  } else if (r.kind == K_WORD) {
    if (const Cell* s = slot_of(r, r.cell)) {
      plain = kernel_type(s->type());
      *rv = *s;
    }
  } else if (Parens && r.kind == K_PAREN) {
    plain = !trace::g_trace.on && paren_fast(f, r, rv);
  }
  return plain && code.pos == r.start;
}

// An operator op made from the library's modulo (//) at the code, its
// right operand one kernel_operand takes: the kernel's value at left, the
// code moved past the operand, while modulo's body is the library's
// (kernel_body_holds). False, having changed nothing, for anything else.
[[gnu::noinline]] bool infix_kernel_node(const Form& f, const Node& op, Code& code, Cell* left) {
  if (trace::g_trace.on) return false;
  uint32_t fop = kernel_body_holds(*func::more_cell(op.expect, func::MORE_OP_SOURCE));
  if (fop == FOP_NONE) return false;
  const Node& r = *op.kid[0];
  Cell rv, out;
  code.pos++;
  bool plain = kernel_operand<true>(f, r, code, &rv);
  code.pos--;
  if (!plain || !modulo_cells(fop, *left, rv, &out)) return false;
  *left = out;
  code.pos = r.end;
  return true;
}

// An operator made from a function at the code, its left operand at left:
// the walker applies it and the operators after it.
// The library's modulo (//) over numbers is the kernel's first
// (infix_kernel_node); the walker applies the operators after it, or the
// operator itself where the kernel declined.
[[gnu::noinline]] may_gc Status infix_function_call(const Form& f, const Node& op, Code& code, Cell* left) {
  if (func::op_source_type(op.expect) == TYPE_FUNCTION) (void)infix_kernel_node(f, op, code, left);
  g_stack.top = left + 1;
  return eval_infix(code, left);
}

[[gnu::noinline]] may_gc Status run_expr_node(Form& f, const Node& n, Code& code) {
  Cell* left = g_stack.top;
  // One operator whose operands the kernel just declined: the action's
  // call, without asking the kernel again.
  bool refused = false;
  if (n.flags & F_ARITH) {
    Cell acc;
    if (arith_fast(f, n, &acc)) [[likely]] {
      *push_slot() = acc;
      code.pos = n.end;
      return tail_check(n, code, left);
    }
    refused = n.count == 2;
  } else if ((n.flags & F_QUIET) && n.count >= 2 && !trace::g_trace.on) {
    // Operators over calls without effects (call_chain), framelessly.
    Cell v;
    if (pure_expr(f, n, &v, 0)) {
      *push_slot() = v;
      code.pos = n.end;
      return tail_check(n, code, left);
    }
  }
  VEL_TRY(run_node(f, *n.kid[0], code));
  if (n.count == 1) {
    // A term and the word after it, which may have become an operator.
    if (code.pos != n.end || !planned(code)) [[unlikely]]
      return eval_infix(code, left);
    return tail_check(n, code, left);
  }
  bool clean = n.kid[0]->kind == K_CONST;
  for (uint32_t j = 1; j < n.count; j++) {
    const Node& op = *n.kid[j];
    if (code.pos != op.start || !still_planned(code, clean)) [[unlikely]]
      return eval_infix(code, left);
    const Cell* v = own_slot(op);
    if (!v) [[unlikely]]
      return eval_infix(code, left);
    // No longer an operator: the expression ends before the word.
    if (!v->is(TYPE_OP)) [[unlikely]]
      return Status::OK;
    if (!same_cell(*v, op.expect)) [[unlikely]] {
      missed(f);
      return eval_infix(code, left);
    }
    TypeId src = func::op_source_type(op.expect);
    // An operator made from a function: the walker's call of it (but for
    // the library's modulo on numbers, see infix_function_call).
    if (op.refs) [[unlikely]]
      return infix_function_call(f, op, code, left);
    code.pos++;
    const Node& r = *op.kid[0];
    // Numbers on both sides: no call at all.
    Cell rv, out;
    bool declined = kernel_operand<true>(f, r, code, &rv);
    if (declined && !refused && cell_op(op.arity, *left, rv, &out)) {
      *left = out;
      code.pos = r.end;
      continue;
    }
    g_stack.top = left + 1;
    if (code.pos == r.start) {
      VEL_TRY(run_node(f, r, code));
    } else {
      const Cell* c = code_cell(code);
      if (!c) fire(ErrId::NO_ARG);
      VEL_TRY(eval_push_at(code, c, true, false));
    }
    // Operands the kernel declined go straight to the action.
    if (declined) VEL_TRY(infix_call(op.expect, src, op.cell, left));
    else VEL_TRY(infix_apply(op.expect, src, op.cell, left));
    clean = false;
  }
  if (code.pos != n.end || (code.pos < code.end && !still_planned(code, clean))) [[unlikely]]
    return eval_infix(code, left);
  return tail_check(n, code, left);
}

// The value a set-word or set-path takes: its node when the code is where
// the node begins, else the walker from where the code is.
inline may_gc Status run_assigned(Form& f, const Node& n, Code& code) {
  const Node& k = *n.kid[0];
  if (code.pos == k.start) return run_expr(f, k, code);
  const Cell* c = code_cell(code);
  if (!c) fire(ErrId::NEED_VALUE, n.cell);
  return eval_push_at(code, c, false, false);
}

// After a set-word's store: the word that follows ends the expression
// unless it has become an operator.
inline may_gc Status set_word_tail(const Node& n, Code& code, Cell* left) {
  const Cell* v = slot_in(n.tail_values, n.expect);
  if (!v || v->is(TYPE_OP)) [[unlikely]]
    return eval_infix(code, left);
  return Status::OK;
}

// A set-word's store of the value on top, its frame's base at base (the
// set-word's cell): into the slot found when compiled where it still takes
// it, else as the native does; then the frame ends with the value.
// Answers the slot stored into, or null.
[[gnu::always_inline]] inline may_gc Cell* store_set_word(const Node& n, Cell* base) {
  Cell value = *stack_get_top();
  Cell* slot = (n.flags & F_STORE) && !value.is(TYPE_UNSET) ? const_cast<Cell*>(slot_of(n, n.cell)) : nullptr;
  if (slot) [[likely]]
    *slot = value;
  else
    assign_word(*base, value);
  *base = value;
  stack_unwind();
  return slot;
}

[[gnu::noinline]] may_gc Status run_set_word(Form& f, const Node& n, Code& code) {
  if ((n.flags & (F_STORE | F_STORE_OBJECT)) && !(n.count && (lean_term(*n.kid[0]) || called_term(*n.kid[0])))) {
    const Node& k = *n.kid[0];
    Cell v;
    bool got = quick_value(f, k, &v);
    // A call computed in place may allocate: the store is known possible
    // before it, and its cell found after it.
    if (!got && direct_expr(k) && slot_of(n, n.cell) &&
        (!(n.flags & F_STORE_OBJECT) || quiet_object_store(n.cell.w1, n.cell.w3)))
      got = direct_value(f, k, &v);
    Cell* slot = got && !v.is(TYPE_UNSET) ? const_cast<Cell*>(slot_of(n, n.cell)) : nullptr;
    if (slot && (n.flags & F_STORE_OBJECT) && !quiet_object_store(n.cell.w1, n.cell.w3)) slot = nullptr;
    if (slot) [[likely]] {
      *slot = v;
      Cell* left = push_slot();
      *left = v;
      code.pos = k.end;
      // The expression looked at the word after it; the store changed
      // only the set-word's own.
      if ((n.flags & F_TAIL_CHECK) && n.expect.w1 == n.cell.w1 && n.expect.w3 == n.cell.w3) [[unlikely]]
        return set_word_tail(n, code, left);
      return Status::OK;
    }
  }
  code.pos++;
  Cell* base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  push(n.cell);
  VEL_TRY(run_assigned(f, n, code));
  store_set_word(n, base);
  if ((n.flags & F_TAIL_CHECK) && code.pos == n.end) return set_word_tail(n, code, base);
  return Status::OK;
}

[[gnu::noinline]] may_gc Status run_set_path(Form& f, const Node& n, Code& code) {
  code.pos++;
  RootedCell path(n.cell);
  stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, sym_exact(SymId::SET_PATH), 0);
  VEL_TRY(run_assigned(f, n, code));
  Cell value = *stack_get_top();
  set_result(value);
  int32_t i;
  const Cell* o = n.path_len == 2 ? path_object(f, n, &i) : nullptr;
  if (o) {
    Cell w = f.path_cells[n.path + 1];
    w.w1 = o->w1;
    w.w3 = uint32_t(i);
    w.set_type(TYPE_WORD);
    object::set_field(*o, w, i, value);
  } else if ((n.path_len != 2 && !n.nrefs) || trace::g_trace.on || value.is(TYPE_UNSET) || !map_path_store(f, n, value)) {
    VEL_TRY(eval_path(*path, nullptr, true, false, false));
  }
  set_result(value);
  stack_unwind();
  return Status::OK;
}

may_gc Status run_node(Form& f, const Node& n, Code& code) {
  // The commonest kinds by plain branches, which predict better than the
  // one indirect jump of the switch does.
  if (n.kind == K_CALL) {
    // (A call made on its frame in place is lean_call's here too.)
    if (n.lean || n.direct == D_CALLED) [[likely]] {
      const Cell* slot = own_slot(n);
      if (slot && same_cell(*slot, n.expect)) [[likely]]
        return lean_call(f, n, code);
      return miss(f, code, false);
    }
    // continue signals its loop at once; its frame would never be seen.
    if (n.flags & F_CONTINUE) {
      const Cell* slot = own_slot(n);
      if (slot && same_cell(*slot, n.expect) && continue_without_frame()) {
        code.pos++;
        return Status::CONTINUE;
      }
    }
    return run_call(f, n, code);
  }
  if (n.kind == K_SET_WORD) return run_set_word(f, n, code);
  if (n.kind == K_EXPR) return run_expr_node(f, n, code);
  switch (n.kind) {
    case K_CONST:
      *push_slot() = n.cell;
      code.pos++;
      return Status::OK;
    case K_WORD: {
      if (const Cell* slot = slot_of(n, n.cell)) [[likely]] {
        TypeId t = slot->type();
        if (t != TYPE_UNSET && t != TYPE_OP && !is_callable(t)) [[likely]] {
          *push_slot() = *slot;
          code.pos++;
          return Status::OK;
        }
      }
      return miss(f, code, false);
    }
    case K_GET_WORD:
      if (const Cell* slot = slot_of(n, n.cell)) [[likely]]
        *push_slot() = *slot;
      else
        *push_slot() = word::get_any(n.cell);
      code.pos++;
      return Status::OK;
    case K_PAREN:
      code.pos++;
      if (n.refs) [[likely]]
        return run_sub(f, f.subs[n.refs - 1], false);
      return eval_block(n.cell, false);
    case K_CALL:
      return run_call(f, n, code);
    case K_PATH_CALL:
      return run_path_call(f, n, code);
    case K_PATH_GET:
      return run_path_get(f, n, code);
    case K_MAP_GET: {
      Cell v;
      if (!trace::g_trace.on && map_path_read(f, n, &v)) [[likely]] {
        *push_slot() = v;
        code.pos++;
        return Status::OK;
      }
      // As the walker takes it (a term left to it, see K_WALK).
      const Cell* c = code_cell(code);
      if (!c) fire(ErrId::NO_ARG);
      return eval_push_at(code, c, true, false);
    }
    case K_SET_WORD:
      return run_set_word(f, n, code);
    case K_SET_PATH:
      return run_set_path(f, n, code);
    case K_EXPR:
      return run_expr_node(f, n, code);
    case K_WALK: {
      const Cell* c = code_cell(code);
      if (!c) fire(ErrId::NO_ARG);
      // A path through a value (a map's, a block's), as eval_push_at would
      // take it, without its way through the walker's dispatch.
      if (c->is(TYPE_PATH) && !(n.flags & F_INFIX) && !trace::g_trace.on) {
        Cell p = *c;
        code.pos++;
        return eval_path(p, &code, false, false, true);
      }
      return eval_push_at(code, c, !(n.flags & F_INFIX), false);
    }
    case K_OP:
      break;
  }
  fire(ErrId::NOT_DONE);
}

// ---------------------------------------------------------------------------
// Calls as a loop
//
// A function whose body is one expression of calls, parens and operators
// (fib's `either n < 2 [n] [(fib n - 1) + fib n - 2]`) runs here without a
// C++ call per Vel call: each call, block and operator chain in progress
// is a record on an explicit stack, and a callee's body starts in the same
// loop. Each step does what the node runner does at that node, in the same
// order: the same cells and frames on the stacks, the same current code,
// the same checks; the frames are those Stack lists, errors and the
// collector see. A check that fails hands the rest of that node (or of
// its block, or of the chain from the operator reached) to the node
// runner or the walker, as the node runner itself would, and the loop
// goes on with the value.

// Arguments of a call made here, at most.
constexpr uint32_t STEP_ARGS = 4;

// An argument that is tail?, next, pick, find or not computed in place (see direct_read).
inline bool read_argument(const Node& k) {
  if (!direct_expr(k)) return false;
  uint8_t d = (k.kind == K_EXPR ? *k.kid[0] : k).direct;
  return d != D_MAKE && d != D_PUT && d != D_SET && d != D_POKE && !series_edit(d);
}

// A call the loop makes itself: a function given its leading arguments
// only, each a constant, a word, operators on numbers or tail? or pick
// computed in place (the fast ways of run_argument and run_call, which can
// neither fail nor call out).
bool stepped_call(const Node& n) {
  // A function computed in place (D_PICK_BODY, or a guard's value: see
  // guard_here) is run_call's.
  if (n.kind != K_CALL || !(n.flags & F_FUNCTION) || n.direct || n.guard) return false;
  if (n.flags & (F_LOOP | F_REFINEMENTS | F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE)) return false;
  if (n.arity > STEP_ARGS || n.count != n.arity || n.end == NO_END) return false;
  for (uint32_t i = 0; i < n.arity; i++) {
    const Node& k = *n.kid[i];
    // (Operators followed by a word look at it after their value, see
    // the loop's K_CALL.)
    bool fast = k.kind == K_CONST || k.kind == K_WORD ||
                (k.kind == K_EXPR && (k.flags & (F_ARITH | F_PARENS)) == F_ARITH) || read_argument(k);
    if (!fast) return false;
  }
  return true;
}

// A native's or an action's call with an argument the loop runs (`add fib
// n - 1 fib n - 2`): the loop opens its frame and takes its arguments in
// turn, as run_call does, entering the ones it runs itself (see S_ARGS).
bool stepped_native(const Node& n) {
  if (n.kind != K_CALL || (n.flags & F_FUNCTION) || n.direct) return false;
  if (n.flags & (F_LOOP | F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE)) return false;
  if (!n.expect.is(TYPE_NATIVE) && !n.expect.is(TYPE_ACTION)) return false;
  if (n.count != n.arity || n.end == NO_END) return false;
  for (uint32_t i = 0; i < n.arity; i++)
    if (n.kid[i]->stepped) return true;
  return false;
}

// A word of a function's context (its arguments and locals), read from
// the call's cells in place.
inline bool local_word(const Node& w) {
  return w.kind == K_WORD && !w.values && w.cell.w1 && w.cell.i3() >= 0 && context::is_stack(w.cell.w1);
}

// The call of a condition made of one call and nothing after it.
inline const Node& cond_call(const Node& c) { return c.kind == K_EXPR ? *c.kid[0] : c; }

// tail? of such a word, and nothing after it: a condition branch_here
// computes.
bool tail_local_shape(const Node& c) {
  if (c.kind == K_EXPR && (c.count != 1 || (c.flags & F_TAIL_CHECK))) return false;
  const Node& r = cond_call(c);
  return r.kind == K_CALL && r.direct == D_TAIL_Q && r.arity == 1 && r.count == 1 && local_word(*r.kid[0]);
}

// An operator between an argument and an integer constant (n < 2), as
// arith_local computes it.
inline bool local_pair_shape(const Node& c) {
  return c.kind == K_EXPR && (c.flags & (F_ARITH | F_PARENS | F_TAIL_CHECK)) == F_ARITH;
}

// not of such an operator, and nothing after it: a condition branch_here
// computes (`either not n >= 2 [...] [...]`).
bool not_local_shape(const Node& c) {
  if (c.kind == K_EXPR && (c.count != 1 || (c.flags & F_TAIL_CHECK))) return false;
  const Node& r = cond_call(c);
  return r.kind == K_CALL && r.direct == D_NOT && r.arity == 1 && r.count == 1 && local_pair_shape(*r.kid[0]);
}

// A paren holding such an operator alone, and nothing after it: a
// condition branch_here computes (`either (n < 2) [...] [...]`) while the
// paren's block keeps its stamp. The paren's sub, or null.
const Sub* paren_pair_sub(const Form& f, const Node& c) {
  if (c.kind == K_EXPR && (c.count != 1 || (c.flags & F_TAIL_CHECK))) return nullptr;
  const Node& r = cond_call(c);
  if (r.kind != K_PAREN || !r.refs) return nullptr;
  const Sub& s = f.subs[r.refs - 1];
  // (A block of the library's keeps its flag while its stamp holds.)
  if (s.single < 0 || s.library) return nullptr;
  const Node& k = f.nodes[uint32_t(s.single)];
  return local_pair_shape(k) && k.local_pair && k.end == s.len ? &s : nullptr;
}

// A term of a chain the loop takes.
inline bool stepped_term(const Node& k) { return k.kind == K_CONST || k.kind == K_WORD || k.stepped; }

// The call of return of a block of `return value`, value a constant or a
// word of the body's own context; null for any other block.
const Node* return_of(const Form& f, const Sub& s) {
  if (s.single < 0) return nullptr;
  const Node* r = &f.nodes[uint32_t(s.single)];
  if (r->kind == K_EXPR && r->count == 1 && !(r->flags & F_TAIL_CHECK)) r = r->kid[0];
  if (r->kind != K_CALL || r->end != s.len || !r->expect.is(TYPE_NATIVE) || r->expect.w1 != NAT_RETURN ||
      r->arity != 1 || r->count != 1 || (r->flags & (F_FUNCTION | F_REFINEMENTS)))
    return nullptr;
  const Node& v = *r->kid[0];
  return v.kind == K_CONST || local_word(v) ? r : nullptr;
}

// `if cond [return value]` or `unless ...`, cond one branch_here computes
// (see return_here).
bool returns_at_once(const Form& f, const Node& k) {
  if (k.kind != K_CALL || !(k.flags & F_BRANCH) || !k.branch_here || k.arity != 2 || !k.refs) return false;
  if (k.expect.w1 != NAT_IF && k.expect.w1 != NAT_UNLESS) return false;
  return return_of(f, f.subs[k.refs - 1]) != nullptr;
}

// A first statement's if or unless k on an argument compared with an
// integer whose typeset takes the comparison's logic value: the integers
// of that argument for which its block is run, one range kept in k
// (taken_lo, taken_span), or false when they are none or not one range (an
// if on <>, an unless on =).
bool taken_range(const Form& f, Node& k) {
  const Node& c = *k.kid[0];
  if (k.branch_here != BRANCH_ARITH || !c.local_pair || !func::typeset_has(f.typesets[k.typesets], TYPE_LOGIC))
    return false;
  const int64_t x = c.pair_k;
  int64_t lo = INT32_MIN;
  int64_t hi = INT32_MAX;
  // The values for which the comparison is true, then false.
  uint32_t fop = c.pair_fop;
  if (k.expect.w1 == NAT_UNLESS) {
    switch (fop) {
      case FOP_EQ: fop = FOP_NE; break;
      case FOP_NE: fop = FOP_EQ; break;
      case FOP_LT: fop = FOP_GE; break;
      case FOP_GE: fop = FOP_LT; break;
      case FOP_GT: fop = FOP_LE; break;
      case FOP_LE: fop = FOP_GT; break;
      default: return false;
    }
  }
  switch (fop) {
    case FOP_EQ: lo = hi = x; break;
    case FOP_LT: hi = x - 1; break;
    case FOP_LE: hi = x; break;
    case FOP_GT: lo = x + 1; break;
    case FOP_GE: lo = x; break;
    default: return false;
  }
  if (lo > hi) return false;
  k.taken_lo = int32_t(lo);
  k.taken_span = uint32_t(hi - lo);
  return true;
}

}  // namespace

namespace detail {

// select of a map's key written as text edits of a copy (Node::made_key)
// of the map m, as made_key_select computes it, but only where nothing
// allocates (key_text's text has the room): a program's step or a
// frameless run may take it (the call is F_QUIET over a map without
// effects). False, having changed nothing seen, for the general way.
bool made_key_read(const Form& f, const Node& n, const Cell& m, Cell* out) {
  if (trace::g_trace.on || !m.is(TYPE_MAP) || g_types[TYPE_MAP].actions[ACT_SELECT] != map::select_action ||
      !func::typeset_has(f.typesets[n.typesets], TYPE_MAP))
    return false;
  const Node* e = term_alone(*n.kid[1]);
  bool made = false;
  Cell key;
  if (!e || e->kind != K_CALL || !same_callee(*e) || !text_edits_here(f, *e, &key, nullptr, &made, true, false) ||
      !made || !func::typeset_has(f.typesets[n.typesets + 1], key.type()))
    return false;
  return map::select_quiet(m, key, out);
}

// A pass program's statement of put whose key is written as text edits of
// a copy (Node::made_key: `put m append copy "k" i v`), run as
// made_key_call runs it where nothing in it could fail or call out: the
// callee the one compiled, the map a word's map! whose put is the map's,
// the value a constant or a word's plain value, put's typesets taking all
// three. The frame and cells the general way has are made (the current
// code at the statement of the body block, whose library flag the frame
// takes), the key made and the pair stored (map::put_made_key); the value
// is put's. Making the key and the pair allocates: the caller finds its
// cells again after it. False, having stored nothing, for the general way.
may_gc bool put_in_pass(const Form& f, const Node& n, const Cell& body, Cell* out) {
  if (trace::g_trace.on || n.kind != K_CALL || !n.made_key || n.direct == D_SELECT) return false;
  const Cell* callee = own_slot(n);
  if (!callee || !same_cell(*callee, n.expect) || g_types[TYPE_MAP].actions[ACT_PUT] != map::put_action) return false;
  const Cell* ts = &f.typesets[n.typesets];
  const Cell* m = term_value(term_alone(*n.kid[0]));
  if (!m || !m->is(TYPE_MAP) || !func::typeset_has(ts[0], TYPE_MAP)) return false;
  const Node& k = *n.kid[2];
  const Cell* v = k.kind == K_CONST ? &k.cell : plain_word_value(k);
  if (!v || !func::typeset_has(ts[2], v->type())) return false;
  const Node* e = term_alone(*n.kid[1]);
  if (!e || e->kind != K_CALL || !same_callee(*e)) return false;
  Cell saved_code;
  bool track = !(node_buffer(body.node())->flags & BUF_LIBRARY);
  LibraryCodeScope library(!track);
  enter_code(&saved_code, track, body.header, body.node(), n.start);
  Cell* top = g_stack.top;
  *push_slot() = n.expect;
  Cell* base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  *push_slot() = *m;
  bool made = false;
  Cell key;
  uint64_t moves = g_buffer_moves;
  // (The map is in the frame now; v is found again where the key's making
  // moved buffers.)
  if (!text_edits(f, *e, &key, nullptr, &made) || !made || key.index() != 0 ||
      !func::typeset_has(ts[1], key.type())) {
    // Nothing stored: a copy made is no one's.
    stack_unwind();
    g_stack.top = top;
    std::memcpy(&g_current_code, &saved_code, sizeof(Cell));
    return false;
  }
  *push_slot() = key;
  // (A word's value, which nothing changed.)
  *push_slot() = moves == g_buffer_moves || k.kind == K_CONST ? *v : *plain_word_value(k);
  // put's one refinement (/case) unused: its cell as push_unused writes it.
  if (n.flags & F_REFINEMENTS) {
    if (n.unused == 1 && g_stack.top < g_stack.end) *g_stack.top++ = n.unused_logic & 1 ? logic_cell(false) : none_cell();
    else push_unused(n);
  }
  static_cast<void>(map::put_made_key(base));  // (OK, or it raises)
  *out = *base;
  stack_unwind();
  g_stack.top = top;
  std::memcpy(&g_current_code, &saved_code, sizeof(Cell));
  return true;
}

// edit_in_pass of n, a call of append of rejoin's value or of repend.
[[gnu::noinline]] bool call_in_pass(const Form& f, const Node& n, Cell* out) {
  if (trace::g_trace.on) return false;
  if (n.append == APPEND_JOINED) {
    // append's value: the text at its index clamped to the tail it had.
    const Cell* text = constant_or_word(*n.kid[0]);
    if (!text || !is_any_string(text->type()) || !func::typeset_has(f.typesets[n.typesets], text->type()))
      return false;
    const Node* r = term_alone(*n.kid[1]);
    Cell s = *text;
    uint32_t before = string::detail::clamp_index(&s);
    if (!r || !joined_into(f, n, *r, s, false)) return false;
    s.w1 = before;
    *out = s;
    return true;
  }
  // repend's: the text at its head.
  const Cell* text;
  Cell found[ByteTexts::FEW];
  uint32_t count = repend_values(f, n, &text, found);
  if (count == NOT_PLAIN) return false;
  Cell head = *text;
  if (!write_byte_texts(head, found, count, false)) return false;
  head.w1 = 0;
  *out = head;
  return true;
}

// A pass program's statement k of text edits, append of rejoin's value or
// repend (Q_EDIT, see edit_shape): written as the frameless prefix, the
// append or repend call writes it, but into a text with the room (nothing
// may allocate under a program, whose steps keep cells found before); or
// of remove, take or clear, computed in place (direct_edit). False, having
// changed nothing, where the general way must run it.
bool edit_in_pass(const Form& f, const Node& k, Cell* out) {
  const Node* t = k.kind == K_EXPR ? term_alone(k) : &k;
  if (!t || !same_callee(*t)) return false;
  if (t->text_edit) [[likely]]
    return text_edits_here(f, *t, out, k.kind == K_EXPR ? &k.expect : nullptr, nullptr, false, false);
  if (series_edit(t->direct)) return !trace::g_trace.on && direct_possible(*t) && direct_edit(f, *t, out);
  return call_in_pass(f, *t, out);
}

// Whether the statement k, a text edit of one call's value other than
// form's (append out to char! c + 1), or of operators over a call, is
// one edit_in_pass declines at every run: only constants, words, form's
// calls and values without effects (see edit_arith) are written in
// place.
bool edit_declines(const Node& k) {
  const Node* v = edit_computed(k);
  if (v) return !(v->flags & F_QUIET);
  // An append of rejoin's value over a block of more than constants and
  // words holding plain values, as they are now (append out rejoin [mold
  // k ": " f v]): rejoin's call is the general way's.
  const Node* t = k.kind == K_EXPR && k.count == 1 ? k.kid[0] : &k;
  if (t->kind != K_CALL || t->append != APPEND_JOINED || t->count < 2) return false;
  const Node* r = term_alone(*t->kid[1]);
  const Cell* block = r && r->count == 1 ? constant_or_word(*r->kid[0]) : nullptr;
  Cell found[ByteTexts::FEW];
  return block && formed_values(*block, none_cell(), found) == NOT_PLAIN;
}

// The value argument of the statement k, a text edit of one call's value
// or of operators over a call, which pure_expr computes at best; null for
// any other statement.
const Node* edit_computed(const Node& k) {
  const Node* t = k.kind == K_EXPR && k.count == 1 ? k.kid[0] : &k;
  if (t->kind != K_CALL || !t->text_edit || (t->text_edit & TEXT_FORMED) || t->count < 2) return nullptr;
  const Node* below = t->kid[0];
  if (below->kind == K_EXPR && below->count == 1) below = below->kid[0];
  if (below->kind == K_CALL && below->text_edit) return nullptr;
  const Node* v = t->kid[1];
  if (v->kind == K_EXPR && v->count == 1 && !(v->flags & F_ARITH)) v = v->kid[0];
  return v->kind == K_CALL || v->kind == K_PATH_CALL || (v->kind == K_EXPR && !(v->flags & F_ARITH)) ? v : nullptr;
}

// A pass program's statement k storing a new text into a word, `w: form
// v` of a constant or a word holding an integer, a Latin-1 char or a
// one-byte string (or of operators between such words and constants, as
// edit_arith computes them), or `w: copy t` of a text copied_text takes: the text
// made as form or copy makes it and stored as the set-word stores it, in
// *out. Only where nothing in it could fail, call out or be seen: the
// callees as compiled, their typesets taking the values, the word a plain
// one (no object's field) bound to a context that takes the store, which
// replaces no function or operator (a callee the program checked before
// the passes stays), nothing traced. Making the text allocates: the
// caller finds its places again where buffers moved. False, having done
// nothing, otherwise.
// A call of form or copy as made_in_pass makes its text.
bool made_call(const Node& t) {
  const Node* n = &t;
  if (n->kind == K_EXPR && n->count == 1 && (n->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) n = n->kid[0];
  return n->kind == K_CALL && n->lean && n->count == 1 && n->arity == 1 && n->expect.is(TYPE_ACTION) &&
         (n->expect.w1 == ACT_FORM || n->expect.w1 == ACT_COPY);
}

// An argument that is a literal block, alone or before the word that ends
// its expression (see literal_block_arg), of a few cells each a value of
// its own when the program is laid out (a word holding a plain value, or
// a value evaluating to itself; for rejoin, texts: see plain_values): one
// that would decline at every pass is the general way's at once.
static bool literal_block_shape(const Node& a, bool texts) {
  const Node* t = &a;
  if (t->kind == K_EXPR && t->count == 1 && (t->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) t = t->kid[0];
  if (t->kind != K_CONST || !t->cell.is(TYPE_BLOCK)) return false;
  const Cell& blk = t->cell;
  Buffer* b = node_buffer(blk.node());
  const uint32_t len = b->used() >> 4;
  const uint32_t head = blk.index() < 0 ? 0 : std::min(uint32_t(blk.index()), len);
  if (len - head > ByteTexts::FEW) return false;
  for (uint32_t i = head; i < len; i++) {
    const Cell& c = b->cells()[i];
    if (texts) {
      if (!plain_value(c.type()) && !plain_word_value(c)) return false;
    } else if (c.is(TYPE_WORD)) {
      const Cell* v = word_slot(c);
      if (!v || !plain_word_type(v->type())) return false;
    } else if (!evaluates_to_itself(c.type())) {
      return false;
    }
  }
  return true;
}

// That block, the word after it still no operator; null otherwise.
[[gnu::always_inline]] inline const Cell* literal_block_arg(const Node& a) {
  const Node* t = term_alone(a);
  return t && t->kind == K_CONST ? &t->cell : nullptr;
}

// A call of reduce of a literal block (w: reduce [a b 1]), whose block
// made_in_pass makes where each of its cells is its own value.
static bool reduced_call(const Node& t) {
  const Node* n = &t;
  if (n->kind == K_EXPR && n->count == 1 && (n->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) n = n->kid[0];
  return n->kind == K_CALL && n->lean && n->count == 1 && n->arity == 1 && n->expect.is(TYPE_NATIVE) &&
         n->expect.w1 == NAT_REDUCE && literal_block_shape(*n->kid[0], false);
}

// The library's rejoin, the function fn: its body `fast block :joined`
// with fast the rejoin routine and joined holding a value (the block is
// reduced), as the library makes it. Read at each use: a body changed or
// a word rebound is seen at once.
static bool library_rejoin(const Cell& fn) {
  if (!fn.is(TYPE_FUNCTION) || (fn.header & func::FN_TRACE)) return false;
  const Cell& body = *func::more_cell(fn, func::MORE_BODY);
  if (!body.is(TYPE_BLOCK) || body.index() != 0) return false;
  Buffer* b = node_buffer(body.node());
  if ((b->used() >> 4) != 3) return false;
  const Cell* c = b->cells();
  if (!c[0].is(TYPE_WORD) || !c[1].is(TYPE_WORD) || c[1].w1 != func::context_of(fn) || c[1].i3() != 0 ||
      !c[2].is(TYPE_GET_WORD))
    return false;
  static const uint32_t rejoin_code = func::routine_find(rtn::rejoin::NAME);
  const Cell* fast = word_slot(c[0]);
  if (!fast || !fast->is(TYPE_ROUTINE) || !func::more_cell(*fast, func::MORE_CODE)->is(TYPE_INTEGER) ||
      uint32_t(func::more_cell(*fast, func::MORE_CODE)->i2()) != rejoin_code)
    return false;
  const Cell* joined = word_slot(c[2]);
  return joined && !joined->is(TYPE_NONE) && !joined->is(TYPE_UNSET);
}

// A call of the library's rejoin of a literal block (w: rejoin [a " " b]),
// whose string made_in_pass makes where it joins a few plain texts.
static bool joined_call(const Node& t) {
  const Node* n = &t;
  if (n->kind == K_EXPR && n->count == 1 && (n->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) n = n->kid[0];
  return n->kind == K_CALL && n->count == 1 && n->arity == 1 && n->locals == 0 &&
         !(n->flags & F_REFINEMENTS) && literal_block_shape(*n->kid[0], true) && library_rejoin(n->expect);
}

// A call of make of a datatype and a size (w: make block! n), whose empty
// block made_in_pass makes where the datatype is block! (as it is when the
// program is laid out) and the size an integer.
static bool sized_call(const Node& t) {
  const Node* n = &t;
  if (n->kind == K_EXPR && n->count == 1 && (n->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) n = n->kid[0];
  if (n->kind != K_CALL || n->count != 2 || n->arity != 2 || n->locals || (n->flags & F_REFINEMENTS) ||
      !n->expect.is(TYPE_ACTION) || n->expect.w1 != ACT_MAKE)
    return false;
  const Node* d = n->kid[0];
  if (d->kind == K_EXPR && d->count == 1 && (d->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) d = d->kid[0];
  const Cell* v = d->kind == K_CONST ? &d->cell : d->kind == K_WORD ? slot_of(*d, d->cell) : nullptr;
  return v && v->is(TYPE_DATATYPE) && v->w1 == TYPE_BLOCK;
}

bool made_shape(const Node& k) {
  return k.kind == K_SET_WORD && (k.flags & (F_STORE | F_STORE_OBJECT)) == F_STORE &&
         (made_call(*k.kid[0]) || reduced_call(*k.kid[0]) || joined_call(*k.kid[0]) || sized_call(*k.kid[0]));
}

namespace {

// The block reduce's call n (see reduced_call) makes, made in *made where
// every cell of its block is a value of its own (a word holding a plain
// value that is no operator, or a value evaluating to itself), so that
// nothing in the reduction could fail or call out, and no more than a few;
// false, having made nothing, otherwise. The cells are read as the native
// reads them, at each run. It allocates.
may_gc bool made_block(const Form& f, const Node& n, Cell* made) {
  constexpr uint32_t FEW = 16;
  const Cell* arg = literal_block_arg(*n.kid[0]);
  if (!arg || !same_callee(n) || !func::typeset_has(f.typesets[n.typesets], TYPE_BLOCK)) return false;
  const Cell& blk = *arg;
  Buffer* b = node_buffer(blk.node());
  const uint32_t len = b->used() >> 4;
  const uint32_t head = blk.index() < 0 ? 0 : std::min(uint32_t(blk.index()), len);
  if (len - head > FEW) return false;
  Cell values[FEW];
  const Cell* c = b->cells() + head;
  for (uint32_t i = 0; i < len - head; i++) {
    const Cell* v = &c[i];
    if (v->is(TYPE_WORD)) {
      v = word_slot(*v);
      if (!v || !plain_word_type(v->type())) return false;
    } else if (!evaluates_to_itself(v->type())) {
      return false;
    }
    values[i] = *v;
    values[i].clear_new_line();
  }
  // (The values stay where the words and the block hold them while the
  // block is made.)
  *made = block::make_at(len - head);
  Buffer* r = node_buffer(made->node());
  std::copy(values, values + (len - head), r->cell_tail());
  r->tail += (len - head) * sizeof(Cell);
  return true;
}

// The block make's call n (see sized_call) makes, made in *made where its
// datatype is block! and its size an integer from 0 to MADE_ROOM, as
// block's make makes it: nothing in the call could fail, call out or be
// seen; false, having made nothing, otherwise. It allocates.
may_gc bool made_sized(const Form& f, const Node& n, Cell* made) {
  constexpr int32_t MADE_ROOM = 1 << 16;
  const Cell* d = term_value(term_alone(*n.kid[0]));
  const Cell* size = term_value(term_alone(*n.kid[1]));
  if (!d || !size || !d->is(TYPE_DATATYPE) || d->w1 != TYPE_BLOCK || !size->is(TYPE_INTEGER) || size->i2() < 0 ||
      size->i2() > MADE_ROOM || !same_callee(n) || !func::typeset_has(f.typesets[n.typesets], TYPE_DATATYPE) ||
      !func::typeset_has(f.typesets[n.typesets + 1], TYPE_INTEGER))
    return false;
  *made = block::make_at(size->i2());
  return true;
}

// The string rejoin's call n (see joined_call) makes, made in *made where
// the block's values (plain ones and words holding them, as the routine
// reads them) are a few integers, Latin-1 chars and one-byte strings, the
// first no other series, joined into one string made to their length as
// the routine makes it (join_bytes): nothing in the call could fail, call
// out or be seen; false, having made nothing, otherwise. It allocates.
may_gc bool made_joined(const Form& f, const Node& n, Cell* made) {
  const Cell* arg = literal_block_arg(*n.kid[0]);
  if (!arg || !same_callee(n) || !func::typeset_has(f.typesets[n.typesets], TYPE_BLOCK) || !library_rejoin(n.expect))
    return false;
  const Cell& blk = *arg;
  Cell found[ByteTexts::FEW];
  uint32_t count = plain_values(blk, blk, found);
  ByteTexts texts;
  if (count == NOT_PLAIN || count == 0 || !texts.measure(found, count)) return false;
  // (The strings stay where the words and the block hold them while the
  // string is made.)
  string::make_at(made, uint32_t(texts.length));
  texts.write(made->node(), found, count);
  return true;
}

// The text form's or copy's call n (see made_call) makes, made in *made
// where nothing in it could fail or call out; false, having made nothing,
// otherwise. It allocates.
may_gc bool made_text(const Form& f, const Node& n, Cell* made) {
  if (n.expect.w1 == ACT_FORM) {
    if (!same_callee(n)) return false;
    const Cell* v = term_value(term_alone(*n.kid[0]));
    // Or operators between words and constants, computed without effects
    // (form cents % 100).
    Cell computed;
    if (!v && edit_arith(f, *n.kid[0], &computed, nullptr)) v = &computed;
    uint64_t room = 0;
    if (!v || !func::typeset_has(f.typesets[n.typesets], v->type()) || !byte_text_room(*v, &room) ||
        room > MAX_CAPACITY)
      return false;
    Cell value = *v;
    RootedCell keep(value);
    *made = series_cell(TYPE_STRING, make_string(uint32_t(room)), 0);
    Buffer* b = node_buffer(made->node());
    b->tail += uint32_t(write_byte_text(b->tail_ptr(), value) - b->tail_ptr());
    return true;
  }
  const Cell* t = copied_text(f, n);
  if (!t) return false;
  *made = series_copy_room(*t, 0);
  return true;
}

}  // namespace

may_gc bool made_in_pass(const Form& f, const Node& k, Cell* out) {
  if (trace::g_trace.on) return false;
  const Node* n = term_alone(*k.kid[0]);
  if (!n) return false;
  const Cell* old = slot_of(k, k.cell);
  Cell made;
  if (!old || replaces_check(*old) ||
      !(n->expect.is(TYPE_NATIVE)     ? made_block(f, *n, &made)
        : n->expect.is(TYPE_FUNCTION) ? made_joined(f, *n, &made)
        : n->expect.w1 == ACT_MAKE    ? made_sized(f, *n, &made)
                                      : made_text(f, *n, &made)))
    return false;
  // (The word's cell, found again: making the text may have moved it.)
  *const_cast<Cell*>(slot_of(k, k.cell)) = made;
  *out = made;
  return true;
}

// A pass program's statement k of append, its refinements unused, of a
// constant or a word's plain value that is no block, or of a text a call
// of form or copy makes (see made_text), into a word's block! that no
// object owns, was never evaluated (no code the loop runs) and has the
// room for the cell: appended as append_here appends it, the block at its
// head in *out. Nothing in it could fail, call out or be seen: the callees
// as compiled, their typesets taking the values, nothing traced. A text
// made allocates: the caller finds its places again where buffers moved.
// False, having changed nothing seen, otherwise.
// (A word holding another series when the program is laid out, a string
// appended to, is left to the general way at once: it would decline at
// every pass.)
bool append_shape(const Node& k) {
  const Node* n = &k;
  if (n->kind == K_EXPR && n->count == 1 && (n->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) n = n->kid[0];
  if (n->kind != K_CALL || (n->append != APPEND_PLAIN && n->append != APPEND_FORMED) || n->count != 2) return false;
  const Node* a = n->kid[0];
  if (a->kind == K_EXPR && a->count == 1) a = a->kid[0];
  const Cell* series = a->kind == K_WORD ? slot_of(*a, a->cell) : nullptr;
  return !series || series->is(TYPE_BLOCK);
}

bool append_value_taken(const Node& k) {
  const Node* n = &k;
  if (n->kind == K_EXPR && n->count == 1) n = n->kid[0];
  if (n->kind != K_CALL || n->count != 2) return false;
  const Node& a = *n->kid[1];
  if (made_call(a)) return true;
  const Node* t = term_alone(a);
  return t && (t->kind == K_CONST || t->kind == K_WORD || t->kind == K_EXPR);
}

namespace {

// The cell v appended at the tail of the block node, which has the room,
// as append_here appends it; the block s at its head in *out.
inline void append_cell(NodeId node, const Cell& s, const Cell& v, Cell* out) {
  Buffer* b = node_buffer(node);
  // The stamp moves before and after the edit, as for the action.
  series_changed(node);
  *b->cell_tail() = v;
  b->tail += sizeof(Cell);
  series_changed(node);
  Cell r = s;
  r.w1 = 0;
  *out = r;
}

// appended_in_pass of the text the call a makes (append b form i): the
// block (the word's value, the series argument sn) and its room found
// again after the making, which may move them.
[[gnu::noinline]] may_gc bool append_made(const Form& f, const Node& n, const Node& sn, const Node& a, NodeId node,
                                          Cell* out) {
  const Node* m = term_alone(a);
  Cell made;
  if (!m || !func::typeset_has(f.typesets[n.typesets + 1], TYPE_STRING) || !made_text(f, *m, &made)) return false;
  const Cell* s = term_value(term_alone(sn));
  if (!s || !s->is(TYPE_BLOCK) || s->node() != node || node_buffer(node)->room() < sizeof(Cell)) return false;
  append_cell(node, *s, made, out);
  return true;
}

}  // namespace

may_gc bool appended_in_pass(const Form& f, const Node& k, Cell* out) {
  if (trace::g_trace.on) return false;
  const Node* n = term_alone(k);
  if (!n || !same_callee(*n)) return false;
  const Node& sn = *n->kid[0];
  const Cell* s = term_value(term_alone(sn));
  if (!s || !s->is(TYPE_BLOCK) || !func::typeset_has(f.typesets[n->typesets], TYPE_BLOCK)) return false;
  NodeId node = s->node();
  Buffer* b = node_buffer(node);
  if ((b->flags & BUF_OWNED) || b->spare || b->room() < sizeof(Cell)) return false;
  const Node& a = *n->kid[1];
  if (made_call(a)) return append_made(f, *n, sn, a, node, out);
  // (A value a word follows is an expression the word may continue.)
  const Node* t = term_alone(a);
  const Cell* v = !t ? nullptr : t->kind == K_CONST ? &t->cell : plain_word_value(*t);
  if (!v || is_any_block(v->type()) || !func::typeset_has(f.typesets[n->typesets + 1], v->type())) return false;
  append_cell(node, *s, *v, out);
  return true;
}

// appended_here into a binary: an integer it takes as one byte written
// at its tail as byte_edit writes it (append b (shift x 4) and 255), with
// the room; the binary at its head in *out.
bool byte_appended_here(const Form& f, const Node& n, Cell s, const Cell& v, Cell* out) {
  Buffer* b = node_buffer(s.node());
  if (!v.is(TYPE_INTEGER) || v.i2() < -128 || v.i2() > 255 || (b->flags & (BUF_OWNED | BUF_LIBRARY | BUF_UNIT_MASK)) != 1 ||
      b->room() < 1 || !func::typeset_has(f.typesets[n.typesets], TYPE_BINARY) ||
      !func::typeset_has(f.typesets[n.typesets + 1], TYPE_INTEGER))
    return false;
  *b->tail_ptr() = uint8_t(v.i2());
  b->tail += 1;
  s.w1 = 0;
  *out = s;
  return true;
}

// appended_here into a text (append s pick t i, append s x + 1): a value
// byte_text_room takes (an integer, a Latin-1 char, a one-byte string
// other than the text itself) written at the tail of a one-byte text no
// object owns that has the room, as text_edits_here writes an edit's;
// the text at its index clamped to its length in *out. Nothing allocates.
[[gnu::noinline]] bool text_appended_here(const Form& f, const Node& n, const Cell& s, const Cell& v, Cell* out) {
  if (s.is(TYPE_BINARY)) return byte_appended_here(f, n, s, v, out);
  bool plain;
  Buffer* b = edit_text(s, &plain);
  uint64_t room = 0;
  if (!b || !byte_text_room(v, &room) || (is_series_type(v.type()) && v.node() == s.node()) || b->room() < room)
    return false;
  if (!func::typeset_has(f.typesets[n.typesets], s.type()) || !func::typeset_has(f.typesets[n.typesets + 1], v.type()))
    return false;
  uint32_t length = b->used();
  uint32_t index = s.index() <= 0 ? 0 : std::min(uint32_t(s.index()), length);
  uint8_t* start = b->tail_ptr();
  b->tail += uint32_t(write_byte_text(start, v) - start);
  Cell r = s;
  r.w1 = index;
  *out = r;
  return true;
}

// The append statement k, a Q_CALL_ARGS's, on the arguments' values a its
// steps computed (append b pick s i, append b x + y), as appended_in_pass
// makes it: a plain value (no block, function or unset) into a block no
// object owns, never evaluated, with the room. False, having changed
// nothing, where the call must be made.
bool appended_here(const Form& f, const Node& k, const Cell* a, Cell* out) {
  if (trace::g_trace.on) return false;
  const Node* n = term_alone(k);
  if (!n || !same_callee(*n) || (k.kind == K_EXPR && !no_operator_after(k))) return false;
  const Cell& s = a[0];
  const Cell& v = a[1];
  if (!s.is(TYPE_BLOCK)) return text_appended_here(f, *n, s, v, out);
  if (!func::typeset_has(f.typesets[n->typesets], TYPE_BLOCK)) return false;
  NodeId node = s.node();
  Buffer* b = node_buffer(node);
  if ((b->flags & BUF_OWNED) || b->spare || b->room() < sizeof(Cell)) return false;
  if (!plain_word_type(v.type()) || is_any_block(v.type()) || !func::typeset_has(f.typesets[n->typesets + 1], v.type()))
    return false;
  append_cell(node, s, v, out);
  return true;
}

bool append_here_shape(const Node& k) {
  if (k.kind == K_SET_WORD) return false;
  const Node* n = &k;
  if (n->kind == K_EXPR && n->count == 1 && (n->flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK) n = n->kid[0];
  if (n->kind != K_CALL || n->append != APPEND_PLAIN || n->count != 2 || n->arity != 2) return false;
  // (Not where the word holds another series now, which it would decline
  // at every pass.)
  const Node* a = n->kid[0];
  if (a->kind == K_EXPR && a->count == 1) a = a->kid[0];
  const Cell* series = a->kind == K_WORD ? slot_of(*a, a->cell) : nullptr;
  return !series || series->is(TYPE_BLOCK) || series->is(TYPE_STRING) || series->is(TYPE_BINARY);
}

// The most cells a call the loop steps takes (the callee's copy, arguments
// and locals) and the most room a body it steps into may take (see
// room_for), over all forms made so far; the stacks' ends less those, below
// which the loop enters a body without looking at its own room.
uint32_t g_stepped_call_cells = 0;
Room g_stepped_room{};
Cell* g_stepped_cells_end = nullptr;
CallFrame* g_stepped_frames_end = nullptr;

void note_stepped(uint32_t call_cells, Room room) {
  if (call_cells <= g_stepped_call_cells && room.cells <= g_stepped_room.cells && room.frames <= g_stepped_room.frames)
    return;
  g_stepped_call_cells = std::max(g_stepped_call_cells, call_cells);
  g_stepped_room = room_max(g_stepped_room, room);
  uint64_t cells = uint64_t(g_stepped_call_cells) + g_stepped_room.cells;
  uint64_t frames = uint64_t(g_stepped_room.frames) + 1;
  g_stepped_cells_end = cells < uint64_t(g_stack.end - g_stack.begin) ? g_stack.end - cells : g_stack.begin;
  g_stepped_frames_end = frames < uint64_t(g_stack.frame_end - g_stack.frames) ? g_stack.frame_end - frames : g_stack.frames;
}

// Marks the nodes the loop runs (children come before their parents, and
// a block's nodes before the paren holding it), and whether the form is a
// body it runs: one expression that is such a node, or either, if or
// unless with a straight-line program whose chosen block may be one.
void mark_stepped(Form& f) {
  uint32_t call_cells = 0;
  for (uint32_t i = 0; i < f.nodes.n; i++) {
    Node& n = f.nodes[i];
    switch (n.kind) {
      case K_CALL:
        n.stepped = stepped_call(n) || stepped_native(n);
        n.int_args = 0;
        if (n.stepped && !(n.flags & F_FUNCTION))
          for (uint32_t i = 0; i < n.arity && i < 8; i++)
            if (func::typeset_has(f.typesets[n.typesets + i], TYPE_INTEGER)) n.int_args |= uint8_t(1u << i);
        // The operator kernel's call of an argument and an integer
        // (`subtract n 1`) is read by arith_local as its operator is, the
        // call's callee standing for the operator.
        n.local_pair = n.direct == D_KERNEL && n.arity == 2 && n.count >= 2 && local_word(*n.kid[0]) &&
                       n.kid[1]->kind == K_CONST && n.kid[1]->cell.is(TYPE_INTEGER);
        if (n.local_pair) {
          n.pair_ctx = n.kid[0]->cell.w1;
          n.pair_index = uint32_t(n.kid[0]->cell.i3());
          n.pair_op = &n;
          n.pair_fop = n.kernel_op;
          n.pair_k = n.kid[1]->cell.i2();
        }
        // (Children come first: the argument's local_pair is known.)
        n.pair_arg = PAIR_NONE;
        if (n.stepped && (n.flags & F_FUNCTION) && n.arity == 1 && n.count >= 1 && n.kid[0]->local_pair)
          n.pair_arg = n.kid[0]->kind == K_CALL                                       ? PAIR_CALL
                       : n.kid[0]->kind == K_EXPR && (n.kid[0]->flags & F_ARITH) ? PAIR_OPERATOR
                                                                                   : PAIR_NONE;
        if ((n.flags & F_BRANCH) && n.count >= n.arity && n.arity >= 2 && n.kid[1]->kind == K_CONST &&
            (n.arity == 2 || n.kid[2]->kind == K_CONST)) {
          const Node& c = *n.kid[0];
          if (local_pair_shape(c)) n.branch_here = BRANCH_ARITH;
          else if (tail_local_shape(c)) n.branch_here = BRANCH_TAIL;
          else if (paren_pair_sub(f, c)) n.branch_here = BRANCH_PAREN;
          else if (not_local_shape(c)) {
            n.branch_here = BRANCH_NOT;
            // not_local gives a logic value or declines: the condition's
            // typeset is looked at once, here.
            if (func::typeset_has(f.typesets[n.typesets], TYPE_LOGIC)) n.known |= 1;
          }
        }
        if (n.stepped && (n.flags & F_FUNCTION))
          call_cells = std::max(call_cells, uint32_t(std::min<uint64_t>(uint64_t(n.arity) + n.locals + 1, ROOM_LIMIT)));
        break;
      case K_PAREN:
        n.stepped = n.refs && f.subs[n.refs - 1].single >= 0 && f.nodes[uint32_t(f.subs[n.refs - 1].single)].stepped;
        if (n.stepped) {
          const Sub& s = f.subs[n.refs - 1];
          const Node& k = f.nodes[uint32_t(s.single)];
          n.paren_call = k.kind == K_CALL && k.end == s.len;
          // Its call takes the paren's result cell too.
          if (n.paren_call)
            call_cells = std::max(call_cells, uint32_t(std::min<uint64_t>(uint64_t(k.arity) + k.locals + 2, ROOM_LIMIT)));
        }
        break;
      case K_EXPR: {
        if (n.count == 2 && !infix_call_chain(n)) {
          const Node& a = *n.kid[0];
          const Node& b = *n.kid[1]->kid[0];
          n.local_pair = local_word(a) && b.kind == K_CONST && b.cell.is(TYPE_INTEGER);
          if (n.local_pair) {
            n.pair_ctx = a.cell.w1;
            n.pair_index = uint32_t(a.cell.i3());
            n.pair_op = n.kid[1];
            n.pair_fop = n.kid[1]->arity;
            n.pair_k = b.cell.i2();
          }
        }
        // A lone term is a K_EXPR only for the word after it (which the
        // chain's end looks at): worth a record when the loop runs the term.
        bool ok = !(n.flags & F_ARITH) && n.end != NO_END && !infix_call_chain(n) &&
                  (n.count >= 2 ? stepped_term(*n.kid[0]) : n.count == 1 && n.kid[0]->stepped);
        for (uint32_t j = 1; ok && j < n.count; j++) ok = n.kid[j]->end != NO_END && stepped_term(*n.kid[j]->kid[0]);
        n.stepped = ok;
        break;
      }
      case K_SET_WORD: {
        // (As run_set_word's own run of the call, which no program or
        // direct way takes.)
        // The call alone, or as a term before the word after it, which
        // its chain looks at.
        const Node* k = n.count == 1 ? n.kid[0] : nullptr;
        const Node* c = k && k->kind == K_EXPR && k->count == 1 && !(k->flags & F_ARITH) ? k->kid[0] : k;
        n.stored_call = k && k->stepped && c->kind == K_CALL && c->stepped && (c->flags & F_FUNCTION) &&
                        !lean_term(*k) && !direct_expr(*k) && k->start == n.start + 1 && k->end == n.end &&
                        n.end != NO_END;
        break;
      }
      default: break;
    }
  }
  if (f.single < 0) {
    // Statements whose exit programs run them (a `return value` among
    // them ends the body), then one expression the loop runs.
    int32_t last = -1;
    bool ok = true;
    bool stores = false;
    uint32_t count = 0;
    for (uint32_t p = f.head; ok && p < f.len;) {
      int32_t x = f.expr_at[p - f.head];
      if (x < 0 || f.nodes[uint32_t(x)].end == NO_END) {
        ok = false;
        break;
      }
      const Node& k = f.nodes[uint32_t(x)];
      if (last >= 0 && !f.nodes[uint32_t(last)].exit_quick && !f.nodes[uint32_t(last)].stored_call) ok = false;
      if (last >= 0 && f.nodes[uint32_t(last)].stored_call) stores = true;
      last = x;
      count++;
      p = k.end;
    }
    // After a stored call's statement, a last expression of operators
    // between words and constants may be its program's instead (see
    // `stored` in run_stepped).
    const Node* l = last >= 0 ? &f.nodes[uint32_t(last)] : nullptr;
    // Or either, if or unless whose program may choose a block of one
    // such call (`r: n * 2 either n < 1 [r] [f n - 1]`), entered as a
    // body of that call alone enters it once the statements ran.
    auto chosen = [&](uint32_t sub) {
      return sub && f.subs[sub - 1].single >= 0 && f.nodes[uint32_t(f.subs[sub - 1].single)].stepped;
    };
    ok = ok && count >= 2 && l->end == f.len &&
         (l->stepped || (stores && l->kind == K_EXPR && (l->flags & F_ARITH) && l->quick) ||
          (l->kind == K_CALL && (l->flags & F_BRANCH) && !(l->flags & (F_FUNCTION | F_CHOICE)) && l->quick &&
           (chosen(l->refs) || chosen(l->nrefs))));
    f.body_last = ok ? last : -1;
    f.stepped_body = ok;
    for (uint32_t p = f.head; ok && p < l->start;) {
      Node& k = f.nodes[uint32_t(f.expr_at[p - f.head])];
      p = k.end;
      const int32_t y = p < l->start ? f.expr_at[p - f.head] : -1;
      k.next_stored = k.stored_call && y >= 0 && f.nodes[uint32_t(y)].stored_call && !f.nodes[uint32_t(y)].exit_quick
                          ? y
                          : -1;
    }
    f.last_ctx = Form::NO_LAST_CTX;
    if (ok && l->kind == K_EXPR && l->count == 2 && !(l->flags & F_PARENS)) {
      // Two words of the body's own cells around one operator.
      const Node& x = *l->kid[0];
      const Node& y = *l->kid[1]->kid[0];
      auto own = [](const Node& w) { return w.kind == K_WORD && !w.values && w.cell.i3() >= 0; };
      if (own(x) && own(y) && x.cell.w1 == y.cell.w1) {
        f.last_ctx = x.cell.w1;
        f.last_left = uint32_t(x.cell.i3());
        f.last_right = uint32_t(y.cell.i3());
      }
    }
    f.first_return = ok && returns_at_once(f, f.nodes[uint32_t(f.expr_at[0])]) ? f.expr_at[0] : -1;
    f.first_return_call =
        f.first_return < 0
            ? -1
            : int32_t(return_of(f, f.subs[f.nodes[uint32_t(f.first_return)].refs - 1]) - f.nodes.data());
    f.return_range = f.first_return >= 0 && taken_range(f, f.nodes[uint32_t(f.first_return)]);
    if (f.first_return >= 0) {
      const uint32_t from = f.nodes[uint32_t(f.first_return)].end;
      const int32_t x = from < f.nodes[uint32_t(last)].start ? f.expr_at[from - f.head] : -1;
      f.return_stores = x >= 0 && f.nodes[uint32_t(x)].stored_call && !f.nodes[uint32_t(x)].exit_quick &&
                        from <= UINT16_MAX;
      f.return_stores_at = uint16_t(from);
    }
    note_stepped(call_cells, ok ? Room{f.room_cells, f.room_frames} : Room{});
    return;
  }
  const Node& b = f.nodes[uint32_t(f.single)];
  auto chosen = [&](uint32_t sub) {
    return sub && f.subs[sub - 1].single >= 0 && f.nodes[uint32_t(f.subs[sub - 1].single)].stepped;
  };
  // case or switch whose program may choose such a block.
  auto chooses = [&]() {
    for (uint32_t i = 0; i < b.path_len; i++)
      if (chosen(f.choices[b.path + i] + 1)) return true;
    return false;
  };
  f.stepped_body = b.stepped || (b.kind == K_CALL && (b.flags & F_BRANCH) && b.quick && (chosen(b.refs) || chosen(b.nrefs))) ||
                   (b.kind == K_CALL && (b.flags & F_CHOICE) && b.quick && chooses());
  f.branch_body = f.stepped_body && !b.stepped;
  f.branch_native = f.branch_body && (b.flags & F_BRANCH) && !(b.flags & (F_FUNCTION | F_CHOICE));
  f.case_native = f.branch_body && (b.flags & (F_FUNCTION | F_CHOICE)) == F_CHOICE &&
                  (!(b.flags & F_REFINEMENTS) || b.unused != NO_UNUSED) && b.expect.is(TYPE_NATIVE) &&
                  b.expect.w1 == NAT_CASE;
  if (f.branch_body && (b.flags & F_CHOICE) && b.expect.is(TYPE_NATIVE) && b.expect.w1 == NAT_CASE && b.refs &&
      b.count == 1) {
    // case's first condition and the block after it, as its program lays
    // them out.
    const Sub& s = f.subs[b.refs - 1];
    int32_t c = s.len > s.head ? f.sub_top[s.top] : -1;
    const Node* k = c < 0 ? nullptr : &f.nodes[uint32_t(c)];
    int32_t x = k && k->end < s.len ? f.sub_top[s.top + (k->end - s.head)] : -1;
    const Node* blk = x < 0 ? nullptr : &f.nodes[uint32_t(x)];
    if (blk && blk->kind == K_EXPR && blk->count == 1) blk = blk->kid[0];
    // The sub of a literal block of case's, plus 1; 0 for any other node.
    auto block_sub = [&](const Node* blk) -> uint32_t {
      if (blk && blk->kind == K_EXPR && blk->count == 1) blk = blk->kid[0];
      if (!blk || blk->kind != K_CONST || !blk->cell.is(TYPE_BLOCK)) return 0;
      for (uint32_t i = 0; i < b.path_len; i++) {
        uint32_t sub = f.choices[b.path + i];
        if (same_cell(f.subs[sub].cell, blk->cell)) return sub + 1;
      }
      return 0;
    };
    uint32_t first = k && local_pair_shape(*k) && k->local_pair ? block_sub(blk) : 0;
    if (first) {
      f.first_case = c;
      f.first_case_sub = first;
      f.nodes[uint32_t(f.single)].branch_here = BRANCH_CASE;
      const Node& x1 = f.nodes[uint32_t(x)];
      int32_t c2 = x1.end < s.len ? f.sub_top[s.top + (x1.end - s.head)] : -1;
      const Node* k2 = c2 < 0 ? nullptr : &f.nodes[uint32_t(c2)];
      int32_t x2 = k2 && (k2->kind == K_CONST || k2->kind == K_WORD) && k2->end < s.len
                       ? f.sub_top[s.top + (k2->end - s.head)]
                       : -1;
      uint32_t second = x2 < 0 ? 0 : block_sub(&f.nodes[uint32_t(x2)]);
      if (second) {
        f.second_case = c2;
        f.second_case_sub = second;
      }
    }
  }
  f.body_last = f.stepped_body ? f.single : -1;
  note_stepped(call_cells, f.stepped_body ? Room{f.room_cells, f.room_frames} : Room{});
}

}  // namespace detail

namespace {

enum StepKind : uint8_t {
  S_CALL,   // a function's body running: its frame and what its end puts back
  // A body's record (S_CALL) while its statement's call runs, whose value
  // the statement stores (see Node::stored_call): the set-word's frame is
  // the one above the body's result cell.
  S_STORE,
  S_BLOCK,  // a literal block of one expression run in place (a paren)
  S_CHAIN,  // an operator chain: its value so far at left
  S_ARGS,   // a native's call taking its arguments: its frame's base
};

// A body's record, storing or not.
[[gnu::always_inline]] inline bool body_record(StepKind k) { return k <= S_STORE; }

// A body that is either, if or unless whose chosen block the loop runs
// keeps that block in its S_CALL record (as n, s and code), with the
// native's frame: chosen set, the block's result cell in inner and the
// native's arity in j.
struct Step {
  StepKind kind;
  bool chosen;     // S_CALL: the body's chosen block runs
  bool clean;      // S_CHAIN, S_ARGS: see still_planned
  bool declined;   // S_CHAIN: the pending operand is one the kernel declined
  uint32_t j;      // S_CHAIN: the operator whose operand is pending, or the next one; S_ARGS: the argument
                   //   pending, or the next; S_CALL chosen: the native's cells below the block's result
  Form* f;         // the form of the nodes
  const Node* n;   // S_CALL, S_BLOCK: the block's one expression; S_CHAIN: the chain; S_ARGS: the call;
                   //   S_STORE: the set-word
  const Sub* s;    // S_BLOCK, S_CALL chosen: the block
  Cell* result;    // S_CALL, S_STORE, S_BLOCK: the block's result cell (of a body's record, the body's)
  Cell* base;      // S_CALL, S_STORE, S_ARGS: the frame's base; S_CHAIN: left
  Code code;       // S_BLOCK, S_STORE, and S_CALL of a body that is one such expression, chosen, or of
                   //   statements before it: the block's code
  Cell saved_code; // S_CALL, S_BLOCK: the current code before the block ran
  // S_CALL: what the body's end puts back.
  CallFrame* frame;
  Cell* saved_body_base;
  NodeId ctx;
  uint32_t saved_w2;
  NodeId saved_body_ctx;
  uint32_t saved_library;
  int32_t back;     // where the code its nodes run in is, in bytes from the records' end while this record is
                    //   the top one (see code_of): its own (OWN_CODE) but for S_CHAIN, S_ARGS
  uint32_t header;  // of a body that is one such expression
  Cell* inner;      // S_CALL chosen: the chosen block's result cell
};
// A power of two: the records are indexed on every step.
static_assert(sizeof(Step) == 128);

// The records, innermost last: g_steps[0, g_steps_top).
Step* g_steps = nullptr;
Step* g_steps_end = nullptr;
uint32_t g_steps_top = 0;

[[gnu::noinline]] void grow_steps() {
  uint32_t cap = uint32_t(g_steps_end - g_steps) * 2 + 64;
  auto* more = static_cast<Step*>(::operator new(sizeof(Step) * cap));
  if (g_steps_top) std::memcpy(static_cast<void*>(more), g_steps, sizeof(Step) * g_steps_top);
  ::operator delete(g_steps);
  g_steps = more;
  g_steps_end = more + cap;
}

// The loop keeps the records' end (one past the top record) in a local,
// sp: a store through a Cell* may alias the globals, which it would read
// again at every step otherwise. g_steps_top follows every push and pop,
// for an exception's unwinding and for the loops that nested calls run;
// those may move the records, so sp is found again after each call out.
[[gnu::always_inline]] inline Step* push_step(Step*& sp) {
  if (sp == g_steps_end) [[unlikely]] {
    grow_steps();
    sp = g_steps + g_steps_top;
  }
  g_steps_top++;
  return sp++;
}

[[gnu::always_inline]] inline void pop_step(Step*& sp) {
  sp--;
  g_steps_top--;
}

// A native's argument and its call, for the loop's S_ARGS records: out of
// the loop's own code, which they would make larger for every call.
[[gnu::noinline]] may_gc Status native_argument(Form& f, const Node& call, uint32_t i, Code& code, bool& clean) {
  return run_argument(f, call, i, code, i, clean);
}
[[gnu::noinline]] may_gc Status close_native(const Node& n, Cell* base) { return close_call(n, base); }

// The loop's checks of callees and operators. Between the loop's entry,
// or its return from a call out or from a body's straight-line program
// (whose stores may be into any word), and the next such, the loop runs
// only its own code, which writes no context's value cell (it reads words
// and writes the stacks and its records): a word found holding its callee
// or operator there holds it until the stretch ends. A node so checked
// keeps the number of the stretch it was checked in (Node::check_epoch),
// and the loop takes it without looking again within that stretch. Only
// a word of a context with values in a series counts: a function's
// argument or local is another cell at every call. Counting starts at 1,
// above a fresh node's 0.
uint64_t g_check_epoch = 1;

// The stretch ends: what ran may have stored anything anywhere.
[[gnu::always_inline]] inline void checks_lapse() { g_check_epoch++; }

[[gnu::noinline]] bool holds_checked(const Node& n) {
  if (!holds_expected(n)) return false;
  if (n.values) n.check_epoch = g_check_epoch;
  return true;
}

// holds_expected for the loop and the helpers that run only inside it.
[[gnu::always_inline]] inline bool loop_holds(const Node& n) {
  return n.check_epoch == g_check_epoch || holds_checked(n);
}

// no_operator_after for the loop, kept for the stretch as a callee's
// check is (an expression's node is never a callee's or an operator's).
[[gnu::noinline]] bool no_operator_checked(const Node& k) {
  if (!no_operator_after(k)) return false;
  if (k.values) k.check_epoch = g_check_epoch;
  return true;
}
[[gnu::always_inline]] inline bool loop_no_operator_after(const Node& k) {
  return !(k.flags & F_TAIL_CHECK) || k.check_epoch == g_check_epoch || no_operator_checked(k);
}

// sp again after a call out (see push_step).
[[gnu::always_inline]] inline Step* steps_now() {
  checks_lapse();
  return g_steps + g_steps_top;
}

// Where the code the top record's nodes run in is (a chain's and a
// native's arguments run in their block's), for code_of.
[[gnu::always_inline]] inline int32_t code_back(const Step* sp) { return sp[-1].back; }

// The code a top record's back names, the loop's records ending at sp: an
// offset in bytes, one add at every node the loop evaluates.
[[gnu::always_inline]] inline Code& code_of(Step* sp, int32_t back) {
  return *reinterpret_cast<Code*>(reinterpret_cast<char*>(sp) + back);
}
// The back of a record whose nodes run in its own code, and what a record
// pushed on it adds to its back.
constexpr int32_t OWN_CODE = int32_t(offsetof(Step, code)) - int32_t(sizeof(Step));
constexpr int32_t BACK_ONE = -int32_t(sizeof(Step));

}  // namespace

namespace detail {

// The bodies the loop runs are listed by their records, not in g_running:
// each record's form is that of a body running (a block's or a chain's is
// its body's).
bool stepped_running(const Form* f) {
  for (uint32_t i = 0; i < g_steps_top; i++)
    if (g_steps[i].f == f) return true;
  return false;
}

void mark_stepped_running() {
  for (uint32_t i = 0; i < g_steps_top; i++) g_steps[i].f->running = true;
}

may_gc Status run_function_body(const Cell& fn, Cell* base) { return run_function(fn, base); }

namespace {

bool out_call(const Node& n, uint32_t depth);

// An argument of such a call: a constant, a word, a path read, operators
// on numbers, such a call, or one of those before a word.
bool out_argument(const Node& k, uint32_t depth) {
  switch (k.kind) {
    case K_CONST:
    case K_WORD:
    case K_GET_WORD:
    case K_MAP_GET:
    case K_PATH_GET: return true;
    case K_EXPR:
      if (k.flags & F_ARITH) return !(k.flags & F_PARENS);
      return k.count == 1 && out_argument(*k.kid[0], depth);
    case K_CALL:
    case K_PATH_CALL: return depth < 2 && out_call(k, depth + 1);
    default: return false;
  }
}

// A call out_shape takes: a native's, an action's or a routine's whose
// blocks, if any, no compiled code runs in place, on such arguments
// (depth: how deep inside another it is); or, as the statement itself, a
// function's or a method's that the program does not lay out (whose body
// runs on its frame as from the general way), or a loop native's, whose
// literal blocks run_loop runs in place on the frames the general way
// makes (the body's passes through its own pass program).
bool out_call(const Node& n, uint32_t depth) {
  if (n.kind != K_CALL && n.kind != K_PATH_CALL) return false;
  if (n.flags & (F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE)) return false;
  if ((n.flags & F_LOOP) && (depth || n.kind != K_CALL)) return false;
  TypeId t = n.expect.type();
  if (n.flags & (F_FUNCTION | F_METHOD)) {
    if (depth || t != TYPE_FUNCTION) return false;
  } else if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_ROUTINE) {
    return false;
  }
  if (n.end == NO_END || n.path_case) return false;
  for (uint32_t i = 0; i < n.count; i++)
    if (!out_argument(*n.kid[i], depth)) return false;
  return true;
}

}  // namespace

bool out_shape(const Node& k) {
  const Node* t = &k;
  if (t->kind == K_SET_WORD) t = t->kid[0];
  if (t->kind == K_EXPR) {
    if (t->count != 1 || (t->flags & F_ARITH)) return false;
    t = t->kid[0];
  }
  return out_call(*t, 0);
}

namespace {

// The value a constant or a word (alone before a word) holds now, or null.
const Cell* value_now(const Node* a) {
  if (a->kind == K_EXPR && a->count == 1) a = a->kid[0];
  return a->kind == K_CONST ? &a->cell : a->kind == K_WORD ? slot_of(*a, a->cell) : nullptr;
}

}  // namespace

// Whether the statement k, of the shape of a Q_OUT's, has steps that
// would leave it to the general way at every pass, as its values are
// now: a call of to, which computes in place only to integer!, float! or
// char!, of another datatype; text edits (see edit_shape) into a block.
bool out_rather(const Node& k) {
  const Node* t = k.kind == K_SET_WORD ? k.kid[0] : &k;
  if (t->kind == K_EXPR) t = t->kid[0];
  if (t->count < 1) return false;
  if (t->direct == D_TO) {
    const Cell* type = value_now(t->kid[0]);
    return type && type->is(TYPE_DATATYPE) && type->w1 != TYPE_INTEGER && type->w1 != TYPE_FLOAT &&
           type->w1 != TYPE_CHAR;
  }
  // Computed in place on integers and floats only (and the kernel's on
  // chars): a value of another type is the callee's at every pass.
  if (t->direct == D_ABSOLUTE || t->direct == D_SIGN_Q || t->direct == D_KERNEL || t->direct == D_CALLED) {
    // (The equality natives answer for plain values of any type.)
    if (t->expect.is(TYPE_NATIVE) && (t->expect.w1 == NAT_EQUAL_Q || t->expect.w1 == NAT_NOT_EQUAL_Q ||
                                      t->expect.w1 == NAT_STRICT_EQUAL_Q))
      return false;
    for (uint32_t i = 0; i < t->count && i < 2; i++) {
      const Cell* v = value_now(t->kid[i]);
      // (Two strings' order is answered in place too.)
      if (v && v->is(TYPE_STRING) && t->direct == D_KERNEL && t->expect.is(TYPE_NATIVE) &&
          text_order(t->expect.w1, *v, *v) >= 0)
        continue;
      if (v && !v->is(TYPE_INTEGER) && !v->is(TYPE_FLOAT) && !(t->direct == D_KERNEL && v->is(TYPE_CHAR)))
        return true;
    }
    return false;
  }
  return edits_block(*t);
}

bool edits_block(const Node& k) {
  const Node* t = k.kind == K_SET_WORD ? k.kid[0] : &k;
  if (t->kind == K_EXPR) t = t->kid[0];
  if (t->count < 1 || !edit_shape(*t) || series_edit(t->direct)) return false;
  // The series the edits write into: the first argument down a chain.
  const Node* a = t->kid[0];
  for (uint32_t depth = 0; depth < 4; depth++) {
    if (a->kind == K_EXPR && a->count == 1) a = a->kid[0];
    if ((a->kind != K_CALL && a->kind != K_PATH_CALL) || a->count < 1) break;
    a = a->kid[0];
  }
  const Cell* series = value_now(a);
  return series && is_any_block(series->type());
}

// Where the general way would not go on with the form's nodes after a
// statement run in place: the rest of the body from rest.pos walked (or
// the current code left at its end), *out the body's value, the stack back
// to its result cell. Always false: the pass went the general way; a
// walk's failure is in *status.
[[gnu::noinline]] may_gc bool walk_body_rest(const Cell& body, Cell* result, const Code& rest, const Cell& saved_code,
                                            Cell* out, Status* status) {
  *status = Status::OK;
  if (rest.pos < rest.end && !rest.at_end()) {
    Status w = walk_block(body, result, rest.pos, rest.end);
    if (w != Status::OK) {
      *status = w;
      return false;
    }
    std::memcpy(&g_current_code, &saved_code, sizeof(Cell));
  } else {
    leave_code(saved_code, result);
  }
  *out = *result;
  g_stack.top = result;
  return false;
}

// What a statement run in place from a pass program (out_in_pass,
// out_in_level) enters, as run_body_rest enters it: the block's result
// cell pushed, the form listed as running, the current code at the
// statement (at), and what tells whether the general way would go on with
// the form's nodes after it (the block's stamp, the forms released, the
// pass program's steps).
struct StatementEntry {
  NodeId node;
  uint32_t stamp;
  uint64_t released;
  const QOp* ops;
  Cell* result;
  uint32_t mark;
  Cell saved_code;
  LibraryCodeScope library;
  StatementEntry(Form& f, const Cell& body, uint32_t at)
      : node(body.node()),
        stamp(series_stamp(node)),
        released(g_forms_released),
        ops(f.passes->ops.data()),
        result(push(body)),
        mark(enter_form(&f)),
        library((node_buffer(node)->flags & BUF_LIBRARY) != 0) {
    enter_code(&saved_code, !(node_buffer(node)->flags & BUF_LIBRARY), body.header, node, at);
  }
};

may_gc Status call_rest(const Node& k, const Node* term, const Node& n, Code& code, Cell* left, Cell* base);

// The end of a statement run in place from a pass program whose entry is
// e and whose run answered s: the form no longer running, the loop's
// checks lapsed, and the statement's value in *out where the general way
// would go on with the form's nodes; else the rest of the body walked
// (walk_body_rest).
[[gnu::always_inline]] inline may_gc bool pass_statement_end(Form& f, const StatementEntry& e, const Node& k,
                                                            const Cell& body, const Code& code, Status s,
                                                            NodeId cond_node, uint32_t cond_stamp, Cell* out,
                                                            Status* status) {
  g_forms_top = e.mark;
  if (s != Status::OK) [[unlikely]] {
    *status = s;
    return false;
  }
  checks_lapse();
  bool holds = code.pos == k.end && !trace::g_trace.on && e.released == g_forms_released && planned(code) &&
               e.ops == f.passes->ops.data() && (!cond_node || series_stamp(cond_node) == cond_stamp);
  if (holds) [[likely]] {
    *out = e.result[1];
    g_stack.top = e.result;
    std::memcpy(&g_current_code, &e.saved_code, sizeof(Cell));
    return true;
  }
  return walk_body_rest(body, e.result, code, e.saved_code, out, status);
}

// The callee of a statement's call still the one planned: a word's value
// (a method's path is looked at by run_path_call, which hands what no
// longer holds to the walker).
[[gnu::always_inline]] inline bool statement_callee_holds(const Node& n) {
  if (n.kind == K_PATH_CALL) return true;
  const Cell* slot = own_slot(n);
  return slot && same_cell(*slot, n.expect);
}

// The call of a statement of one call (see out_statement_shape) from a
// pass program: pass_call's for a native, an action or a routine.
// framed_call's for a function, run_path_call's for a method.
[[gnu::always_inline]] inline may_gc Status pass_statement_call(Form& f, const Node& n, Code& code) {
  if (n.kind == K_PATH_CALL) return run_path_call(f, n, code);
  if ((n.flags & F_LOOP) && !n.lean && !n.direct) [[unlikely]]
    return loop_call(f, n, code);
  return (n.flags & F_FUNCTION) ? framed_call(f, n, code) : pass_call(f, n, code);
}

// What follows the call n of the statement k, its value at left: the
// word after it looked at (as run_expr looks after a call, or as
// run_expr_node after term, the call's term before that word), the store
// (base: the set-word's frame, or null) and the look after the statement,
// as run_set_word and run_expr make them.
[[gnu::noinline]] may_gc Status call_rest(const Node& k, const Node* term, const Node& n, Code& code, Cell* left,
                                          Cell* base) {
  if (term) {
    if (code.pos != term->end || !planned(code)) [[unlikely]]
      VEL_TRY(eval_infix(code, left));
    else
      VEL_TRY(tail_check(*term, code, left));
  } else if (code.pos != n.end) [[unlikely]] {
    VEL_TRY(eval_infix(code, left));
  } else if (code.pos < code.end && !planned(code)) [[unlikely]] {
    VEL_TRY(eval_infix(code, left));
  }
  if (!base) return Status::OK;
  store_set_word(k, base);
  if ((k.flags & F_TAIL_CHECK) && code.pos == k.end) VEL_TRY(set_word_tail(k, code, base));
  // run_expr's look after the set-word's node.
  if (code.pos != k.end) [[unlikely]]
    return eval_infix(code, base);
  if (code.pos < code.end && !planned(code)) [[unlikely]]
    return eval_infix(code, base);
  return Status::OK;
}

// A statement of one call, alone or stored by a set-word, whose callee
// holds, as run_expr runs it but without the nodes' dispatch between the
// statement and its call: the set-word's frame as run_set_word makes it,
// the call, and what follows it by call_rest; a callee rebound, or a call
// elsewhere than planned, by run_expr. From a pass program (in_pass: a
// statement of out_statement_shape, the call by pass_statement_call) or
// a block's run (call_statement_shape: lean_call, framed_call or
// run_path_call).
template <bool in_pass>
[[gnu::noinline]] may_gc Status one_call_statement(Form& f, const Node& k, Code& code, bool& clean) {
  const bool store = k.kind == K_SET_WORD;
  const Node* t = store ? k.kid[0] : &k;
  const Node* term = t->kind == K_EXPR ? t : nullptr;
  const Node& n = term ? *t->kid[0] : *t;
  if (!statement_callee_holds(n) || code.pos + store != n.start || (in_pass && (k.end != n.end || t->end != n.end)))
      [[unlikely]]
    return run_expr(f, k, code, clean);
  Cell* left = g_stack.top;
  Cell* base = nullptr;
  if (store) {
    code.pos++;
    base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, k.cell.w2, k.cell.w1);
    push(k.cell);
    left = g_stack.top;
  }
  if constexpr (in_pass)
    VEL_TRY(pass_statement_call(f, n, code));
  else
    VEL_TRY(n.kind == K_PATH_CALL ? run_path_call(f, n, code)
            : n.lean              ? lean_call(f, n, code)
            : (n.flags & F_LOOP)  ? loop_call(f, n, code)
                                  : framed_call(f, n, code));
  clean = false;
  // The call ended where planned, in a block still as planned: what
  // call_rest makes of that, in line (the store may call out: the block
  // is looked at again after it).
  if (!term && code.pos == n.end && (code.pos >= code.end || planned(code))) [[likely]] {
    if (!base) return Status::OK;
    store_set_word(k, base);
    if ((k.flags & F_TAIL_CHECK) && code.pos == k.end) VEL_TRY(set_word_tail(k, code, base));
    if (code.pos != k.end || (code.pos < code.end && !planned(code))) [[unlikely]]
      return eval_infix(code, base);
    return Status::OK;
  }
  return call_rest(k, term, n, code, left, base);
}

may_gc Status out_statement(Form& f, const Node& k, Code& code, bool& clean) {
  return one_call_statement<true>(f, k, code, clean);
}

may_gc Status call_statement(Form& f, const Node& k, Code& code, bool& clean) {
  return one_call_statement<false>(f, k, code, clean);
}

// Whether the statement k is one out_statement runs.
bool out_statement_shape(const Node& k) {
  const Node* t = &k;
  if (k.kind == K_SET_WORD) {
    if (k.count != 1) return false;
    t = k.kid[0];
  }
  // Also as a term before the word that ends it.
  if (t->kind == K_EXPR) {
    if (t->count != 1 || (t->flags & F_ARITH) || t->end != t->kid[0]->end) return false;
    t = t->kid[0];
  }
  return (out_callee(*t) || out_direct(*t) || out_framed(*t) || out_method(*t) || out_loop(*t)) &&
         k.start + (k.kind == K_SET_WORD) == t->start && k.end == t->end;
}

// The call n of try, catch or attempt whose block's steps a pass program
// left (see guard_failed), made as the general way makes it in the
// statement at the body's top: the block's result cell pushed, the form
// listed as running, the current code at the call, the native's frame (or
// the function's and its body's) made and the block run in it, so that an
// error raised there is caught as the native catches it. GUARD_ON with its
// value in out where the program goes on after it; GUARD_RAN where the
// pass ended in it (a signal, or an error catch leaves), its status in
// status; GUARD_AGAIN where the form no longer holds as the program has it
// (the general way takes the statement up again from its start).
may_gc GuardEnd guard_in_pass(const Form& cf, const Node& n, const Cell& body, uint32_t len, Cell* out,
                              Status* status) {
  Form& f = const_cast<Form&>(cf);
  StatementEntry e(f, body, n.start);
  Code code{e.node, n.start, len, e.stamp};
  Status s = n.expect.is(TYPE_NATIVE) ? guard_call(f, n, code) : run_call(f, n, code);
  g_forms_top = e.mark;
  if (s != Status::OK) [[unlikely]] {
    *status = s;
    return GUARD_RAN;
  }
  checks_lapse();
  bool holds = code.pos == n.end && !trace::g_trace.on && e.released == g_forms_released && planned(code) &&
               e.ops == f.passes->ops.data();
  *out = e.result[1];
  g_stack.top = e.result;
  std::memcpy(&g_current_code, &e.saved_code, sizeof(Cell));
  return holds ? GUARD_ON : GUARD_AGAIN;
}

// The statement runs as run_body_rest runs a statement alone: the block's
// result cell pushed, the form listed as running, the current code at the
// statement, the node run with the block's end after it (a word after the
// call is looked at as the general way looks at it). After it, anything
// may have been stored: the loop's checks lapse. Where the general way
// would not go on with the form's nodes (the block changed, a trace came
// on, a form was released, the statement ran on through an operator after
// it), the walker runs the rest of the pass, as run_body_rest's rest does.
may_gc bool out_in_pass(const Form& cf, const Node& k, const Cell& body, uint32_t len, NodeId cond_node,
                        uint32_t cond_stamp, Cell* out, Status* status) {
  Form& f = const_cast<Form&>(cf);
  StatementEntry e(f, body, k.start);
  Code code{e.node, k.start, len, e.stamp};
  bool clean = true;
  Status s = run_expr(f, k, code, clean);
  return pass_statement_end(f, e, k, body, code, s, cond_node, cond_stamp, out, status);
}

// out_in_pass of a statement of one call out_statement_shape takes whose
// callee holds: its entry, the set-word's frame, the call's by
// pass_statement_call and the store as the general way makes them, in one
// run. Where the call
// left the code elsewhere than its end, the block changed or a word
// follows, the rest is call_rest's.
[[gnu::noinline]] may_gc bool call_in_pass(const Form& cf, const Node& k, const Cell& body, uint32_t len,
                                           NodeId cond_node, uint32_t cond_stamp, Cell* out, Status* status) {
  Form& f = const_cast<Form&>(cf);
  const bool store = k.kind == K_SET_WORD;
  const Node* t = store ? k.kid[0] : &k;
  const Node* term = t->kind == K_EXPR ? t : nullptr;
  const Node& n = term ? *t->kid[0] : *t;
  if (!statement_callee_holds(n)) [[unlikely]]
    return out_in_pass(cf, k, body, len, cond_node, cond_stamp, out, status);
  StatementEntry e(f, body, k.start);
  Code code{e.node, n.start, len, e.stamp};
  Cell* base = nullptr;
  if (store) {
    base = stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, k.cell.w2, k.cell.w1);
    push(k.cell);
  }
  Cell* left = g_stack.top;
  Status s = pass_statement_call(f, n, code);
  if (s == Status::OK) [[likely]] {
    if (code.pos == n.end && planned(code) && !term && !(k.flags & F_TAIL_CHECK)) [[likely]] {
      if (base) store_set_word(k, base);
    } else {
      s = call_rest(k, term, n, code, left, base);
    }
  }
  return pass_statement_end(f, e, k, body, code, s, cond_node, cond_stamp, out, status);
}

bool nested_loop_args(const Form& f, const Node& n, NestedLoop* nl) {
  if (n.kind != K_CALL || n.lean || n.direct || n.loop_unset || !n.refs || n.nrefs || !n.expect.is(TYPE_NATIVE) ||
      (n.flags & F_TAIL_CHECK) || n.count != n.arity || n.arity != 3 || trace::g_trace.on)
    return false;
  const uint32_t native = n.expect.w1;
  if (native != NAT_REPEAT && native != NAT_FOREACH) return false;
  if (!statement_callee_holds(n)) return false;
  // Each argument where the one before it ended: a constant, a word's
  // plain value, the body block before a word no operator (see
  // loop_tail_argument), of a type its typeset takes.
  uint32_t pos = n.start + 1;
  for (uint32_t i = 0; i < 3; i++) {
    const Node& k = *n.kid[i];
    if (k.start != pos) return false;
    const Cell* v = k.kind == K_CONST ? &k.cell : quiet_term_value(k);
    if (!v) return false;
    if (!((n.known >> i) & 1) && !func::typeset_has(f.typesets[n.typesets + i], v->type())) return false;
    nl->args[i] = *v;
    pos = k.end;
  }
  if (pos != n.end || !is_all_word(nl->args[0].type())) return false;
  // (nat::repeat and nat::foreach have their word, their count or series
  // and their body at the same places.)
  const Cell& what = nl->args[nat::repeat::VALUE];
  if (native == NAT_REPEAT) {
    if (!what.is(TYPE_INTEGER) || what.i2() <= 0) return false;
  } else {
    ElemKind kind = elem_kind(what.type());
    if (!is_series_type(what.type()) || (kind != ElemKind::CELLS && kind != ElemKind::CHARS && kind != ElemKind::BYTES))
      return false;
    int64_t at = what.index() < 0 ? 0 : int64_t(what.index());
    if (at >= int64_t(node_buffer(what.node())->length())) return false;
  }
  if (!loop_program_ready(f, f.subs[n.refs - 1], nl->args[nat::repeat::BODY])) return false;
  nl->native = native;
  // (Its passes store into words.)
  checks_lapse();
  return true;
}

may_gc bool nested_loop_frames(const Form& cf, const Node& n, const Cell& body, uint32_t len, NodeId cond_node,
                               uint32_t cond_stamp, NestedLoop& nl, PassState& st, QuickEnd e, Cell* out,
                               Status* status) {
  Form& f = const_cast<Form&>(cf);
  StatementEntry entry(f, body, n.start);
  Code code{entry.node, n.end, len, entry.stamp};
  Cell* base = open_call(n, n.cell);
  for (uint32_t i = 0; i < 3; i++) push(nl.args[i]);
  LoopBlocks lb{&f, &f.subs[n.refs - 1], nullptr};
  BlockRunner runner{run_loop_block, &lb, nullptr, run_loop_passes, run_loop_rest};
  Cell* it = nl.native == NAT_FOREACH ? push(nl.series) : nullptr;
  LoopFrame lf;
  lf.result() = nl.result;
  const LoopCall call{nl.native, base, &lf, it, &runner};
  Status s = nested_taken_up(f, f.subs[n.refs - 1], st, e, call);
  if (s == Status::OK) end_call(base);
  return pass_statement_end(f, entry, n, body, code, s, cond_node, cond_stamp, out, status);
}

// A statement k of a pass program that is a call of while alone, whose
// condition, its literal block, is one expression without effects with a
// straight-line program (`while [n % d = 0] [...]`), and whose body is its
// literal block with no word after it: the condition run through that
// program before anything of the call is made. Where it is false (or
// none) the loop would end before its first pass, its value unset: true,
// that value in out, with no frame made, since nothing between could fail,
// call out or allocate. False, having changed nothing, where the loop must
// run (the condition true, its program declining, the callee rebound, a
// block changed, a trace on, a Ctrl+C pending): the condition, run again
// there, gives what it gave here. (The pass program's Q_OUT step asks it
// of a call of while whose condition has not been found true at entry
// after entry: while_made.)
[[gnu::noinline]] bool while_ends_here(const Form& cf, const Node& k, Cell* out) {
  if (k.kind != K_CALL || k.lean || k.direct || !k.expect.is(TYPE_NATIVE) || !k.refs || !k.nrefs || k.count < 2)
    return false;
  const Sub& cs = cf.subs[k.nrefs - 1];
  const Node& c = *k.kid[0];
  const Node& b = *k.kid[1];
  if (c.kind != K_CONST || b.kind != K_CONST || !same_cell(c.cell, cs.cell) ||
      !same_cell(b.cell, cf.subs[k.refs - 1].cell) || cs.single < 0 || trace::g_trace.on)
    return false;
  const Node& e = cf.nodes[uint32_t(cs.single)];
  if (!e.quick || !(e.flags & F_QUIET) || program_rests(cf.quick[e.quick - 1].fails)) return false;
  if (!statement_callee_holds(k) || platform::g_interrupt_pending.load(std::memory_order_relaxed) ||
      !unchanged(cs.cell.node(), cs.head, cs.len, cs.stamp, cf.sub_cells.data() + cs.cells))
    return false;
  Cell v;
  const Sub* several;
  bool done = run_quick(cf, &cf.quick[e.quick - 1], &v, &several) == QE_DONE;
  program_ran(cf.quick[e.quick - 1].fails, !done);
  if (!done || v.is(TYPE_UNSET)) return false;
  program_ran(cs.true_at_entry, truthy(v));
  if (truthy(v)) return false;
  *out = unset_cell();
  return true;
}

// What a call of the action id can do where its first argument is of a
// plain type (contained_type): allocate, edit a series among its
// arguments, raise; never run Vel code (a handler of an object that owns
// an edited series would: such a series is refused at each call) nor
// store into a word.
static bool contained_action(uint32_t id) {
  switch (id) {
    case ACT_RANDOM:
    case ACT_FORM:
    case ACT_MOLD:
    case ACT_APPEND:
    case ACT_AT:
    case ACT_BACK:
    case ACT_CHANGE:
    case ACT_CLEAR:
    case ACT_COPY:
    case ACT_FIND:
    case ACT_HEAD:
    case ACT_HEAD_Q:
    case ACT_INDEX_Q:
    case ACT_INSERT:
    case ACT_LENGTH_Q:
    case ACT_NEXT:
    case ACT_PICK:
    case ACT_POKE:
    case ACT_REMOVE:
    case ACT_REVERSE:
    case ACT_SELECT:
    case ACT_SKIP:
    case ACT_TAIL:
    case ACT_TAIL_Q:
    case ACT_TAKE:
    case ACT_TRIM:
    case ACT_SWAP: return true;
    default: return false;
  }
}

// The arguments a contained call of the action id may edit, a bit each:
// only such an argument is refused where an object owns it, code was
// planned from it or it is the library's (a series only read, copied or
// searched is anyone's). Swap edits both of its series.
[[gnu::always_inline]] inline uint32_t contained_edits(uint32_t id) {
  switch (id) {
    case ACT_FORM:
    case ACT_MOLD:
    case ACT_AT:
    case ACT_BACK:
    case ACT_COPY:
    case ACT_FIND:
    case ACT_HEAD:
    case ACT_HEAD_Q:
    case ACT_INDEX_Q:
    case ACT_LENGTH_Q:
    case ACT_NEXT:
    case ACT_PICK:
    case ACT_SELECT:
    case ACT_SKIP:
    case ACT_TAIL:
    case ACT_TAIL_Q: return 0;
    case ACT_SWAP: return 3;
    default: return 1;
  }
}

// A first argument on whose type a contained action stays contained:
// numbers, scalars and the plain series (no map, object, port, image or
// hash, whose actions may tell handlers or keep tables).
[[gnu::always_inline]] inline bool contained_type(TypeId t) {
  switch (t) {
    case TYPE_NONE:
    case TYPE_LOGIC:
    case TYPE_INTEGER:
    case TYPE_FLOAT:
    case TYPE_CHAR:
    case TYPE_PAIR:
    case TYPE_TUPLE:
    case TYPE_PERCENT:
    case TYPE_MONEY:
    case TYPE_TIME:
    case TYPE_DATE:
    case TYPE_BLOCK:
    case TYPE_PAREN:
    case TYPE_STRING:
    case TYPE_FILE:
    case TYPE_URL:
    case TYPE_TAG:
    case TYPE_EMAIL:
    case TYPE_BINARY: return true;
    default: return false;
  }
}

// What a call of the native id can do, whatever its arguments' types: read
// them, allocate, change the case of its series argument in place, raise;
// never run Vel code nor store into a word.
static bool contained_native(uint32_t id) {
  switch (id) {
    case NAT_TYPE_Q:
    case NAT_UPPERCASE:
    case NAT_LOWERCASE:
    case NAT_TO_HEX:
    case NAT_ENHEX:
    case NAT_DEHEX:
    case NAT_ENBASE:
    case NAT_DEBASE:
    case NAT_CHECKSUM:
    case NAT_UNIQUE:
    case NAT_UNION:
    case NAT_INTERSECT:
    case NAT_DIFFERENCE:
    case NAT_EXCLUDE:
    case NAT_MAX:
    case NAT_MIN: return true;
    default: return false;
  }
}

// The callee fn of a contained call: an action of contained_action or a
// native of contained_native.
[[gnu::always_inline]] inline bool contained_callee(const Cell& fn) {
  return fn.is(TYPE_ACTION) ? contained_action(fn.w1) : fn.is(TYPE_NATIVE) && contained_native(fn.w1);
}

// contained_edits of the callee fn (uppercase and lowercase edit their
// first argument).
[[gnu::always_inline]] inline uint32_t callee_edits(const Cell& fn) {
  if (fn.is(TYPE_NATIVE)) return fn.w1 == NAT_UPPERCASE || fn.w1 == NAT_LOWERCASE;
  return contained_edits(fn.w1);
}

// The call of a statement a contained call may make: the set-word's one
// term, or the statement itself, also as a term before the word that
// ends it (append b x clear b), which must still be no operator where it
// runs (see contained_in_pass); null for any other statement.
[[gnu::always_inline]] inline const Node* contained_term(const Node& k) {
  if (k.kind == K_SET_WORD) {
    if (k.count != 1 || (k.flags & (F_STORE_OBJECT | F_TAIL_CHECK)) || !(k.flags & F_STORE)) return nullptr;
    return k.kid[0];
  }
  if (k.kind == K_EXPR) {
    if (k.count != 1 || (k.flags & (F_ARITH | F_TAIL_CHECK)) != F_TAIL_CHECK || k.end != k.kid[0]->end) return nullptr;
    return k.kid[0];
  }
  return &k;
}

bool contained_statement_shape(const Node& k) {
  const Node* t = contained_term(k);
  if (!t) return false;
  const Node& n = *t;
  if (n.kind != K_CALL || !n.lean || !contained_callee(n.expect)) return false;
  // (A text edit's call is the action's all the same: text_edits_here only
  // makes some of them in place.)
  if (n.append >= APPEND_FORMED || n.made_key || n.locals || n.guard) return false;
  if (n.arity == 0 || n.arity > CONTAINED_ARGS || n.count != n.arity || n.end != k.end ||
      n.start != k.start + (k.kind == K_SET_WORD))
    return false;
  if (n.flags & (F_FUNCTION | F_METHOD | F_LOOP | F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE)) return false;
  for (uint32_t i = 0; i < n.arity; i++) {
    const Node& a = *n.kid[i];
    if (a.kind != K_CONST && a.kind != K_WORD) return false;
  }
  return true;
}

const Node* computed_call_of(const Form& f, const Node& k) {
  const Node* t = contained_term(k);
  if (!t) return nullptr;
  const Node& n = *t;
  if ((n.kind != K_CALL && n.kind != K_PATH_CALL) || !n.lean ||
      !(contained_callee(n.expect) || (n.expect.is(TYPE_ACTION) && n.expect.w1 == ACT_SORT)))
    return nullptr;
  if (n.append >= APPEND_FORMED || n.made_key || n.locals || n.guard || n.direct == D_SET) return nullptr;
  if (n.flags & (F_FUNCTION | F_METHOD | F_LOOP | F_CHOICE | F_CONDS | F_BRANCH | F_CONTINUE)) return nullptr;
  // The path's refinements' arguments after the call's own.
  uint32_t args = n.arity;
  if (n.kind == K_PATH_CALL) {
    if (n.path_len < 2) return nullptr;
    for (uint32_t r = 0; r < n.nrefs; r++) args += f.refs[n.refs + r].nargs;
    // sort/compare calls its function: sort is contained without it.
    if (n.expect.is(TYPE_ACTION) && n.expect.w1 == ACT_SORT)
      for (uint32_t i = 1; i < n.path_len; i++)
        if (symbol::resolve(f.path_cells[n.path + i].w2) == sym(SymId::COMPARE)) return nullptr;
  }
  if (n.arity == 0 || args > CONTAINED_ARGS || n.count != args || n.end != k.end ||
      n.start != k.start + (k.kind == K_SET_WORD))
    return nullptr;
  return &n;
}

const Node* arg_call_of(const Form& f, const Node& a) {
  if (a.kind != K_CALL && a.kind != K_PATH_CALL && a.kind != K_EXPR) return nullptr;
  const Node* n = computed_call_of(f, a);
  return n && !callee_edits(n->expect) ? n : nullptr;
}

// A series argument an edit may leave changed, or whose change someone
// else would see: owned by an object (its handler is told), the code a
// form was planned from, or the library's.
[[gnu::always_inline]] inline bool series_contained(const Cell& v) {
  if (!is_series_type(v.type())) return true;
  Buffer* b = node_buffer(v.node());
  return !(b->flags & (BUF_OWNED | BUF_CODE | BUF_LIBRARY)) && !b->spare;
}

// The actions a map's first argument stays contained in: the removal of
// a key, which changes its table alone (no owner is told of a map's
// change; the tables' probes check g_table_changes). (Its look-ups have
// ways of their own that keep the pair found for a put after them.)
[[gnu::always_inline]] inline bool map_contained(uint32_t id) { return id == ACT_REMOVE; }

// The statement k of contained_statement_shape, from a pass program of
// the block body: the call's arguments read from their constants and
// words straight into the callee's frame, made as lean_frame makes it
// (above the set-word's, the block's result cell below them, the form
// running and the current code at the statement, as call_in_pass lays
// them out), the action entered there and its value stored as the
// set-word stores it. Nothing but the call's own edits can have changed
// after it: no Vel code ran, no word other than the set-word's was stored,
// no form was made or dropped, and the block is as planned (no series of
// code was among the arguments). CONTAINED_DECLINED, having changed
// nothing, where the callee or an argument is not as planned (the
// general way makes the call, and raises its errors); CONTAINED_RAISED
// with the error's status in *status where the action failed, everything
// left as the general way leaves it; CONTAINED_STORED where the value
// stored is a function or an operator, or replaced one (the program's
// checks of callees are made again).
[[gnu::always_inline]] inline may_gc ContainedEnd contained_call(const Form& cf, const Node& k, const Cell& body,
                                                                 const Cell* args, Cell* out, Status* status,
                                                                 uint32_t at) {
  const bool store = k.kind == K_SET_WORD;
  const Node& n = k.kind == K_CALL || k.kind == K_PATH_CALL ? k : *k.kid[0];
  // Room for the result cell, the set-word's two cells, the callee's copy,
  // the arguments and every refinement's two cells; two frames.
  constexpr ptrdiff_t ROOM = 48;
  if (trace::g_trace.on || g_stack.frame_end - g_stack.frame_top < 2 || g_stack.end - g_stack.top < ROOM) [[unlikely]]
    return CONTAINED_DECLINED;
  // (The word after the call, which nothing here can store, still no
  // operator that would take the call's value.)
  if (k.kind == K_EXPR && !no_operator_after(k)) [[unlikely]]
    return CONTAINED_DECLINED;
  const Cell* name = &n.cell;
  if (n.kind == K_PATH_CALL) {
    // The path's elements those compiled, its head the callee (as
    // run_path_call finds them).
    Buffer* pb = node_buffer(n.cell.node());
    uint32_t first = n.cell.index() < 0 ? 0 : uint32_t(n.cell.index());
    name = &cf.path_cells[n.path];
    if ((pb->used() >> 4) != first + n.path_len || !same_cells(pb->cells() + first, name, n.path_len)) [[unlikely]]
      return CONTAINED_DECLINED;
    const Cell* slot = kept_slot(n, *name);
    if (!slot || !same_cell(*slot, n.expect)) [[unlikely]]
      return CONTAINED_DECLINED;
  } else if (!holds_expected(n)) [[unlikely]] {
    return CONTAINED_DECLINED;
  }
  Cell* result = g_stack.top;
  Cell* copy = result + 1 + store;
  Cell* base = copy + 1;
  // (Above the top until the frames are made: nothing here allocates.)
  // The refinements' arguments, after the call's own, wait here until the
  // unused refinements' cells are written.
  Cell later[CONTAINED_ARGS];
  const uint32_t edits = callee_edits(n.expect);
  // The argument i into a, checked: false where it is not as planned.
  auto take = [&](Cell& a, uint32_t i) __attribute__((always_inline)) {
    if (args) {
      a = args[i];
    } else {
      const Node& x = *n.kid[i];
      if (x.kind == K_CONST) {
        a = x.cell;
        if ((n.known >> i) & 1) return true;
      } else {
        const Cell* v = slot_of(x, x.cell);
        if (!v || !plain_word_type(v->type())) [[unlikely]]
          return false;
        a = *v;
      }
    }
    return func::typeset_has(cf.typesets[n.typesets + i], a.type()) &&
           (!((edits >> i) & 1) || series_contained(a));
  };
  for (uint32_t i = 0; i < n.arity; i++)
    if (!take(base[i], i)) [[unlikely]]
      return CONTAINED_DECLINED;
  for (uint32_t i = n.arity; i < n.count; i++)
    if (!take(later[i - n.arity], i)) [[unlikely]]
      return CONTAINED_DECLINED;
  const TypeId first = base[0].type();
  // (Swap's second series is edited as its first: a port there is its
  // handler's.)
  const bool native = n.expect.is(TYPE_NATIVE);
  if (!(native || contained_type(first) || (first == TYPE_MAP && map_contained(n.expect.w1))) ||
      ((edits & 2) && !is_series_type(base[1].type()))) [[unlikely]]
    return CONTAINED_DECLINED;
  *result = body;
  const uint32_t mark = enter_form(const_cast<Form*>(&cf));
  const NodeId node = body.node();
  const bool library = (node_buffer(node)->flags & BUF_LIBRARY) != 0;
  LibraryCodeScope scope(library);
  Cell saved_code;
  enter_code(&saved_code, !library, body.header, node, at);
  Cell* sbase = nullptr;
  if (store) {
    sbase = stack_mark_at_unchecked(result + 1, FRAME_NATIVE | FRAME_INTERPRETED, k.cell.w2, k.cell.w1);
    *sbase = k.cell;
  }
  *copy = n.expect;
  stack_mark_at_unchecked(base, FRAME_NATIVE | FRAME_INTERPRETED, name->w2, name->w1);
  g_stack.top = base + n.arity;
  if (n.kind == K_PATH_CALL) [[unlikely]] {
    // The used refinements' cells written over the unused ones', as
    // path_arguments writes them.
    if (n.flags & F_REFINEMENTS) unused_here(n);
    for (uint32_t r = 0, i = 0; r < n.nrefs; r++) {
      const PathRef& ref = cf.refs[n.refs + r];
      base[ref.slot] = logic_cell(true);
      for (uint32_t j = 0; j < ref.nargs; j++, i++) base[ref.slot + 1 + j] = later[i];
    }
  } else if (n.flags & F_REFINEMENTS) {
    unused_here(n);
  }
  Status s = native ? g_natives[n.expect.w1](base) : g_types[first].actions[n.expect.w1](base);
  if (s != Status::OK) [[unlikely]] {
    g_forms_top = mark;
    *status = s;
    return CONTAINED_RAISED;
  }
  end_call(base);
  ContainedEnd end = CONTAINED_PLAIN;
  if (store) {
    // The word's cell found after the call, which may have moved it.
    const Cell v = *copy;
    Cell* target = v.is(TYPE_UNSET) ? nullptr : const_cast<Cell*>(slot_of(k, k.cell));
    if (target) [[likely]] {
      if (replaces_check(v) || replaces_check(*target)) end = CONTAINED_STORED;
      *target = v;
    } else {
      // As store_set_word stores it (unset: the store raises).
      assign_word(*sbase, v);
      end = CONTAINED_STORED;
    }
    *sbase = v;
    // (stack_unwind, in line.)
    CallFrame* fr = --g_stack.frame_top;
    g_stack.top = g_stack.base + 1;
    g_stack.base = fr->prev_base;
  }
  g_forms_top = mark;
  *out = result[1];
  g_stack.top = result;
  std::memcpy(&g_current_code, &saved_code, sizeof(Cell));
  return end;
}

[[gnu::noinline]] may_gc ContainedEnd contained_in_pass(const Form& cf, const Node& k, const Cell& body,
                                                       const Cell* args, Cell* out, Status* status) {
  return contained_call(cf, k, body, args, out, status, k.start);
}

[[gnu::noinline]] may_gc ContainedEnd contained_argument(const Form& cf, const Node& k, const Cell& body,
                                                        const Cell* args, Cell* out, Status* status, uint32_t at) {
  return contained_call(cf, k, body, args, out, status, at);
}

// The frames of the call n (choice: a switch's or a case's) while its
// chosen block s runs, as run_several makes them (choice_several's for
// switch and case): the block's result cell answered, the call's frame
// in *base.
static may_gc Cell* open_level(Form& f, const Node& n, const Cell& cond, const Sub& s, bool choice, Cell** base) {
  if (choice) return open_choice(f, n, cond, s, base);
  *base = open_call(n, n.cell);
  push(cond);
  push(f.subs[n.refs - 1].cell);
  if (n.arity == 3) push(f.subs[n.nrefs - 1].cell);
  return push(s.cell);
}

// Those frames closed, the block's value the call's.
static void close_level(bool choice, Cell* base, const Cell& value) {
  if (choice) {
    close_choice(base, value);
  } else {
    *base = value;
    end_call(base);
  }
}

// The frames of the call n while its chosen block s runs are made as
// run_several makes them (choice_several's for switch and case), the
// block's result cell pushed and the block the current code at k.
may_gc bool out_in_level(const Form& cf, const Node& k, const Node& n, const Sub& s, const Cell& cond, const Cell& body,
                         uint32_t len, NodeId cond_node, uint32_t cond_stamp, Cell* out, Status* status, bool one_call) {
  Form& f = const_cast<Form&>(cf);
  StatementEntry e(f, body, n.start);
  Cell* base;
  const bool choice = (n.flags & F_CHOICE) != 0;
  Cell* inner = open_level(f, n, cond, s, choice, &base);
  NodeId snode = s.cell.node();
  Cell block_code;
  bool inner_track = !(node_buffer(snode)->flags & BUF_LIBRARY);
  LibraryCodeScope inner_library(!inner_track);
  enter_code(&block_code, inner_track, s.cell.header, snode, k.start);
  Code code{snode, k.start, s.len, s.stamp};
  bool clean = true;
  Status st = one_call ? out_statement(f, k, code, clean) : run_expr(f, k, code, clean);
  g_forms_top = e.mark;
  if (st != Status::OK) [[unlikely]] {
    *status = st;
    return false;
  }
  checks_lapse();
  bool holds = code.pos == k.end && !trace::g_trace.on && e.released == g_forms_released && planned(code) &&
               series_stamp(e.node) == e.stamp && e.ops == f.passes->ops.data() &&
               (!cond_node || series_stamp(cond_node) == cond_stamp);
  if (holds) [[likely]]
    *out = inner[1];
  if (!holds && code.pos < s.len && !code.at_end()) {
    // The rest of the block, walked; its value the call's.
    Status w = walk_block(s.cell, inner, code.pos, s.len);
    if (w != Status::OK) {
      *status = w;
      return false;
    }
  } else {
    *inner = inner[1];
  }
  std::memcpy(&g_current_code, &block_code, sizeof(Cell));
  g_stack.top = inner + 1;
  close_level(choice, base, *inner);
  if (holds) [[likely]] {
    g_stack.top = e.result;
    std::memcpy(&g_current_code, &e.saved_code, sizeof(Cell));
    return true;
  }
  // The rest of the body after the call, walked.
  return walk_body_rest(body, e.result, Code{e.node, n.end, len}, e.saved_code, out, status);
}

may_gc ContainedEnd contained_in_level(const Form& cf, const Node& k, const Node& n, const Sub& s, const Cell& cond,
                                       const Cell& body, const Cell* args, Cell* out, Status* status) {
  Form& f = const_cast<Form&>(cf);
  StatementEntry e(f, body, n.start);
  Cell* base;
  const bool choice = (n.flags & F_CHOICE) != 0;
  Cell* inner = open_level(f, n, cond, s, choice, &base);
  NodeId snode = s.cell.node();
  Cell block_code;
  bool inner_track = !(node_buffer(snode)->flags & BUF_LIBRARY);
  LibraryCodeScope inner_library(!inner_track);
  enter_code(&block_code, inner_track, s.cell.header, snode, k.start);
  ContainedEnd c = contained_in_pass(cf, k, s.cell, args, out, status);
  g_forms_top = e.mark;
  // (An error leaves with the frames, as from out_in_level.)
  if (c == CONTAINED_RAISED) [[unlikely]]
    return c;
  std::memcpy(&g_current_code, &block_code, sizeof(Cell));
  *inner = c == CONTAINED_DECLINED ? unset_cell() : *out;
  g_stack.top = inner + 1;
  close_level(choice, base, *inner);
  g_stack.top = e.result;
  std::memcpy(&g_current_code, &e.saved_code, sizeof(Cell));
  return c;
}

}  // namespace detail

namespace {


// What a body's end puts back (run_function's scopes), also when an error
// unwinds it.
[[gnu::always_inline]] inline void leave_body(const Step& c) {
  g_body_ctx = c.saved_body_ctx;
  g_body_base = c.saved_body_base;
  context::cell(c.ctx).w2 = c.saved_w2;
  g_library_code = c.saved_library;
}

// An exception passing through the loop ends the bodies it was running as
// their scopes would.
struct StepsFloor {
  uint32_t floor;
  ~StepsFloor() {
    while (g_steps_top > floor) {
      const Step& c = g_steps[--g_steps_top];
      if (body_record(c.kind)) leave_body(c);
    }
  }
};

// The block run that follows a block's one expression in run_expr and
// run_block, when the expression did not end where the block does.
[[gnu::noinline]] may_gc Status block_after(Form& f, const Node& e, Code& code, Cell* result, const int32_t* top,
                                            uint32_t size, uint32_t header) {
  Cell* left = result + 1;
  if (e.kind != K_EXPR) {
    if (code.pos != e.end) VEL_TRY(eval_infix(code, left));
    else if (code.pos < code.end && !planned(code)) VEL_TRY(eval_infix(code, left));
  }
  if (code.pos < code.end && !code.at_end()) VEL_TRY(run_rest(f, top, size, header, result, code, true, false));
  return Status::OK;
}

// Small tests the compiler leaves as calls in a function as large as the
// loop's, spelled out where it runs them: a value a word yields as itself
// (not unset, no operator or function), a typeset's bit, a logic cell.
[[gnu::always_inline]] inline bool plain_type(TypeId t) {
  return t != TYPE_UNSET && t != TYPE_OP && !in_family(t, FAM_CALLABLE);
}
[[gnu::always_inline]] inline bool typeset_takes(const Cell& ts, TypeId t) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ts.w1);
  return t < 96 && (bytes[t >> 3] & (0x80u >> (t & 7)));
}
[[gnu::always_inline]] inline Cell logic_of(bool v) { return Cell{uint32_t(TYPE_LOGIC), uint32_t(v), 0, 0}; }

// The cell of int_op's value. (The cells spelled out: logic_cell is left
// as a call in a function as large as the loop.)
[[gnu::always_inline]] inline Cell int_result_cell(IntResult z) {
  return z.logic ? Cell{uint32_t(TYPE_LOGIC), uint32_t(z.value != 0), 0, 0}
                 : Cell{uint32_t(TYPE_INTEGER), 0, uint32_t(z.value), 0};
}

// cell_op with its commonest case, two integers, spelled out (in a
// function as large as the loop, the compiler leaves cell_op's loads and
// stores of numbers as calls).
[[gnu::always_inline]] inline bool kernel_cells(uint32_t fop, const Cell& l, const Cell& r, Cell* out) {
  if (l.is(TYPE_INTEGER) && r.is(TYPE_INTEGER)) [[likely]] {
    IntResult z = int_op(fop, l.i2(), r.i2());
    if (z.ok) [[likely]] {
      *out = int_result_cell(z);
      return true;
    }
  }
  return cell_op(fop, l, r, out);
}

// int_op for an argument and a constant: a step down (n - 1) and a
// comparison with a bound (n < 2) tested first, without the switch.
[[gnu::always_inline]] inline IntResult local_int_op(uint32_t fop, int32_t a, int32_t b) {
  int32_t r;
  if (fop == FOP_SUB) {
    if (__builtin_sub_overflow(a, b, &r)) return {0, false, false};
    return {r, true, false};
  }
  if (fop == FOP_LT) return {a < b, true, true};
  return int_op(fop, a, b);
}

// cell_op of a chain's operator: a sum or a difference of two integers
// (a + b, (f n - 1) + f n - 2), the commonest, before the kernel's switch.
[[gnu::always_inline]] inline bool chain_op(uint32_t fop, const Cell& l, const Cell& r, Cell* out) {
  if ((fop == FOP_ADD || fop == FOP_SUB) && l.is(TYPE_INTEGER) && r.is(TYPE_INTEGER)) [[likely]] {
    int32_t z;
    if (fop == FOP_ADD ? __builtin_add_overflow(l.i2(), r.i2(), &z) : __builtin_sub_overflow(l.i2(), r.i2(), &z))
      return cell_op(fop, l, r, out);
    store_cell(out, integer_cell(z));
    return true;
  }
  return cell_op(fop, l, r, out);
}

// arith_plain's commonest case: an argument of the body whose context is
// ctx with its cells at base, and an integer constant (n - 1, n < 2), as
// arith_pair computes it; false, having changed nothing, for any other.
// The call's cells end at limit.
[[gnu::always_inline]] inline bool arith_local(const Node& n, NodeId ctx, const Cell* base, const Cell* limit, Cell* out) {
  if (n.local_pair && n.pair_ctx == ctx) [[likely]] {
    const Cell* l = base + n.pair_index;
    if (l < limit && l->is(TYPE_INTEGER) && loop_holds(*n.pair_op)) [[likely]] {
      IntResult z = local_int_op(n.pair_fop, l->i2(), n.pair_k);
      if (z.ok) [[likely]] {
        *out = int_result_cell(z);
        return true;
      }
    }
  }
  return false;
}

// direct_read's tail? of a word of the context ctx, its cells from base
// to limit (a BRANCH_TAIL condition); false, having changed nothing, when
// the general way must run it.
[[gnu::always_inline]] inline bool tail_local(const Form& f, const Node& c, NodeId ctx, const Cell* base,
                                              const Cell* limit, Cell* out) {
  const Node& r = cond_call(c);
  const Node& w = *r.kid[0];
  if (w.cell.w1 != ctx || trace::g_trace.on || !loop_holds(r)) return false;
  const Cell* slot = base + uint32_t(w.cell.i3());
  if (slot >= limit || !is_any_block(slot->type()) || !typeset_takes(f.typesets[r.typesets], slot->type()))
    return false;
  *out = logic_of(slot->index() >= int64_t(node_buffer(slot->node())->used() >> 4));
  return true;
}

// not of an arith_local operator (a BRANCH_NOT condition); false, having
// changed nothing, when the general way must run it.
[[gnu::always_inline]] inline bool not_local(const Node& c, NodeId ctx, const Cell* base, const Cell* limit,
                                             Cell* out) {
  const Node& r = cond_call(c);
  Cell v;
  if (trace::g_trace.on || !loop_holds(r) || !arith_local(*r.kid[0], ctx, base, limit, &v)) return false;
  // arith_local gives a logic value or an integer, which is true.
  *out = logic_of(v.is(TYPE_LOGIC) && !v.w1);
  return true;
}

// The operator in the paren of a BRANCH_PAREN condition, as arith_local
// computes it, while the paren's block is as compiled and no trace would
// show the paren's run; false, having changed nothing, for any other.
[[gnu::always_inline]] inline bool paren_local(const Form& f, const Node& c, NodeId ctx, const Cell* base,
                                               const Cell* limit, Cell* out) {
  const Sub& s = f.subs[cond_call(c).refs - 1];
  if (trace::g_trace.on || !sub_unchanged(f, s))
    return false;
  return arith_local(f.nodes[uint32_t(s.single)], ctx, base, limit, out);
}

// The condition of a body's either, if or unless that branch_here computes.
[[gnu::always_inline]] inline bool branch_cond(const Form& f, const Node& b, NodeId ctx, const Cell* base,
                                               const Cell* limit, Cell* out) {
  const Node& c = *b.kid[0];
  if (b.branch_here == BRANCH_ARITH) return arith_local(c, ctx, base, limit, out);
  if (b.branch_here == BRANCH_CASE) return arith_local(f.nodes[uint32_t(f.first_case)], ctx, base, limit, out);
  if (b.branch_here == BRANCH_TAIL) return tail_local(f, c, ctx, base, limit, out);
  if (b.branch_here == BRANCH_PAREN) return paren_local(f, c, ctx, base, limit, out);
  return not_local(c, ctx, base, limit, out);
}

// arith_plain with its commonest case in line, in the running body.
[[gnu::always_inline]] inline bool arith_here(const Form& f, const Node& n, Cell* out) {
  return arith_local(n, g_body_ctx, g_body_base, g_stack.top, out) || arith_plain(f, n, out);
}

// case's second condition, a constant or a word holding a value (see
// Form::second_case); false when the program must look at it.
[[gnu::always_inline]] inline bool second_cond(const Form& f, NodeId ctx, const Cell* base, const Cell* limit,
                                               Cell* out) {
  const Node& k = f.nodes[uint32_t(f.second_case)];
  if (k.kind == K_CONST) {
    *out = k.cell;
    return true;
  }
  // A word of a context with values in a series found holding true (as
  // `true` does) holds it while the loop's stretch lasts, as a callee
  // found holds (see loop_holds).
  if (k.check_epoch == g_check_epoch) {
    *out = logic_of(true);
    return true;
  }
  const Cell* slot = slot_in(k.values, k.cell, ctx, base, limit);
  if (!slot) return false;
  TypeId t = slot->type();
  if (!plain_type(t)) return false;
  *out = *slot;
  if (k.values && same_cell(*slot, logic_of(true))) k.check_epoch = g_check_epoch;
  return true;
}

// What branch_here found.
enum class Branch { UNDECIDED, VALUE, CHOSEN };

// A body's either, if or unless, as its straight-line program runs it (see
// pure_call), in its commonest shape (a comparison of plain operands,
// literal blocks, a chosen block of one word or of several expressions),
// before the body's scopes are set: its words are read in the context ctx
// with the call's cells from base to limit. VALUE, the body's value in
// out; CHOSEN, the condition in out and the block of several expressions
// in chosen; UNDECIDED, having changed nothing, when the program must run.
[[gnu::always_inline]] inline Branch branch_here(const Form& f, const Node& b, NodeId ctx, const Cell* base,
                                                 const Cell* limit, Cell* out, const Sub** chosen) {
  Cell cond;
  if (b.branch_here && loop_holds(b) && branch_cond(f, b, ctx, base, limit, &cond) &&
      ((b.known & 1) || b.branch_here == BRANCH_CASE || typeset_takes(f.typesets[b.typesets], cond.type())))
      [[likely]] {
    uint32_t sub;
    if (b.expect.w1 == NAT_EITHER) {
      sub = truthy(cond) ? b.refs : b.nrefs;
    } else if (b.branch_here == BRANCH_CASE) {
      // case's first condition chose its block, or its second, a constant
      // or a word's value: the rest are not looked at.
      const Sub& cs = f.subs[b.refs - 1];
      if (!sub_unchanged(f, cs))
        return Branch::UNDECIDED;
      if (truthy(cond)) {
        sub = f.first_case_sub;
      } else if (f.second_case >= 0 && second_cond(f, ctx, base, limit, &cond) && truthy(cond)) {
        sub = f.second_case_sub;
      } else {
        return Branch::UNDECIDED;
      }
    } else if (truthy(cond) == (b.expect.w1 == NAT_IF)) {
      sub = b.refs;
    } else {
      *out = none_cell();
      return Branch::VALUE;
    }
    const Sub& s = f.subs[sub - 1];
    if (s.single >= 0 && sub_unchanged(f, s)) {
      const Node& e = f.nodes[uint32_t(s.single)];
      if (e.kind == K_CONST) {
        *out = e.cell;
        return Branch::VALUE;
      }
      if (e.kind == K_WORD) {
        if (const Cell* slot = slot_in(e.values, e.cell, ctx, base, limit)) {
          TypeId t = slot->type();
          if (plain_type(t)) {
            *out = *slot;
            return Branch::VALUE;
          }
        }
      } else if (e.stepped) {
        *out = cond;
        *chosen = &s;
        return Branch::CHOSEN;
      }
    }
  }
  return Branch::UNDECIDED;
}

// A body's first statement `if cond [return value]` (or unless), as its
// exit program runs it, before the body's scopes are set (see
// branch_here): VALUE, the body's value in out; CHOSEN when the condition
// chose no block, so that the statement, which has no effect, is done;
// UNDECIDED, having changed nothing, when the exit program must run it.
[[gnu::always_inline]] inline Branch return_at(const Form& f, NodeId ctx, const Cell* base, const Cell* limit,
                                               Cell* out) {
  const Node& k = f.nodes[uint32_t(f.first_return)];
  if (!loop_holds(k)) return Branch::UNDECIDED;
  if (f.return_range) {
    // The argument's integer against the range that runs the block, as
    // arith_local's comparison and the choice would decide.
    const Node& c = *k.kid[0];
    const Cell* l = base + c.pair_index;
    if (c.pair_ctx != ctx || l >= limit || !l->is(TYPE_INTEGER) || !loop_holds(*c.pair_op)) return Branch::UNDECIDED;
    if (uint32_t(l->i2()) - uint32_t(k.taken_lo) > k.taken_span) return Branch::CHOSEN;
  } else {
    Cell cond;
    if (!branch_cond(f, k, ctx, base, limit, &cond) ||
        (!(k.known & 1) && !typeset_takes(f.typesets[k.typesets], cond.type())))
      return Branch::UNDECIDED;
    if (truthy(cond) != (k.expect.w1 == NAT_IF)) return Branch::CHOSEN;
  }
  const Sub& s = f.subs[k.refs - 1];
  if (!sub_unchanged(f, s)) return Branch::UNDECIDED;
  const Node& r = f.nodes[uint32_t(f.first_return_call)];
  if (!loop_holds(r)) return Branch::UNDECIDED;
  const Node& e = *r.kid[0];
  if (e.kind == K_CONST) {
    *out = e.cell;
    return Branch::VALUE;
  }
  const Cell* slot = slot_in(e.values, e.cell, ctx, base, limit);
  if (!slot) return Branch::UNDECIDED;
  TypeId t = slot->type();
  // (An integer, the commonest, looked at first.)
  if (t != TYPE_INTEGER && !plain_type(t)) return Branch::UNDECIDED;
  *out = *slot;
  return Branch::VALUE;
}
// return_at out of line, for the loop's own code.
[[gnu::noinline]] Branch return_here(const Form& f, NodeId ctx, const Cell* base, const Cell* limit, Cell* out) {
  return return_at(f, ctx, base, limit, out);
}

[[gnu::noinline]] may_gc Status body_from_start(Form& f, uint32_t header, Cell* result, Code& code,
                                                const Several* given) {
  return run_block(f, f.expr_at.data(), uint32_t(f.expr_at.size()), f.single, header, result, code, true, given);
}

[[gnu::noinline]] may_gc Status chain_walked(Code& code, Cell* left) {
  const Cell* c = code_cell(code);
  if (!c) fire(ErrId::NO_ARG);
  return eval_push_at(code, c, true, false);
}

// The compiled form of a call's callee's body when the call loop can enter
// it (see kept_callee), found and kept in the node; null for a callee the
// general way runs.
// Node::callee_released of a callee whose body the loop does not step
// into, kept while g_forms_released is the rest.
constexpr uint64_t LEAF_CALLEE = uint64_t(1) << 63;

[[gnu::noinline]] Form* callee_found(const Node& n) {
  const Cell& fn = n.expect;
  if (fn.header & func::FN_TRACE) return nullptr;
  Cell body = *func::more_cell(fn, func::MORE_BODY);
  Form* f = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
  if (!f || !(context::cell(func::context_of(fn)).header & context::STACK_VALUES) || f->library) return nullptr;
  // (A body the loop does not run is kept too, marked so that only its
  // own look finds it: see leaf_value.)
  n.callee_form = f;
  n.callee_body = body;
  n.callee_released = f->stepped_body ? g_forms_released : g_forms_released | LEAF_CALLEE;
  return f->stepped_body ? f : nullptr;
}

// The callee is the node's (the loop compared them): its body, its
// context's kind and its trace flag are fixed when a function is made, so
// the form found last time holds while it lives, is not stale and its
// block is unchanged, as form_now would find it (whether the block is the
// library's is fixed with its stamp).
[[gnu::always_inline]] inline Form* kept_callee(const Node& n) {
  Form* f = n.callee_form;
  if (n.callee_released == g_forms_released && form_unchanged(*f))
      [[likely]]
    return f;
  if (n.callee_released == (g_forms_released | LEAF_CALLEE) && form_unchanged(*f)) return nullptr;
  return callee_found(n);
}

// The callee the node keeps (found while g_forms_released is unchanged)
// is still as kept_callee would find it and no trace is on: looked at once
// in a stretch of the loop's own code, which neither changes a block, nor
// turns a trace on (see check_epoch).
[[gnu::noinline]] bool kept_checked(const Node& n) {
  if (trace::g_trace.on || !form_unchanged(*n.callee_form)) return false;
  n.callee_epoch = g_check_epoch;
  return true;
}
[[gnu::always_inline]] inline bool kept_here(const Node& n) {
  return n.callee_epoch == g_check_epoch || kept_checked(n);
}

// A callee the loop does not step into whose body is one expression with
// a straight-line program (nothing in it can fail or call out), its
// arguments and locals written from base to end, far from the stacks'
// ends: the body's value in v, computed in the body's scopes with no frame
// pushed, as branch_here decides a body (nothing would read the frame, the
// callee's copy or the scopes meanwhile); false where the program declines
// (having changed nothing: the general way makes the call).
[[gnu::noinline]] bool leaf_value(const Form& cf, NodeId ctx, Cell* base, Cell* end, Cell* v) {
  if (cf.single < 0) return false;
  const Node& b = cf.nodes[uint32_t(cf.single)];
  if (!b.quick) return false;
  Cell& cc = ctx_cell(ctx);
  const uint32_t saved_w2 = cc.w2;
  const NodeId saved_ctx = g_body_ctx;
  Cell* const saved_base = g_body_base;
  Cell* const saved_top = g_stack.top;
  cc.w2 = cell_index(base);
  g_body_ctx = ctx;
  g_body_base = base;
  g_stack.top = end;
  const Sub* several = nullptr;
  QuickEnd e = run_quick(cf, &cf.quick[b.quick - 1], v, &several);
  g_stack.top = saved_top;
  g_body_ctx = saved_ctx;
  g_body_base = saved_base;
  cc.w2 = saved_w2;
  // (Its steps may have stored into a context.)
  checks_lapse();
  return e == QE_DONE;
}

// leaf_value of the call n whose node keeps its callee's form marked
// LEAF_CALLEE, its value where the callee's copy goes (under base).
[[gnu::noinline]] bool leaf_call(const Node& n, Cell* base, Cell* end) {
  if (trace::g_trace.on || (n.expect.header & func::FN_NO_TRACE) || !form_unchanged(*n.callee_form)) return false;
  return leaf_value(*n.callee_form, func::context_of(n.expect), base, end, base - 1);
}

// A statement storing into a word of a stack context an operator on
// another such word and an integer (see arith_local), nothing after it.
[[gnu::always_inline]] inline bool local_store(const Node& k) {
  return k.kind == K_SET_WORD && k.count == 1 && k.kid[0]->local_pair && k.kid[0]->kind == K_EXPR &&
         k.kid[0]->end == k.end && !k.values && k.cell.i3() >= 0;
}

// The statements before a body's last expression b, through their exit
// programs in turn, in the body's scopes (nothing they do calls out or
// fails), from the one at from: NO_END when `return value` ended the body
// (the value in v), else the position of the first that must run
// otherwise (b's start when all ran): a stored call's or the general way's.
[[gnu::noinline]] uint32_t statements_run(const Form& f, const Node& b, Cell* v, uint32_t from) {
  while (from < b.start) {
    const int32_t x = f.expr_at[from - f.head];
    if (x < 0) break;
    const Node& k = f.nodes[uint32_t(x)];
    if (!k.exit_quick) break;
    if (local_store(k)) {
      // A local or an argument stored from one and an integer (r: n * 2),
      // as arith_local computes the operator: into the call's cell.
      const Node& e = *k.kid[0];
      const NodeId ctx = g_body_ctx;
      Cell* const base = g_body_base;
      Cell* const slot = base + uint32_t(k.cell.i3());
      if (k.cell.w1 == ctx && slot < g_stack.top && loop_no_operator_after(k) && loop_no_operator_after(e) &&
          arith_local(e, ctx, base, g_stack.top, slot)) [[likely]] {
        from = k.end;
        continue;
      }
    }
    const Sub* unused = nullptr;
    QuickEnd e = run_quick(f, &f.quick[k.exit_quick - 1], v, &unused);
    // (Its stores may be into any word.)
    checks_lapse();
    if (e == QE_RETURN) return NO_END;
    if (e != QE_DONE) break;
    from = k.end;
  }
  return from;
}
// The same, a first statement with no exit program (a stored call's)
// looked at in line.
[[gnu::always_inline]] inline uint32_t body_statements(const Form& f, const Node& b, Cell* v, uint32_t from) {
  const int32_t x = f.expr_at[from - f.head];
  if (x >= 0 && !f.nodes[uint32_t(x)].exit_quick) return from;
  return statements_run(f, b, v, from);
}

// The callee's copy, frame, arguments and locals of a call the loop makes,
// one push at a time near the stacks' ends: the stack overflows where the
// general way's would. Answers the frame's base.
[[gnu::noinline]] Cell* push_call_slowly(const Node& n, const Cell* args) {
  push(n.expect);
  Cell* base = stack_mark(FRAME_FUNCTION | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  (g_stack.frame_top - 1)->func_ctx = func::context_of(n.expect);
  for (uint32_t i = 0; i < n.arity; i++) *push_slot() = args[i];
  for (uint32_t i = 0; i < n.locals; i++) *push_slot() = i ? none_cell() : logic_cell(false);
  return base;
}

// The frame of a body's either, if or unless (or case's and switch's
// frames) under its chosen block, one push at a time near the stacks'
// ends, with the body as the current code: the stack overflows where the
// general way's would. Answers the block's result cell.
[[gnu::noinline]] may_gc Cell* open_chosen_slowly(Form& f, const Node& b, const Cell& cond, const Sub& chosen,
                                                  Cell** nbase) {
  if (b.flags & F_CHOICE) return open_choice(f, b, cond, chosen, nbase);
  *nbase = open_call(b, b.cell);
  push(cond);
  push(f.subs[b.refs - 1].cell);
  if (b.arity == 3) push(f.subs[b.nrefs - 1].cell);
  return push(chosen.cell);
}

// run_several's frame of a body's either, if or unless under its chosen
// block where all fits (nothing can fail before the chosen block is the
// current code, so the body never shows as it): the native's copy at at,
// its frame, the condition, the blocks and the chosen block's result
// cell, which it answers; the frame's base in nbase.
[[gnu::always_inline]] inline Cell* write_branch(const Form& f, const Node& b, const Cell& cond, const Sub& chosen,
                                                 Cell* at, Cell** nbase) {
  at[0] = b.expect;
  Cell* base = at + 1;
  stack_mark_at_unchecked(base, FRAME_NATIVE | FRAME_INTERPRETED, b.cell.w2, b.cell.w1);
  base[0] = cond;
  base[1] = f.subs[b.refs - 1].cell;
  if (b.arity == 3) base[2] = f.subs[b.nrefs - 1].cell;
  Cell* result = base + b.arity;
  *result = chosen.cell;
  *nbase = base;
  return result;
}

// A body's record once the native's frames are under its chosen block,
// whose one expression k the loop runs next with the block as the current
// code (its end puts the caller's code, saved in the record, back).
[[gnu::always_inline]] inline void chosen_record(Step& c, const Node* k, const Sub& chosen, Cell* result, Cell* nbase) {
  c.chosen = true;
  c.n = k;
  c.s = &chosen;
  c.j = uint32_t(result - nbase);
  c.inner = result;
  c.code = Code{chosen.cell.node(), chosen.head, chosen.len, chosen.stamp};
  point_code(chosen.cell.header, chosen.cell.node(), chosen.head);
  g_stack.top = result + 1;
}

// A body's record, pushed: the body's function scopes (its context's
// frame, the body's context and base, library code off) saved in it and
// set for the body at base.
[[gnu::always_inline]] inline Step& push_body_step(Step*& sp, Form* cf, NodeId ctx, Cell* base, CallFrame* frame) {
  Step& c = *push_step(sp);
  Cell& cc = ctx_cell(ctx);
  c.kind = S_CALL;
  c.back = OWN_CODE;
  c.f = cf;
  c.base = base;
  c.frame = frame;
  c.ctx = ctx;
  c.saved_w2 = cc.w2;
  c.saved_body_ctx = g_body_ctx;
  c.saved_body_base = g_body_base;
  c.saved_library = g_library_code;
  cc.w2 = cell_index(base);
  g_body_ctx = ctx;
  g_body_base = base;
  g_library_code = 0;
  return c;
}

// A call's entry into a body with nothing to look at again (see `call` in
// run_stepped): the function's frame (a body) at base with its copy under
// it, run_function's scopes and the call's record, and the body's result
// cell from end (a paren's under it, see `entered`), at *top.
[[gnu::always_inline]] inline Step& open_body(Step*& sp, const Node& n, Form* cf, NodeId ctx, Cell* base,
                                              Cell* end, bool in_paren, Cell** top_out) {
  base[-1] = n.expect;
  CallFrame* const frame = g_stack.frame_top;
  stack_mark_at_unchecked(base, FRAME_FUNCTION | FRAME_INTERPRETED | FRAME_BODY, n.cell.w2, n.cell.w1);
  frame->func_ctx = ctx;
  Step& c = push_body_step(sp, cf, ctx, base, frame);
  Cell* top = end;
  if (in_paren) *top++ = none_cell();
  c.result = top;
  *top = n.callee_body;
  std::memcpy(&c.saved_code, &g_current_code, sizeof(Cell));
  *top_out = top;
  return c;
}

// What `entered` does for a body that is case (Form::case_native) whose
// first or second condition branch_here found true, from the call at once
// as for a branch_native body (see `call` in run_stepped), in line (a
// call out of the loop's code cost a tenth of such a call): the
// function's frame (a body) at base, its copy under
// it, run_function's scopes and the record, the body's result cell from
// end (a paren's under it, see `entered`), then case's frames under the
// chosen block (write_case: the stacks have the body's room), whose
// expression it answers.
[[gnu::always_inline]] inline const Node* enter_case_at_once(Step*& sp, const Node& n, Form& cf, const Node& b,
                                                             NodeId ctx, Cell* base, Cell* end, bool in_paren,
                                                             const Cell& v, const Sub& chosen) {
  Cell* top;
  Step& c = open_body(sp, n, &cf, ctx, base, end, in_paren, &top);
  g_stack.top = top + 1;
  Cell* nbase;
  Cell* result = write_choice_of<true>(cf, b, v, chosen, &nbase);
  chosen_record(c, &cf.nodes[uint32_t(chosen.single)], chosen, result, nbase);
  return c.n;
}

// A body's statement storing the value of a call the loop runs (see
// Node::stored_call), the body's record c on top: run_set_word's start,
// with the body's block at the statement as the current code and the
// set-word's frame and cell above the body's result cell (pushed one at a
// time: the stack overflows where the general way's would). The record
// becomes the statement's (S_STORE), in whose code the call runs: no
// record of its own, and a call that is a term before the word after it
// runs with no chain's record, the store looking at that word (see
// close_store). Answers the call.
[[gnu::always_inline]] inline const Node* open_store(Form& f, const Node& k, Step& c) {
  point_code(c.header, f.node, k.start);
  g_stack.top = c.result + 1;
  stack_mark(FRAME_NATIVE | FRAME_INTERPRETED, k.cell.w2, k.cell.w1);
  push(k.cell);
  c.kind = S_STORE;
  c.n = &k;
  c.code.pos = k.start + 1;
  const Node* e = k.kid[0];
  return e->kind == K_EXPR ? e->kid[0] : e;
}

// The first statement that the exit programs left, when it stores a
// call's value: the body's record c (just pushed) runs the body's block
// from it (see body_on). Answers whether it does.
[[gnu::noinline]] bool first_store(Form& f, Step& c, const Node& b, const Cell& body, uint32_t from) {
  const int32_t x = f.single < 0 && from < b.start ? f.expr_at[from - f.head] : -1;
  if (x < 0 || !f.nodes[uint32_t(x)].stored_call || trace::g_trace.on) return false;
  c.header = body.header;
  c.code = Code{f.node, from, f.len, f.stamp};
  g_library_code = 0;
  enter_code(&c.saved_code, true, body.header, f.node, from);
  return true;
}

// The statement's call is done, its value on top, the statement's record
// (S_STORE) on top: the rest of run_set_word (run_expr's look at what
// follows the call, or the chain's of a term before a word, the store,
// the frame's end and the word after it); the record is the body's again.
// The position after the statement in pos; in lapse, whether the stretch
// of the loop's own code ends (see checks_lapse): it does unless the
// value went into a call's cell (a function's local or argument) with
// nothing else run.
[[gnu::always_inline]] inline may_gc Status close_store(Step* sp, uint32_t* pos, bool* lapse) {
  Step& t = sp[-1];
  Form& f = *t.f;
  const Node& n = *t.n;
  const Node& k = *n.kid[0];
  Code code = t.code;
  Cell* const base = t.result + 1;
  t.kind = S_CALL;
  t.n = &f.nodes[uint32_t(f.body_last)];
  Cell* left = base + 1;
  *lapse = true;
  // (The record may move once anything is called.)
  if (code.pos != k.end || (code.pos < code.end && !planned(code)) || (k.kind == K_EXPR && !no_operator_after(k)))
      [[unlikely]]
    VEL_TRY(eval_infix(code, left));
  Cell* slot = store_set_word(n, base);
  *pos = code.pos;
  if ((n.flags & F_TAIL_CHECK) && code.pos == n.end) {
    VEL_TRY(set_word_tail(n, code, base));
    *pos = code.pos;
  }
  *lapse = !slot || slot < g_stack.begin || slot >= g_stack.end || *pos != n.end;
  return Status::OK;
}

// A body's last expression after its stored calls when the loop does not
// run it (see mark_stepped), the body's record c on top: LAST_VALUE with
// its program's value in v; LAST_ENTERED where it is either, if or unless
// whose program chose a block of one expression the loop runs, entered as
// `entered` enters it for a body with no stored call before it (the
// native's frames under the block, the record at its expression);
// LAST_NONE where the general way runs it.
enum LastEnd { LAST_NONE, LAST_VALUE, LAST_ENTERED };
[[gnu::noinline]] LastEnd last_value(Form& f, const Node& b, Cell* v, Step& c) {
  const Sub* chosen = nullptr;
  // (Operators between words and constants, or a choice: a program that
  // stores nothing.)
  QuickEnd e = run_quick(f, &f.quick[b.quick - 1], v, &chosen);
  if (e == QE_DONE) return LAST_VALUE;
  if (e != QE_SEVERAL || (b.flags & (F_BRANCH | F_FUNCTION | F_CHOICE)) != F_BRANCH || chosen->single < 0 ||
      chosen->library || !f.nodes[uint32_t(chosen->single)].stepped || g_stack.end - c.result <= ptrdiff_t(b.arity + 2) ||
      g_stack.frame_top >= g_stack.frame_end)
    return LAST_NONE;
  checks_lapse();
  g_stack.top = c.result + 1;
  Cell* nbase;
  Cell* result = write_branch(f, b, *v, *chosen, g_stack.top, &nbase);
  chosen_record(c, &f.nodes[uint32_t(chosen->single)], *chosen, result, nbase);
  return LAST_ENTERED;
}

// The rest of a body whose record c is on top from its code's position,
// the general way, then run_block's end.
[[gnu::noinline]] may_gc Status body_rest(Form& f, const Step& c) {
  Code code = c.code;
  Cell* const result = c.result;
  const uint32_t header = c.header;
  Cell saved;
  std::memcpy(&saved, &c.saved_code, sizeof(Cell));
  VEL_TRY(run_rest(f, f.expr_at.data(), uint32_t(f.expr_at.size()), header, result, code, true, false));
  leave_code(saved, result);
  return Status::OK;
}

// An operand of a body's last expression: a constant, or an argument or
// local of the running body read in its call's cells; null otherwise.
[[gnu::always_inline]] inline const Cell* last_operand(const Node& x, NodeId ctx, const Cell* base, const Cell* top) {
  if (x.kind == K_CONST) return &x.cell;
  if (x.kind != K_WORD || x.values || x.cell.w1 != ctx || x.cell.i3() < 0) return nullptr;
  const Cell* p = base + uint32_t(x.cell.i3());
  return p < top ? p : nullptr;
}

// A body's last expression that is one operator between two integers so
// read (`a + b`): its value in v, as its program would give it; false,
// having changed nothing, for anything else. Two words of the running
// body's cells (Form::last_ctx) are read there at once.
[[gnu::always_inline]] inline bool last_pair(const Form& f, const Node& b, Cell* v) {
  const Cell* l;
  const Cell* r;
  if (f.last_ctx == g_body_ctx) [[likely]] {
    const Cell* const base = g_body_base;
    const Cell* const top = g_stack.top;
    l = base + f.last_left;
    r = base + f.last_right;
    if (l >= top || r >= top) return false;
  } else {
    if (b.count != 2 || (b.flags & F_PARENS)) return false;
    const NodeId ctx = g_body_ctx;
    const Cell* const base = g_body_base;
    const Cell* const top = g_stack.top;
    l = last_operand(*b.kid[0], ctx, base, top);
    r = last_operand(*b.kid[1]->kid[0], ctx, base, top);
    if (!l || !r) return false;
  }
  const Node& op = *b.kid[1];
  if (!l->is(TYPE_INTEGER) || !r->is(TYPE_INTEGER) || !loop_holds(op)) return false;
  IntResult z = int_op(op.arity, l->i2(), r->i2());
  if (!z.ok) return false;
  // (One wide store: the value is read back whole at once.)
  store_cell(v, int_result_cell(z));
  return true;
}

// How a statement storing a call's value goes (see store_at_once).
enum class Stored { DONE, DONE_OUT, ENTERED, ENTER, GENERAL };

// A statement k storing the value of a call the loop runs, the body's
// record c on top at it, with what `call` in run_stepped does for a call
// of one argument of operators (`a: f n - 1`) whose callee's body begins
// with `if cond [return value]`, taken here where nothing is to be looked
// at again: DONE when return_here gave the callee's value, stored into
// the word as the statement's store stores it, with no frame pushed (none
// would be seen: nothing in between can fail or call out, and far from the
// stacks' ends nothing overflows; the cells are read above the top), the
// record at the position after the statement; DONE_OUT the same, but the
// word after the statement had become an operator, which took the value
// (a status other than OK in st ends the body); ENTERED when the callee's
// body, whose first statement after that `if` (which chose nothing) stores
// a call's value too (Form::return_stores), is entered at that statement,
// the statement's frame and record opened (see open_store), the callee's
// copy, frame, scopes, record and result cell in place as `entered` and
// first_store leave them, the loop to go on in the callee's record with
// that statement's node in next; ENTER
// when the callee's body is to be entered by the loop (its branch in
// entering), the statement's frame and record opened and the callee's
// copy and frame in place as `call` leaves them; GENERAL, having changed
// nothing, when the call must be run by the loop.
[[gnu::always_inline]] inline may_gc Stored store_at_once(Step*& sp, Form& f, const Node& k, Status* st, Branch* entering,
                                                     const Node** next) {
  const Node* t = k.kid[0];
  if (t->kind == K_EXPR && !no_operator_after(*t)) return Stored::GENERAL;
  const Node& n = t->kind == K_EXPR ? *t->kid[0] : *t;
  if (n.pair_arg != PAIR_OPERATOR || !(k.flags & F_STORE) || !loop_holds(n)) return Stored::GENERAL;
  const Node& a = *n.kid[0];
  Cell arg;
  // The word after the statement, looked at above when the expression
  // has that check: the argument's, when it ends there, is that word, and
  // nothing stores into a word before this statement's store, which
  // stores no operator.
  const bool tail_seen = t->kind == K_EXPR && (t->flags & F_TAIL_CHECK) && t->end == k.end;
  // (The word after the argument, often a local, looked at in line.)
  if (!arith_here(f, a, &arg) ||
      ((a.flags & F_TAIL_CHECK) && !(tail_seen && a.end == k.end) && a.check_epoch != g_check_epoch &&
       !no_operator_after(a)) ||
      !((n.known & 1) || typeset_takes(f.typesets[n.typesets], arg.type())))
    return Stored::GENERAL;
  Step& c = sp[-1];
  // Where the general way's call would put its cells, above the
  // statement's frame and cell, and its test of the stacks' ends.
  Cell* const at = c.result + 2;
  Cell* const end = at + 1 + n.arity + n.locals;
  Form* const cf = n.callee_form;
  if (end >= g_stepped_cells_end || g_stack.frame_top + 2 >= g_stepped_frames_end ||
      n.callee_released != g_forms_released || !form_unchanged(*cf) || cf->branch_body || cf->first_return < 0)
    return Stored::GENERAL;
  Cell* const base = at + 1;
  base[0] = arg;
  const NodeId ctx = func::context_of(n.expect);
  Cell v;
  // (In line: a statement's run is out of the loop's own code. The
  // locals are not yet written: a first statement reading one is not
  // decided here, and a callee decided here never sees them.)
  Branch branch = return_at(*cf, ctx, base, base + n.arity, &v);
  if (n.locals && branch != Branch::VALUE) {
    // (The /local refinement's false, then none for each local, two at a
    // time: a last one at end, above the top, is written over or never
    // read.)
    Cell* l = base + n.arity;
    l[0] = logic_of(false);
    for (Cell* p = l + 1; p < end; p += 2) {
      store_cell(p, none_cell());
      store_cell(p + 1, none_cell());
    }
  }
  if (branch == Branch::VALUE) {
    Cell* slot = v.is(TYPE_UNSET) ? nullptr : const_cast<Cell*>(slot_of(k, k.cell));
    if (!slot) return Stored::GENERAL;
    *slot = v;
    c.result[1] = v;
    g_stack.top = c.result + 2;
    c.code.pos = k.end;
    // (A store into a context's value cell ends the loop's stretch.)
    if (slot < g_stack.begin || slot >= g_stack.end) checks_lapse();
    if ((k.flags & F_TAIL_CHECK) && !tail_seen) {
      const Cell* after = slot_in(k.tail_values, k.expect);
      if (!after || after->is(TYPE_OP)) [[unlikely]] {
        // As close_store goes on: the stored value is the left operand.
        point_code(c.header, f.node, k.start);
        Code code = c.code;
        *st = eval_infix(code, c.result + 1);
        sp = steps_now();
        sp[-1].code.pos = code.pos;
        return Stored::DONE_OUT;
      }
    }
    return Stored::DONE;
  }
  open_store(f, k, c);
  c.code.pos = n.end;
  at[0] = n.expect;
  CallFrame* const frame = g_stack.frame_top;
  if (branch == Branch::CHOSEN && cf->return_stores) [[likely]] {
    // The callee's first statement after that `if` (which chose nothing)
    // stores a call's value too: what `entered` and first_store do for
    // it, with nothing to look at again. Its frame (a body),
    // run_function's scopes, the body's record and result cell, and its
    // block at that statement as the current code; the loop goes on in
    // that record.
    stack_mark_at_unchecked(base, FRAME_FUNCTION | FRAME_INTERPRETED | FRAME_BODY, n.cell.w2, n.cell.w1);
    frame->func_ctx = ctx;
    // (c is not used after the push, which may move the records.)
    Step& b = push_body_step(sp, cf, ctx, base, frame);
    const uint32_t from = cf->return_stores_at;
    b.chosen = false;
    *end = n.callee_body;
    b.result = end;
    g_stack.top = end + 1;
    b.header = n.callee_body.header;
    b.code = Code{cf->node, from, cf->len, cf->stamp};
    enter_code(&b.saved_code, true, b.header, cf->node, from);
    *next = &cf->nodes[uint32_t(cf->expr_at[from - cf->head])];
    return Stored::ENTERED;
  }
  stack_mark_at_unchecked(base, FRAME_FUNCTION | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
  frame->func_ctx = ctx;
  g_stack.top = end;
  *entering = branch;
  return Stored::ENTER;
}

// store_statement's way when the statement is not as planned or the word
// after it may have become an operator: the value where the callee's copy
// was, then close_store.
[[gnu::noinline, gnu::cold]] may_gc Status store_slowly(Step*& sp, const Cell& v) {
  g_stack.top[-1] = v;
  uint32_t pos = 0;
  bool lapse = true;
  Status st = close_store(sp, &pos, &lapse);
  sp = lapse ? steps_now() : g_steps + g_steps_top;
  if (st != Status::OK) [[unlikely]]
    return st;
  sp[-1].code.pos = pos;
  return Status::OK;
}

// A statement's call is done with the value v, the statement's record
// (S_STORE) on top, the set-word's frame and the value where the callee's
// copy was above the body's result cell: the rest of run_set_word as
// close_store makes it, the value going straight into the word's cell
// when the statement is as planned and the word after it still no
// operator; else by close_store itself. The record is the body's again,
// at the position after the statement. Answers the status (a status
// other than OK ends the body); where held is given, sets it when the
// value went straight into the word with the record's block found
// unchanged before its end, and then next to the statement after it
// where that one stores a call's value too (Node::next_stored), else
// null.
[[gnu::always_inline]] inline may_gc Status store_statement(Step*& sp, const Cell& v, bool* held = nullptr,
                                                            const Node** next = nullptr) {
  Step& t = sp[-1];
  Form& f = *t.f;
  const Node& n = *t.n;
  const Node& k = *n.kid[0];
  Cell* const base = t.result + 1;
  // (A value that is an operator may make the word after the statement
  // one: close_store looks at that word after the store.) The word after
  // the expression, when it ends the statement, is the one after the
  // statement: looked at once.
  const bool tail_seen = k.kind == K_EXPR && (k.flags & F_TAIL_CHECK) && k.end == n.end;
  if (t.code.pos == k.end && (n.flags & F_STORE) && !v.is(TYPE_UNSET) && !v.is(TYPE_OP) &&
      (t.code.pos >= t.code.end || planned(t.code)) &&
      (k.kind != K_EXPR || no_operator_after(k))) [[likely]] {
    Cell* const slot = const_cast<Cell*>(slot_of(n, n.cell));
    const bool check = (n.flags & F_TAIL_CHECK) && !tail_seen;
    const Cell* after = check ? slot_in(n.tail_values, n.expect) : nullptr;
    if (slot && (!check || (after && !after->is(TYPE_OP)))) [[likely]] {
      *slot = v;
      // The set-word's frame ends with the value.
      *base = v;
      g_stack.frame_top--;
      g_stack.base = g_stack.frame_top->prev_base;
      g_stack.top = base + 1;
      t.kind = S_CALL;
      t.n = &f.nodes[uint32_t(f.body_last)];
      // (A store into a context's value cell ends the loop's stretch.)
      if (slot < g_stack.begin || slot >= g_stack.end) checks_lapse();
      if (held && t.code.pos < t.code.end) {
        *held = true;
        *next = n.next_stored >= 0 ? &f.nodes[uint32_t(n.next_stored)] : nullptr;
      }
      return Status::OK;
    }
  }
  return store_slowly(sp, v);
}

// A body the loop made ends with its value v, its record on top (its
// block's run ended: leave_code), the statement (S_STORE) whose call it
// was under it: the call's end (its frame popped, its scopes put back),
// then the statement's store (store_statement; nothing between could
// fail or call out, so the cells the general way would copy the value
// through are never seen).
[[gnu::always_inline]] inline may_gc Status store_back(Step*& sp, const Cell& v, bool* held, const Node** next) {
  Step& c = sp[-1];
  Cell* const cbase = c.base;
  g_stack.frame_top = c.frame;
  g_stack.base = c.frame->prev_base;
  g_stack.top = cbase;
  leave_body(c);
  pop_step(sp);
  return store_statement(sp, v, held, next);
}

// store_back for body_on: whether its statements go on (else the status
// in st ends the body), plain as at its entry, next the statement to run
// at once (see store_statement). (Where the store found the caller's
// block unchanged, plain holds as it was: the statements' run, which goes
// on only while it does, calls nothing that could set a trace.)
[[gnu::always_inline]] inline may_gc bool stored_back(Step*& sp, const Cell& v, Status* st, bool* plain,
                                                      const Node** next) {
  bool held = false;
  *st = store_back(sp, v, &held, next);
  if (*st != Status::OK) [[unlikely]]
    return false;
  if (!held) *plain = planned(sp[-1].code) && !trace::g_trace.on;
  return true;
}

// The body's statements from the position of its record's code on, the
// record on top, as at the body's entry: the exit programs first, then a
// statement storing a call's value, which goes on at once when its callee
// decides at once (see store_at_once). A callee whose body is such
// statements too is entered here and runs in the same way (store_at_once),
// and a body so run whose caller's statement stores its value ends into
// that statement (store_back), the caller's statements going on: the
// records above floor are the running loop's. Answers the node the loop
// evaluates next, entering set to VALUE: a stored call, the statement's
// record on top (see open_store), or the body's last expression; or a
// stored call whose callee's body is to be entered, with entering its
// branch; or null, the body on top done with the status in st (its value
// in its result cell): `return value` ended it, or its last expression
// (one operator between two words or constants computed in place as its
// program would, else by its program), an error, or the general way from
// the first statement the loop does not run (also once the block has
// changed).
[[gnu::noinline]] may_gc const Node* body_on(Step*& sp, uint32_t floor, Status* st, Branch* entering) {
  *entering = Branch::VALUE;
  bool plain = planned(sp[-1].code) && !trace::g_trace.on;
  // A statement storing a call's value, at the record's position, run at
  // once: the one a body just entered begins at (see store_at_once), or
  // one after a statement so run (Node::next_stored).
  const Node* next = nullptr;
  for (;;) {
    Step& c = sp[-1];
    Form& f = *c.f;
    const Node* kp = next;
    if (!kp) {
      const Node& b = f.nodes[uint32_t(f.body_last)];
      uint32_t from = c.code.pos;
      Cell v;
      // (The statement at from, looked up once: see body_statements.)
      int32_t x = -1;
      if (plain && from < b.start) {
        x = f.expr_at[from - f.head];
        if (x < 0 || f.nodes[uint32_t(x)].exit_quick) {
          from = statements_run(f, b, &v, from);
          if (from == NO_END) {
            c.result[1] = v;
            leave_code(c.saved_code, c.result);
            if (g_steps_top - 1 == floor || sp[-2].kind != S_STORE) return nullptr;
            if (!stored_back(sp, v, st, &plain, &next)) return nullptr;
            continue;
          }
          x = from < b.start ? f.expr_at[from - f.head] : -1;
        }
      }
      c.code.pos = from;
      if (x < 0 || !f.nodes[uint32_t(x)].stored_call) {
        if (plain && from == b.start) {
          if (b.stepped) {
            // The body's block is the level its last expression runs in.
            c.n = &b;
            point_code(c.header, f.node, from);
            g_stack.top = c.result + 1;
            return &b;
          }
          if (!last_pair(f, b, &v)) {
            const LastEnd last = last_value(f, b, &v, c);
            if (last == LAST_ENTERED) return c.n;
            if (last == LAST_NONE) goto rest;
          }
          if (g_steps_top - 1 != floor && sp[-2].kind == S_STORE) [[likely]] {
            // leave_code's, but for the body's result cell, which goes
            // with its frame: the value goes to the statement at once.
            std::memcpy(&g_current_code, &c.saved_code, sizeof(Cell));
            if (!stored_back(sp, v, st, &plain, &next)) return nullptr;
            continue;
          }
          c.result[1] = v;
          leave_code(c.saved_code, c.result);
          return nullptr;
        }
      rest:
        *st = body_rest(f, c);
        sp = steps_now();
        return nullptr;
      }
      kp = &f.nodes[uint32_t(x)];
    }
    next = nullptr;
    const Node& k = *kp;
    Stored how = store_at_once(sp, f, k, st, entering, &next);
    if (how == Stored::DONE) {
      // (The record at the statement after it, its block unchanged.)
      if (k.next_stored >= 0) next = &f.nodes[uint32_t(k.next_stored)];
      continue;
    }
    if (how == Stored::ENTERED) continue;
    if (how == Stored::DONE_OUT) {
      // (The word after the statement had become an operator, whose
      // call may have changed anything.)
      if (*st != Status::OK) return nullptr;
      plain = planned(sp[-1].code) && !trace::g_trace.on;
      continue;
    }
    if (how == Stored::ENTER) {
      const Node* t = k.kid[0];
      return t->kind == K_EXPR ? t->kid[0] : t;
    }
    return open_store(f, k, c);
  }
}

// A statement's call is done, the statement's record on top: its store,
// then the statements after it (see body_on).
[[gnu::noinline]] may_gc const Node* after_store(Step*& sp, uint32_t floor, Status* st, Branch* entering) {
  *entering = Branch::VALUE;
  const Cell v = g_stack.top[-1];
  *st = store_statement(sp, v);
  if (*st != Status::OK) [[unlikely]]
    return nullptr;
  return body_on(sp, floor, st, entering);
}

// close_call's call of a function whose frame, arguments and locals are
// in place, for callees the loop leaves to the general way.
[[gnu::noinline]] may_gc Status call_generic(const Cell& fn, Cell* base) { return run_function(fn, base); }

may_gc Status run_stepped(Form& form, const Cell& body_in, NodeId ctx_in, Cell* base_in) {
  const uint32_t floor = g_steps_top;
  StepsFloor unwind_floor{floor};
  // Whatever ran before the loop may have stored anything anywhere.
  checks_lapse();
  Step* sp = g_steps + g_steps_top;
  Status st = Status::OK;
  // The node to evaluate and the form it is in, for `eval`; the body and
  // frame for `enter`.
  Form* f = &form;
  const Node* e = nullptr;
  const Cell* body = &body_in;
  NodeId ctx = ctx_in;
  Cell* base = base_in;
  Form* callee = &form;
  Cell v;
  // What branch_here found of the body entered, and its chosen block.
  Branch branch;
  const Sub* chosen;
  // A paren whose call runs as if the paren were not there (see K_PAREN),
  // and one that must run as a block after all.
  const Sub* paren = nullptr;
  const Sub* opening = nullptr;
  // The body entered is such a paren's call (see K_PAREN).
  bool down = false;
  // How a body's statements go on (see body_on).
  Branch entering;

enter: {
  f = callee;
  chosen = nullptr;
  branch = Branch::UNDECIDED;
  if (f->branch_body) {
    const Node& b = f->nodes[uint32_t(f->body_last)];
    // either, if or unless, as its program would run it, before the rest
    // of the body's setup: a value ends the call at once. A program can
    // neither fail nor call out, so the body's result cell, its frame's
    // flag and the list of running forms would not be looked at; nor are
    // its scopes, when the loop decides it here.
    branch = branch_here(*f, b, ctx, base, g_stack.top, &v, &chosen);
    if (branch == Branch::VALUE) [[likely]]
      goto leaf;
  } else if (f->first_return >= 0) {
    branch = return_here(*f, ctx, base, g_stack.top, &v);
    if (branch == Branch::VALUE) goto leaf;
  }
}

entered: {
  // The callee's frame is in place and f its form; a body that is not
  // one expression the loop runs had branch_here's look (branch).
  const Node& b = f->nodes[uint32_t(f->body_last)];
  QuickEnd qe = b.stepped ? QE_FAIL : QE_SEVERAL;
  // run_function's scopes: the body's words read the call's cells.
  Cell& cc = ctx_cell(ctx);
  const uint32_t saved_w2 = cc.w2;
  const NodeId saved_ctx = g_body_ctx;
  Cell* const saved_base = g_body_base;
  cc.w2 = cell_index(base);
  g_body_ctx = ctx;
  g_body_base = base;
  // A body of statements before its last expression: their exit programs
  // in turn (nothing they do calls out or fails); `return value` ends the
  // body there, and one that cannot run leaves the body to the general
  // way from that statement on.
  uint32_t from = f->head;
  if (f->single < 0) [[unlikely]] {
    // (The first statement done when return_here found it chose nothing,
    // often the only one before the expression.)
    if (branch == Branch::CHOSEN) from = f->nodes[uint32_t(f->first_return)].end;
    if (from < b.start) from = body_statements(*f, b, &v, from);
    // (A last expression the loop does not run comes after a stored
    // call's statement, which is left here: see after_store.)
    branch = from < b.start ? Branch::CHOSEN : Branch::UNDECIDED;
    if (from == NO_END) {
      g_body_ctx = saved_ctx;
      g_body_base = saved_base;
      cc.w2 = saved_w2;
      goto leaf;
    }
    if (from < b.start) qe = QE_FAIL;
  }
  if (!b.stepped && branch == Branch::UNDECIDED && f->single < 0 && b.branch_here) {
    // A choice after the statements, looked at as a body of it alone has
    // it looked at on entry (its words read the cells the statements
    // stored into).
    branch = branch_here(*f, b, ctx, base, g_stack.top, &v, &chosen);
    if (branch == Branch::VALUE) {
      g_body_ctx = saved_ctx;
      g_body_base = saved_base;
      cc.w2 = saved_w2;
      goto leaf;
    }
  }
  if (!b.stepped && branch == Branch::UNDECIDED) {
    qe = run_quick(*f, &f->quick[b.quick - 1], &v, &chosen);
    checks_lapse();
    if (qe == QE_DONE) {
      g_body_ctx = saved_ctx;
      g_body_base = saved_base;
      cc.w2 = saved_w2;
      goto leaf;
    }
  }
  // run_function's and run_whole's: the frame is a body, its result cell,
  // the form listed as running.
  Step& c = *push_step(sp);
  c.kind = S_CALL;
  c.back = OWN_CODE;
  c.chosen = false;
  c.f = callee;
  c.base = base;
  c.frame = g_stack.frame_top - 1;
  c.ctx = ctx;
  c.saved_w2 = saved_w2;
  c.saved_body_ctx = saved_ctx;
  c.saved_body_base = saved_base;
  c.saved_library = g_library_code;
  c.frame->header |= FRAME_BODY;
  // Both ways here found room for the body's cell (see room_for), and for
  // a paren's call one more: the body and the calls it makes find the
  // stacks as full as they would with the paren's result cell under the
  // call (which the call's value takes as its own), so that they run out
  // where they would.
  if (down) *g_stack.top++ = none_cell();
  c.result = g_stack.top++;
  *c.result = *body;
  if (b.stepped && from == b.start) {
    c.header = body->header;
    // The body's block is the level its expression runs in.
    c.n = &b;
    c.code = Code{f->node, from, f->len, f->stamp};
    // run_block: its expression, with the block as the current code.
    g_library_code = 0;
    enter_code(&c.saved_code, true, body->header, c.code.node, c.code.pos);
    g_stack.top = c.result + 1;
    e = &b;
    goto eval;
  }
  if (qe == QE_FAIL) {
    if (first_store(*f, c, b, *body, from)) {
      e = body_on(sp, floor, &st, &entering);
      goto statement;
    }
    std::memcpy(&c.saved_code, &g_current_code, sizeof(Cell));
    Code code{f->node, from, f->len, f->stamp};
    Cell* result = c.result;
    st = body_from_start(*f, body->header, result, code, nullptr);
    sp = steps_now();
    goto body_done;
  }
  const Node* k = chosen->single >= 0 ? &f->nodes[uint32_t(chosen->single)] : nullptr;
  if (!k || !k->stepped || chosen->library) {
    std::memcpy(&c.saved_code, &g_current_code, sizeof(Cell));
    Several found{&b, chosen, v, chosen->head};
    Code code{f->node, f->head, f->len, f->stamp};
    Cell* result = c.result;
    st = body_from_start(*f, body->header, result, code, &found);
    sp = steps_now();
    goto body_done;
  }
  // run_block's run of the several expressions of the chosen block:
  // the body as the current code, then run_several's frame of the native
  // (its copy, the condition, the blocks, the chosen block's result cell).
  g_library_code = 0;
  Cell* nbase;
  Cell* result;
  if ((b.flags & (F_FUNCTION | F_CHOICE)) == F_CHOICE && (!(b.flags & F_REFINEMENTS) || b.unused != NO_UNUSED))
      [[likely]] {
    // case or switch, as below when all fits: the body's room, which every
    // way here found (see room_for), holds the call's frames and cells and
    // those of the block it runs (see node_room), so choice_fits holds.
    std::memcpy(&c.saved_code, &g_current_code, sizeof(Cell));
    result = b.expect.w1 == NAT_CASE ? write_case(*f, b, v, *chosen, &nbase) : write_choice(*f, b, v, *chosen, &nbase);
  } else if (g_stack.end - g_stack.top >= ptrdiff_t(b.arity + 2) && g_stack.frame_top < g_stack.frame_end &&
             !(b.flags & (F_FUNCTION | F_CHOICE))) [[likely]] {
    std::memcpy(&c.saved_code, &g_current_code, sizeof(Cell));
    result = write_branch(*f, b, v, *chosen, g_stack.top, &nbase);
  } else {
    enter_code(&c.saved_code, true, body->header, f->node, f->head);
    g_stack.top = c.result + 1;
    result = open_chosen_slowly(*f, b, v, *chosen, &nbase);
  }
  chosen_record(c, k, *chosen, result, nbase);
  e = k;
  goto eval;
}

leaf:
  // The body's value, with nothing of its setup to undo: close_call's end.
  *base = v;
  if (g_steps_top == floor) return Status::OK;
  end_call(base);
  goto value;

open_paren: {
  // run_sub_here and run_block of the paren whose block is opening, in
  // f (whose frameless try finds nothing to run without frames).
  const Sub& s = *opening;
  NodeId node = s.cell.node();
  Cell* result = push(s.cell);
  Step& l = *push_step(sp);
  l.kind = S_BLOCK;
  l.back = OWN_CODE;
  l.f = f;
  l.n = &f->nodes[uint32_t(s.single)];
  l.s = &s;
  l.result = result;
  l.code = Code{node, s.head, s.len, s.stamp};
  enter_code(&l.saved_code, true, s.cell.header, node, s.head);
  g_stack.top = result + 1;
  e = l.n;
  goto eval;
}

eval: {
  // The node e pushes its value, as run_node would; the code is that of
  // the block (or chain's block) on top.
  // The block's record (see code_back).
  int32_t back = code_back(sp);
  Code& code = code_of(sp, back);
dispatch:
  switch (e->kind) {
    case K_CONST:
      *push_slot() = e->cell;
      code.pos++;
      goto value;
    case K_WORD: {
      if (const Cell* slot = slot_of(*e, e->cell)) [[likely]] {
        TypeId t = slot->type();
        if (plain_type(t)) [[likely]] {
          *push_slot() = *slot;
          code.pos++;
          goto value;
        }
      }
      Code here = code;
      st = miss(*f, here, false);
      sp = steps_now();
      code_of(sp, back) = here;
      goto generic_done;
    }
    case K_PAREN: {
      code.pos++;
      const Sub& s = f->subs[e->refs - 1];
      if (trace::g_trace.on || s.library || !sub_unchanged(*f, s)) [[unlikely]] {
        st = run_sub(*f, s, false);
        sp = steps_now();
        goto generic_done;
      }
      opening = &s;
      if (e->paren_call) {
        // A call that the loop enters or whose callee decides at once
        // leaves its value where the paren would, and nothing sees the
        // paren's block as the current code meanwhile: the call runs
        // without it (see K_CALL), any other way opens it.
        paren = &s;
        e = &f->nodes[uint32_t(s.single)];
        goto call;
      }
      goto open_paren;
    }
    case K_EXPR: {
      const Step* const records = g_steps;
      Step& ch = *push_step(sp);
      ch.kind = S_CHAIN;
      ch.back = back + BACK_ONE;
      ch.f = f;
      ch.n = e;
      ch.j = 0;
      ch.base = g_stack.top;
      ch.clean = e->kid[0]->kind == K_CONST;
      e = e->kid[0];
      // (The chain's record reads the same code: code_of(sp, back) is
      // where it was, unless the push moved the records.)
      if (g_steps != records) [[unlikely]]
        goto eval;
      back = ch.back;
      goto dispatch;
    }
    case K_CALL:
      break;
    default:
      // Not a node the loop marks.
      fire(ErrId::NOT_DONE);
  }
  // run_call, open_call, run_argument and close_call of a stepped call
  // (a paren's call comes here at once: its code is the paren's block's).
call:
  const Node& n = *e;
  const Sub* const in_paren = paren;
  paren = nullptr;
  if (!(n.flags & F_FUNCTION)) [[unlikely]] {
    // A native's: its frame, then its arguments in turn (args_next).
    if (in_paren) goto open_paren;
    if (trace::g_trace.on || !loop_holds(n)) {
      Code here = code;
      st = run_call(*f, n, here);
      sp = steps_now();
      code_of(sp, back) = here;
      goto generic_done;
    }
    code.pos++;
    // open_call's, written in place: the body's room, which every way into
    // it found (see room_for), holds the call's frame and cells (see
    // node_room).
    Cell* const at = g_stack.top;
    *at = n.expect;
    g_stack.top = at + 1;
    Cell* nbase = stack_mark_at_unchecked(at + 1, FRAME_NATIVE | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
    Step& a = *push_step(sp);
    a.kind = S_ARGS;
    a.back = back + BACK_ONE;
    a.f = f;
    a.n = &n;
    a.base = nbase;
    a.j = 0;
    a.clean = true;
    goto args_next;
  }
  Cell args[STEP_ARGS];
  bool fast = loop_holds(n);
  if (n.pair_arg == PAIR_OPERATOR) [[likely]] {
    // The loop below for its one argument, an operator on an argument and
    // an integer.
    const Node& k = *n.kid[0];
    fast = fast && arith_here(*f, k, &args[0]) && loop_no_operator_after(k) &&
           ((n.known & 1) || typeset_takes(f->typesets[n.typesets], args[0].type()));
  } else if (n.pair_arg == PAIR_CALL) {
    // The same for the operator kernel's call of them, computed in place
    // as the loop below computes it when the two declined.
    const Node& k = *n.kid[0];
    fast = fast && !trace::g_trace.on &&
           (arith_local(k, g_body_ctx, g_body_base, g_stack.top, &args[0]) ||
            (loop_holds(k) && direct_read(*f, k, &args[0], 0))) &&
           typeset_takes(f->typesets[n.typesets], args[0].type());
  } else {
    for (uint32_t i = 0; fast && i < n.arity; i++) {
      const Node& k = *n.kid[i];
      bool known = (n.known >> i) & 1;
      if (k.kind == K_CONST) {
        args[i] = k.cell;
      } else if (k.kind == K_WORD) {
        fast = quick_value(*f, k, &args[i]);
        known = false;
      } else if (k.flags & F_ARITH) {
        fast = arith_here(*f, k, &args[i]) && loop_no_operator_after(k);
      } else {
        // A call computed in place, as run_call computes it.
        const Node& r = k.kind == K_EXPR ? *k.kid[0] : k;
        fast = !trace::g_trace.on && (k.kind != K_EXPR || loop_no_operator_after(k)) && loop_holds(r) &&
               direct_read(*f, r, &args[i], 0);
        known = false;
      }
      if (fast && !known) fast = typeset_takes(f->typesets[n.typesets + i], args[i].type());
    }
  }
  if (!fast) [[unlikely]] {
    if (in_paren) goto open_paren;
    Code here = code;
    st = run_call(*f, n, here);
    sp = steps_now();
    code_of(sp, back) = here;
    goto generic_done;
  }
  if (!in_paren) code.pos = n.end;
  // Far from the stacks' ends (the callee's copy, the frame, the arguments
  // and the locals end below the ends lowered by the most any call the
  // loop makes and any body it enters take), or at least with room for
  // those cells and the frame.
  Cell* const at = g_stack.top;
  Cell* const end = at + 1 + n.arity + n.locals;
  const bool far = end < g_stepped_cells_end && g_stack.frame_top + 1 < g_stepped_frames_end;
  if (far || (g_stack.end - at > ptrdiff_t(n.arity + n.locals) && g_stack.frame_top < g_stack.frame_end)) [[likely]] {
    base = at + 1;
    if (n.arity == 1) [[likely]]
      base[0] = args[0];
    else
      for (uint32_t i = 0; i < n.arity; i++) base[i] = args[i];
    Cell* l = base + n.arity;
    if (far) [[likely]] {
      if (n.locals) write_locals(l, n.locals);
    } else {
      for (uint32_t i = 0; i < n.locals; i++) l[i] = i ? none_cell() : logic_of(false);
    }
    // A callee entered before (see kept_callee), far from the stacks'
    // ends: a body that branch_here decides gives its value with no frame
    // pushed, as nothing would read the frame, the callee's copy or the
    // scopes while it looks; the cells are read in place above the top.
    Form* const cf = n.callee_form;
    if (far && n.callee_released == g_forms_released && kept_here(n)) [[likely]] {
      ctx = func::context_of(n.expect);
      chosen = nullptr;
      branch = Branch::UNDECIDED;
      // (A body of statements before its last expression has its exit
      // programs run once entered, its first decided here when it is
      // `if cond [return value]`.)
      if (cf->branch_body) {
        const Node& b = cf->nodes[uint32_t(cf->body_last)];
        branch = branch_here(*cf, b, ctx, base, end, &v, &chosen);
        if (branch == Branch::VALUE) [[likely]] {
          *at = v;
          g_stack.top = base;
          goto value;
        }
        if (branch == Branch::CHOSEN && cf->branch_native && !chosen->library) [[likely]] {
          // What `entered` does for such a body, with nothing to look at
          // again: the stacks have the body's room (the ends tested above
          // are lowered by it), branch_here found the chosen block of one
          // expression the loop runs, and no statement comes first. The
          // function's frame (a body), run_function's scopes and the
          // record, the body's result cell (a paren's under it, see
          // `entered`), then the native's frames under the chosen block.
          Cell* top;
          Step& c = open_body(sp, n, cf, ctx, base, end, in_paren, &top);
          Cell* nbase;
          Cell* result = write_branch(*cf, b, v, *chosen, top + 1, &nbase);
          chosen_record(c, &cf->nodes[uint32_t(chosen->single)], *chosen, result, nbase);
          f = callee = cf;
          e = c.n;
          goto eval;
        }
        if (branch == Branch::CHOSEN && cf->case_native && !chosen->library) {
          e = enter_case_at_once(sp, n, *cf, b, ctx, base, end, in_paren, v, *chosen);
          f = callee = cf;
          goto eval;
        }
      } else if (cf->first_return >= 0) {
        branch = return_here(*cf, ctx, base, end, &v);
        if (branch == Branch::VALUE) [[likely]] {
          *at = v;
          g_stack.top = base;
          goto value;
        }
      }
      down = in_paren;
      at[0] = n.expect;
      stack_mark_at_unchecked(base, FRAME_FUNCTION | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
      (g_stack.frame_top - 1)->func_ctx = ctx;
      g_stack.top = end;
      f = callee = cf;
      body = &n.callee_body;
      goto entered;
    }
    if (far && n.callee_released == (g_forms_released | LEAF_CALLEE) && leaf_call(n, base, end)) {
      g_stack.top = base;
      goto value;
    }
    if (in_paren) goto open_paren;
    at[0] = n.expect;
    stack_mark_at_unchecked(base, FRAME_FUNCTION | FRAME_INTERPRETED, n.cell.w2, n.cell.w1);
    (g_stack.frame_top - 1)->func_ctx = func::context_of(n.expect);
    g_stack.top = end;
  } else {
    if (in_paren) goto open_paren;
    base = push_call_slowly(n, args);
  }
  const Cell& fn = n.expect;
  ctx = func::context_of(fn);
  callee = trace::g_trace.on ? nullptr : kept_callee(n);
  // The body runs in the loop when the stacks have room for what it may
  // take (see room_for): one test far from the stacks' ends, lowered by
  // the largest such room; the callee's own room nearer to them.
  if (callee && ((g_stack.top < g_stepped_cells_end && g_stack.frame_top < g_stepped_frames_end) ||
                 room_for(*callee))) [[likely]] {
    body = &n.callee_body;
    down = false;
    goto enter;
  }
  st = call_generic(fn, base);
  sp = steps_now();
  if (st != Status::OK) goto unwind;
  end_call(base);
  goto value;
}

generic_done:
  if (st != Status::OK) [[unlikely]]
    goto unwind;
  // fall through: the node's value is pushed.

value: {
  // A node's value is pushed; the record on top goes on with it.
  Step& t = sp[-1];
  f = t.f;
  if (t.kind == S_CHAIN) {
    if (t.j == 0) {
      t.j = 1;
      goto chain_next;
    }
    // The pending operator applies to left and the operand's value.
    const Node& op = *t.n->kid[t.j];
    TypeId src = func::op_source_type(op.expect);
    Cell* left = t.base;
    Cell out;
    // infix_apply's kernel step (op.arity is the operator's FastOp).
    if (!t.declined && !trace::g_trace.on && chain_op(op.arity, *left, left[1], &out)) [[likely]] {
      *left = out;
      g_stack.top = left + 1;
      st = Status::OK;
    } else {
      st = t.declined ? infix_call(op.expect, src, op.cell, left) : infix_apply(op.expect, src, op.cell, left);
      sp = steps_now();
    }
    if (st != Status::OK) [[unlikely]]
      goto unwind;
    Step& t2 = sp[-1];
    t2.clean = false;
    t2.j++;
    goto chain_next;
  }
  if (t.kind == S_ARGS) {
    // The rest of run_argument's run_expr, and its check: a value that
    // ended where planned (the word after a term still no operator) takes
    // no walker's look at what follows.
    const Node& n = *t.n;
    const uint32_t j = t.j;
    const Node& k = *n.kid[j];
    Code& code = code_of(sp, t.back);
    Cell* left = g_stack.top - 1;
    bool clean = false;
    bool ended = true;
    if (k.kind != K_EXPR || k.count == 1) {
      ended = code.pos == k.end;
      if (ended && code.pos < code.end) {
        clean = planned(code);
        ended = clean && (k.kind != K_EXPR || loop_no_operator_after(k));
      }
    }
    if (!ended) [[unlikely]] {
      Code here = code;
      st = eval_infix(here, left);
      sp = steps_now();
      code_of(sp, sp[-1].back) = here;
      if (st != Status::OK) goto unwind;
      clean = false;
    }
    Step& a = sp[-1];
    // (A failed check only makes its error: no call out.)
    const TypeId type = g_stack.top[-1].type();
    if (!(type == TYPE_INTEGER && ((n.int_args >> j) & 1)) &&
        !func::typeset_has(a.f->typesets[n.typesets + j], type)) [[unlikely]] {
      st = check_argument(*a.f, n, j, n.cell, j);
      goto unwind;
    }
    a.j = j + 1;
    a.clean = clean;
    goto args_next;
  }
  // A block's one expression is done: the rest of run_expr and run_block.
  const Node& k = *t.n;
  if (t.code.pos != k.end || k.end != t.code.end) [[unlikely]] {
    // (A statement's set-word never ends its block.)
    if (t.kind == S_STORE) goto stored;
    Code code = t.code;
    const bool whole = t.kind == S_CALL && !t.chosen;
    Cell* result = t.kind == S_CALL && t.chosen ? t.inner : t.result;
    if (whole) {
      st = block_after(*f, k, code, result, f->expr_at.data(), uint32_t(f->expr_at.size()), t.header);
    } else {
      const Sub& s = *t.s;
      st = block_after(*f, k, code, result, &f->sub_top[s.top], s.len - s.head, s.cell.header);
    }
    sp = steps_now();
    if (st != Status::OK) goto unwind;
    sp[-1].code = code;
  }
  Step& b = sp[-1];
  if (b.kind == S_CALL) {
    if (g_steps_top - 1 > floor) [[likely]] {
      // A call the loop made ends: close_choice's, leave_code's, the
      // body's and end_call's ends at once, the value written where the
      // callee's copy was, every frame from the function's up popped (the
      // cells between are above the top from here on).
      Cell* const cbase = b.base;
      cbase[-1] = b.chosen ? b.inner[1] : b.result[1];
      std::memcpy(&g_current_code, &b.saved_code, sizeof(Cell));
      g_stack.frame_top = b.frame;
      g_stack.base = b.frame->prev_base;
      g_stack.top = cbase;
      leave_body(b);
      pop_step(sp);
      goto value;
    }
    if (b.chosen) {
      // run_several's end: the native's frame gives the block's value;
      // the rest of the body's run_block follows (the call is its one
      // expression, so nothing follows it), which puts back the caller's
      // code.
      close_choice(b.inner - b.j, b.inner[1]);
    }
    leave_code(b.saved_code, b.result);
    goto body_done;
  }
  pop_step(sp);
  leave_code(b.saved_code, b.result);
  g_stack.top = b.result + 1;
  goto value;
}

args_next: {
  // run_call's arguments from argument j: the ones the loop runs entered
  // (their values come back to `value`), the others as run_argument takes
  // them; then close_call.
  for (;;) {
    Step& t = sp[-1];
    const Node& n = *t.n;
    if (t.j == n.arity) goto args_close;
    f = t.f;
    const int32_t back = code_back(sp);
    Code& code = code_of(sp, back);
    const Node& k = *n.kid[t.j];
    if (k.stepped && code.pos == k.start && still_planned(code, t.clean)) {
      // A term with a word after it is entered with no chain record: the
      // word is looked at once the value is in (see `value`).
      e = k.kind == K_EXPR && k.count == 1 ? k.kid[0] : &k;
      goto eval;
    }
    Code here = code;
    bool clean = t.clean;
    st = native_argument(*f, n, t.j, here, clean);
    sp = steps_now();
    if (st != Status::OK) [[unlikely]]
      goto unwind;
    code_of(sp, back) = here;
    sp[-1].clean = clean;
    sp[-1].j++;
  }
}

args_close: {
  // All arguments are in: close_call.
  const Node& n = *sp[-1].n;
  Cell* nbase = sp[-1].base;
  pop_step(sp);
  if (n.kernel_op != FOP_NONE && !trace::g_trace.on) {
    // An action or native the operator kernel computes (add, subtract,
    // lesser? ...) on two numbers: its value as the operator's would be,
    // the frame open while the arguments ran closed with it.
    Cell out;
    if (kernel_cells(n.kernel_op, nbase[0], nbase[1], &out)) {
      // end_call's, the value written once where the callee's copy was.
      g_stack.base = (--g_stack.frame_top)->prev_base;
      nbase[-1] = out;
      g_stack.top = nbase;
      goto value;
    }
  }
  if (n.flags & F_REFINEMENTS) push_unused(n);
  st = close_native(n, nbase);
  sp = steps_now();
  if (st != Status::OK) [[unlikely]]
    goto unwind;
  goto value;
}

chain_next: {
  // run_expr_node's loop from operator j.
  Step& t = sp[-1];
  const int32_t cback = t.back;
  Code& code = code_of(sp, cback);
  const Node& n = *t.n;
  Cell* left = t.base;
  f = t.f;
  while (t.j < n.count) {
    const Node& op = *n.kid[t.j];
    if (code.pos != op.start || !still_planned(code, t.clean)) [[unlikely]]
      goto chain_infix;
    if (op.check_epoch != g_check_epoch) [[unlikely]] {
      const Cell* g = own_slot(op);
      if (!g) [[unlikely]]
        goto chain_infix;
      // No longer an operator: the expression ends before the word.
      if (!g->is(TYPE_OP)) [[unlikely]]
        goto chain_done;
      if (!same_cell(*g, op.expect)) [[unlikely]] {
        missed(*f);
        goto chain_infix;
      }
      if (op.values) op.check_epoch = g_check_epoch;
    }
    code.pos++;
    const Node& r = *op.kid[0];
    Cell rv, out;
    bool declined = kernel_operand<false>(*f, r, code, &rv);
    if (declined && chain_op(op.arity, *left, rv, &out)) {
      *left = out;
      code.pos = r.end;
      t.j++;
      continue;
    }
    g_stack.top = left + 1;
    t.declined = declined;
    if (code.pos == r.start) {
      e = &r;
      goto eval;
    }
    Code here = code;
    st = chain_walked(here, left);
    sp = steps_now();
    code_of(sp, cback) = here;
    if (st != Status::OK) goto unwind;
    goto value;
  }
  if (code.pos != n.end || (code.pos < code.end && !still_planned(code, t.clean))) [[unlikely]]
    goto chain_infix;
  // The word after the chain may have become an operator meanwhile.
  if (!loop_no_operator_after(n)) [[unlikely]]
    goto chain_infix;
  goto chain_done;
chain_infix: {
  Code here = code;
  st = eval_infix(here, left);
  sp = steps_now();
  code_of(sp, cback) = here;
  if (st != Status::OK) goto unwind;
}
chain_done:
  pop_step(sp);
  goto value;
}

body_done: {
  // The rest of run_whole and run_function, and close_call's for a call
  // made here.
  Step& c = sp[-1];
  Cell* cbase = c.base;
  if (st == Status::OK) [[likely]] {
    *cbase = *c.result;
  } else if (st == Status::RETURN || st == Status::EXIT) {
    // The signal left the value in this frame's result cell, and the
    // call's code current again (see eval_function_body).
    std::memcpy(&g_current_code, &c.saved_code, sizeof(Cell));
    g_stack.frame_top = c.frame + 1;
    g_stack.base = cbase;
    g_stack.top = cbase + 1;
    st = Status::OK;
  }
  c.frame->header &= ~FRAME_BODY;
  leave_body(c);
  pop_step(sp);
  if (g_steps_top == floor) return st;
  if (st != Status::OK) [[unlikely]]
    goto unwind;
  end_call(cbase);
  goto value;
}

stored:
  // A statement's call is done (see after_store): the loop goes on with
  // the next node, or enters the next statement's callee, or the body
  // ends.
  e = after_store(sp, floor, &st, &entering);
statement:
  if (e) {
    if (entering == Branch::VALUE) {
      f = sp[-1].f;
      goto eval;
    }
    // As `call` goes on with a callee whose body it did not decide at
    // once: its frame is in place (see store_at_once).
    f = callee = e->callee_form;
    body = &e->callee_body;
    ctx = func::context_of(e->expect);
    base = (g_stack.frame_top - 1)->base;
    chosen = nullptr;
    down = false;
    branch = entering;
    goto entered;
  }
  goto body_done;


unwind:
  // A status other than OK ends the records of the body it arose in, as
  // VEL_TRY returns from the node runner's calls; the body takes it.
  while (!body_record(sp[-1].kind)) pop_step(sp);
  goto body_done;
}

}  // namespace


namespace {

[[gnu::always_inline]] inline may_gc Status run_sub_here(Form& f, const Sub& s, bool chain) {
  NodeId node = s.cell.node();
  // (An empty branch's block: eval_block gives its unset.)
  if (trace::g_trace.on || !unchanged(node, s.head, s.len, s.stamp, f.sub_cells.data() + s.cells) ||
      s.len == s.head) [[unlikely]]
    return eval_block(s.cell, chain);
  Cell* result = push(s.cell);
  Code code{node, s.head, s.len, s.stamp};
  VEL_TRY(run_block(f, &f.sub_top[s.top], s.len - s.head, s.single, s.cell.header, result, code));
  g_stack.top = result + 1;
  if (chain) *g_stack.base = *result;
  return Status::OK;
}

[[gnu::noinline]] may_gc Status run_sub(Form& f, const Sub& s, bool chain) { return run_sub_here(f, s, chain); }

}  // namespace

may_gc Status run_form(Form& f, const Cell& block, Cell* result) {
  if (!room_for(f)) [[unlikely]]
    return walk_block(block, result, f.head, f.len);
  return run_whole(f, block.header, result);
}

may_gc Status run_body_block(const Cell& block) {
  if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
    VEL_TRY(interrupted());
  if (!trace::g_trace.on) [[likely]] {
    Form* f = form_now(block);
    if (f && room_for(*f)) [[likely]] {
      // A body of one expression that runs without frames: nothing else
      // of the block's run would be seen.
      Several found{};
      bool chosen = false;
      if (f->single >= 0) [[likely]] {
        const Node& k = f->nodes[uint32_t(f->single)];
        Cell v;
        const Sub* several;
        if (k.quick && !program_rests(f->quick[k.quick - 1].fails)) [[likely]] {
          QuickEnd e = run_quick(*f, &f->quick[k.quick - 1], &v, &several);
          program_ran(f->quick[k.quick - 1].fails, e != QE_DONE && e != QE_SEVERAL);
          if (e == QE_DONE) [[likely]] {
            *g_stack.base = v;
            return Status::OK;
          }
          // The chosen block of several expressions goes on without
          // computing the condition again.
          if (e == QE_SEVERAL) {
            found = Several{&k, several, v, several->head};
            chosen = true;
          }
        }
      }
      Cell* result = push(block);
      uint32_t mark = enter_form(f);
      Code code{f->node, f->head, f->len, f->stamp};
      Status s = run_block(*f, f->expr_at.data(), uint32_t(f->expr_at.size()), f->single, block.header, result, code,
                           true, chosen ? &found : nullptr);
      g_forms_top = mark;
      VEL_TRY(s);
      g_stack.top = result + 1;
      *g_stack.base = *result;
      return Status::OK;
    }
  }
  return eval_block(block, true);
}

// reduce's run of a block's expressions: each as eval_next(code, true)
// evaluates it, in a <body> frame of its own (which a value read in place
// skips), through the node its form has for it while the block is as
// planned and the position an expression's start; else through eval_next.
[[gnu::noinline]] may_gc bool reduce_block(const Cell& block, uint32_t from, ReduceAdd add, void* ctx, Status* status) {
  if (trace::g_trace.on || !block.is(TYPE_BLOCK)) return false;
  uint32_t len = node_buffer(block.node())->used() >> 4;
  uint32_t head = uint32_t(block.index());
  if (head >= len) return false;
  Form* fp = form_for(block.node(), head, len);
  if (!fp) return false;
  Form& f = *fp;
  uint32_t mark = enter_form(&f);
  Code code{f.node, std::max(from, f.head), f.len, f.stamp};
  const uint32_t size = uint32_t(f.expr_at.size());
  bool library_code = node_buffer(f.node)->flags & BUF_LIBRARY;
  Status s = Status::OK;
  while (!code.at_end()) {
    uint32_t at = code.pos - f.head;
    int32_t e = at < size && !trace::g_trace.on && planned(code) ? f.expr_at[at] : -1;
    Cell v;
    if (e >= 0) [[likely]] {
      const Node& k = f.nodes[uint32_t(e)];
      Several several;
      if (quick_value(f, k, &v)) {
        code.pos = k.end;
      } else if (k.quick && pure_step(f, k, &v, &several) == PE_END) {
        // A straight-line program without effects (one that stops short
        // changed nothing: the node runs it all again).
        code.pos = k.end;
      } else {
        LibraryCodeScope library(library_code);
        stack_mark(FRAME_NATIVE, sym_exact(SymId::BODY_TAG), 0);
        s = run_expr(f, k, code);
        if (s != Status::OK) break;
        stack_unwind();
        v = *--g_stack.top;
      }
    } else {
      s = eval_next(code, true);
      if (s != Status::OK) break;
      v = *--g_stack.top;
    }
    add(ctx, v);
  }
  g_forms_top = mark;
  *status = s;
  return true;
}

namespace {

// The passes of a while whose call is not compiled (the walker's, at a
// script's top level): its two blocks have forms of their own. A condition
// of one expression without effects runs through its straight-line program
// before the first pass, and the body's pass program runs the passes, each
// ending with that program's run and test of the next condition. Running
// such a condition again changes nothing, so where the body's program
// does not take the pass (or the condition's program fails) the loop runs
// the condition again the general way. A condition that is not plainly
// true is left to the loop's own test (PASSED).
may_gc PassEnd while_passes(Form& body, const Cell& cond, Passes& p) {
  for (;;) {
    Form* c = form_now(cond);
    if (!c) return PassEnd::BEFORE;
    if (c->single < 0) return PassEnd::NEVER;
    const Node& k = c->nodes[uint32_t(c->single)];
    // (A condition that stores, `not tail? t: next t`, has no effect but
    // its store, after every step that may fail: one that fails has
    // changed nothing, and the loop runs it again.)
    if (!k.quick || !(k.flags & (F_QUIET | F_PURE))) return PassEnd::NEVER;
    // The condition's steps in front of each pass of the body's program,
    // where they read nothing of their form but their nodes.
    if (uint32_t slot = test_pass(body, *c, &c->quick[k.quick - 1])) {
      Passes one = p;
      one.cond = nullptr;
      one.cond_node = c->node;
      one.cond_stamp = c->stamp;
      PassEnd e = run_pass_program(body, slot, body.expr_at.data(), body.head, body.len, one);
      // The test found the condition false, its value in the result cell:
      // the loop's own test ends it.
      if (e == PassEnd::END) e = PassEnd::PASSED;
      p.pos = one.pos;
      p.mark = one.mark;
      p.in_cond = false;
      p.stop = one.stop;
      p.resume = one.resume;
      p.resume_form = one.resume_form;
      p.resume_slot = one.resume_slot;
      p.status = one.status;
      p.walked = one.walked;
      std::copy(one.conds, one.conds + PASS_LEVELS, p.conds);
      return e;
    }
    // A pass left between two runs goes on only in the program it left.
    if (p.resume) return PassEnd::BEFORE;
    Cell v;
    WhileTest test{c, &c->quick[k.quick - 1], !(k.flags & F_QUIET)};
    // A condition that stores runs once a pass: the body's program is
    // there to take the pass it begins.
    if (test.stores)
      if (PassEnd ready = pass_ready(body); ready != PassEnd::PASSED) return ready;
    if (run_while_test(test, &v) != QE_DONE) return PassEnd::BEFORE;
    if (v.is(TYPE_UNSET) || !truthy(v)) {
      *p.result = v;
      return PassEnd::PASSED;
    }
    Passes one = p;
    one.cond = nullptr;
    one.counter = one.last = 0;
    // A condition that stores has run for the pass the program leaves
    // untouched (BEFORE): the loop tests its value, in the result cell,
    // and runs the pass, without running the condition again.
    if (test.stores) *p.result = v;
    PassEnd e = run_pass_program(body, body.pass, body.expr_at.data(), body.head, body.len, one, nullptr, &test);
    if ((e == PassEnd::BEFORE || e == PassEnd::NEVER) && test.stores) return PassEnd::PASSED;
    if (e == PassEnd::END) continue;
    p.pos = one.pos;
    p.mark = one.mark;
    p.in_cond = false;
    std::copy(one.conds, one.conds + PASS_LEVELS, p.conds);
    return e;
  }
}

}  // namespace

may_gc PassEnd run_passes(const Cell& block, Passes& p) {
  if (trace::g_trace.on) return PassEnd::BEFORE;
  Form* f = form_now(block);
  if (!f || !room_for(*f)) return PassEnd::BEFORE;
  if (p.cond) return while_passes(*f, *p.cond, p);
  if (program_rests(f->pass_fails)) return loop_rests(f->pass_fails);
  if (!p.cond) p.body = &block;
  PassEnd e = run_pass_program(*f, f->pass, f->expr_at.data(), f->head, f->len, p);
  program_ran(f->pass_fails, e == PassEnd::BEFORE);
  return e;
}

may_gc Status run_body_rest(const Cell& block, const Passes& p, bool chain) {
  Form* f = trace::g_trace.on ? nullptr : form_now(block);
  if (!f) [[unlikely]] {
    p.walked = true;
    return rest_walked(block, p.pos);
  }
  Cell* result = push(block);
  uint32_t mark = enter_form(f);
  // A statement alone (stop) ends where the block would end.
  uint32_t len = f->len;
  uint32_t end = p.stop ? p.stop : len;
  Code code{f->node, p.pos, end, f->stamp};
  Status s = rest_of_pass(*f, f->expr_at.data(), uint32_t(f->expr_at.size()) - (len - end), f->single, block.header,
                          result, code, p);
  g_forms_top = mark;
  VEL_TRY(s);
  // The statement changed the block: the rest is walked up to the end
  // the pass began with, as the general way goes on.
  if (p.stop && form_now(block) != f) [[unlikely]] {
    p.walked = true;
    if (end < len) VEL_TRY(walk_block(block, result, end, len));
  }
  g_stack.top = result + 1;
  if (chain) *g_stack.base = *result;
  return Status::OK;
}

namespace {

// The form last found without such calls, and g_forms_released then: while
// that holds, the pointer is that same form.
const Form* g_exit_free = nullptr;
uint64_t g_exit_free_at = 0;

// Whether any node of the form calls break or continue as it was compiled:
// a pass program ends its pass or its loop there itself, where a block run
// on its own hands the signal to the loop around it.
[[gnu::noinline]] bool calls_loop_exit(const Form& f) {
  for (uint32_t i = 0; i < f.nodes.size(); i++) {
    const Cell& e = f.nodes[i].expect;
    if (e.is(TYPE_NATIVE) && (e.w1 == NAT_BREAK || e.w1 == NAT_CONTINUE)) return true;
  }
  g_exit_free = &f;
  g_exit_free_at = g_forms_released;
  return false;
}

}  // namespace

may_gc bool run_for_effects(const Cell& block, Status* status) {
  if (trace::g_trace.on) return false;
  Form* f = form_now(block);
  if (!f || !room_for(*f)) return false;
  // One expression that runs without frames: its straight-line program,
  // as for a loop's body (run_body_block).
  if (f->single >= 0) {
    const Node& k = f->nodes[uint32_t(f->single)];
    if (k.quick && !program_rests(f->quick[k.quick - 1].fails)) {
      Cell v;
      const Sub* several;
      QuickEnd e = run_quick(*f, &f->quick[k.quick - 1], &v, &several);
      program_ran(f->quick[k.quick - 1].fails, e != QE_DONE && e != QE_SEVERAL);
      if (e == QE_DONE) {
        *status = Status::OK;
        return true;
      }
      // (A block chosen by it is left to the general way, which computes
      // the choice again: nothing ran before the choice.)
    }
    // One statement a pass program would run as its Q_OUT made in place
    // (an append into a block, a word set to a text made): done here,
    // without the program's set-up around one step. Each declines, having
    // changed nothing seen, where the general way must run it; a Ctrl+C
    // waiting is the general way's to take.
    if (!platform::g_interrupt_pending.load(std::memory_order_relaxed)) {
      Cell r;
      if (detail::append_shape(k) ? detail::appended_in_pass(*f, k, &r)
                                  : detail::made_shape(k) && detail::made_in_pass(*f, k, &r)) {
        *status = Status::OK;
        return true;
      }
    }
  }
  if (program_rests(f->pass_fails)) return false;
  if ((f != g_exit_free || g_forms_released != g_exit_free_at) && calls_loop_exit(*f)) return false;
  // As eval_block: the block's cell on the stack keeps it alive while it
  // runs, and takes its value.
  Cell* result = push(block);
  Passes p{nullptr, 1, 1, result};
  p.body = result;
  PassEnd e = run_pass_program(*f, f->pass, f->expr_at.data(), f->head, f->len, p);
  program_ran(f->pass_fails, e == PassEnd::BEFORE);
  // A pass ended by a Ctrl+C met after it, counted, ran whole: the next
  // block's run takes the Ctrl+C.
  if (e == PassEnd::BEFORE && p.counter > 1) e = PassEnd::END;
  Status s = Status::OK;
  switch (e) {
    case PassEnd::NEVER:
    case PassEnd::BEFORE:
    case PassEnd::RESTS:
      // Nothing of it ran.
      g_stack.top = result;
      return false;
    case PassEnd::REST: s = run_body_rest(*result, p, false); break;
    case PassEnd::RAN: s = p.status; break;
    default: break;
  }
  if (s == Status::OK) g_stack.top = result;
  *status = s;
  return true;
}

}  // namespace vel::interp
