// Compiled forms of blocks: the frameless runs (either, if, unless, any,
// all and the natives computed in place, when no frame of theirs could be
// seen), the straight-line programs that do the same steps laid out once,
// and the pass programs that run a loop body's passes in one program.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "datatypes/bitset.h"
#include "datatypes/char.h"
#include "datatypes/block.h"
#include "datatypes/core_words.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "evaluator/apply.h"
#include "evaluator/arith.h"
#include "evaluator/compiled.h"
#include "evaluator/compiled_form.h"
#include "evaluator/library_bodies.h"
#include "evaluator/natives_control.h"
#include "evaluator/trace.h"
#include "families.h"
#include "memory.h"
#include "native_frames.h"
#include "platform/platform.h"
#include "roots.h"
#include "series_ops.h"
#include "unicode.h"

namespace vel::interp {

using namespace detail;

namespace {

// --- calls whose frames no one sees --------------------------------------------
//
// either, if, unless, any and all whose arguments and chosen blocks hold
// only expressions that can neither fail nor call out (constants, plain
// words, operators on numbers, stores of such values into contexts that
// nothing watches) show nothing but their value and their stores: no
// error or signal can arise while they run, so their frames would never be
// looked at. They run here without frames. Every check comes before the
// one store an expression makes, so a check that fails (a word whose value
// changed type, a rebound operator) leaves everything as it was, and the
// general way runs the call from its start.

constexpr uint32_t PURE_DEPTH = 8;

bool pure_call_chain(const Form& f, const Node& n, Cell* out, uint32_t depth);
bool pure_paren(const Form& f, const Node& k, Cell* out, uint32_t depth);

// A word/word path through an object's field, alone or before the word
// that ends it, read as Q_PATH reads it: false where the field is unset or
// a function (the general way raises or calls) or the path does not hold.
[[gnu::noinline]] bool path_term(const Form& f, const Node& k, Cell* out) {
  if (k.kind == K_EXPR && !no_operator_after(k)) return false;
  int32_t i;
  NodeId ctx;
  const Cell* x = path_value(f, k.kind == K_EXPR ? *k.kid[0] : k, &ctx, &i);
  if (!x || x->is(TYPE_UNSET) || is_callable(x->type())) return false;
  *out = *x;
  return true;
}

// An expression with no effect at all: a quick value, or any or all over
// such expressions.
[[gnu::always_inline]] inline bool pure_cond(const Form& f, const Node& k, Cell* out, uint32_t depth) {
  if (!(k.flags & F_QUIET)) return false;
  if (k.kind == K_CALL) return depth < PURE_DEPTH && pure_call(f, k, out, depth + 1);
  if (k.kind == K_EXPR && k.count == 1 && k.kid[0]->kind == K_CALL)
    return no_operator_after(k) && depth < PURE_DEPTH && pure_call(f, *k.kid[0], out, depth + 1);
  if (k.kind == K_EXPR && !(k.flags & F_ARITH) && k.count >= 2)
    return depth < PURE_DEPTH && pure_call_chain(f, k, out, depth + 1);
  if (k.kind == K_PAREN) return depth < PURE_DEPTH && pure_paren(f, k, out, depth + 1);
  if (k.kind == K_PATH_GET || (k.kind == K_EXPR && k.count == 1 && k.kid[0]->kind == K_PATH_GET))
    return path_term(f, k, out);
  if (k.kind == K_PATH_CALL) return path_kernel_here(f, k, out);
  if (k.kind == K_EXPR && k.count == 1 && k.kid[0]->kind == K_PATH_CALL)
    return no_operator_after(k) && path_kernel_here(f, *k.kid[0], out);
  return quick_value(f, k, out);
}

// A paren of one expression without effects, while its block holds the
// cells compiled: that expression's value, as the paren's run gives it.
[[gnu::noinline]] bool pure_paren(const Form& f, const Node& k, Cell* out, uint32_t depth) {
  const Sub& s = f.subs[k.refs - 1];
  return unchanged(s.cell.node(), s.head, s.len, s.stamp, f.sub_cells.data() + s.cells) &&
         pure_cond(f, f.nodes[uint32_t(s.single)], out, depth);
}

// A call_chain: each term's value, the operator kernel on their numbers
// (the terms have no effects, so nothing has changed when it declines).
[[gnu::noinline]] bool pure_call_chain(const Form& f, const Node& n, Cell* out, uint32_t depth) {
  if (!call_chain(n)) return false;
  Cell v;
  Num acc;
  if (!pure_cond(f, *n.kid[0], &v, depth) || !num_load(v, &acc)) return false;
  for (uint32_t j = 1; j < n.count; j++) {
    const Node& op = *n.kid[j];
    const Cell* g = own_slot(op);
    if (!g || !same_cell(*g, op.expect) || !pure_cond(f, *op.kid[0], &v, depth) || !num_op(op.arity, acc, v))
      return false;
  }
  if (!no_operator_after(n)) return false;
  *out = num_cell(acc);
  return true;
}

}  // namespace

namespace detail {

// An expression whose one effect, if any, is its last step: a store of a
// value without effects, or a call run here.
bool pure_expr(const Form& f, const Node& k, Cell* out, uint32_t depth) {
  if (!(k.flags & F_PURE)) return false;
  if (k.kind == K_SET_WORD) {
    if (!(k.flags & (F_STORE | F_STORE_OBJECT))) return false;
    // The word after the store is the stored one: the walker looks again
    // whether it has become an operator.
    if ((k.flags & F_TAIL_CHECK) && k.expect.w1 == k.cell.w1 && k.expect.w3 == k.cell.w3) return false;
    Cell v;
    if (!pure_cond(f, *k.kid[0], &v, depth) || v.is(TYPE_UNSET)) return false;
    Cell* slot = const_cast<Cell*>(slot_of(k, k.cell));
    if (!slot || ((k.flags & F_STORE_OBJECT) && !quiet_object_store(k.cell.w1, k.cell.w3))) return false;
    *slot = v;
    *out = v;
    return true;
  }
  if (k.kind == K_CALL && (k.flags & F_BRANCH)) return depth < PURE_DEPTH && pure_call(f, k, out, depth + 1);
  if (k.kind == K_EXPR && k.count == 1 && (k.kid[0]->flags & F_BRANCH))
    return no_operator_after(k) && pure_expr(f, *k.kid[0], out, depth);
  return pure_cond(f, k, out, depth);
}

}  // namespace detail

namespace {

// A call's argument gives the literal block compiled in place: a constant
// one always does (both are the cell compiled); one a word follows, while
// that word is no operator.
inline bool block_argument(const Form& f, const Node& arg, const Sub& s) {
  if (arg.kind == K_CONST) return true;
  Cell v;
  return quick_value(f, arg, &v) && same_cell(v, s.cell);
}

// The block a call's argument gives when it is the literal block compiled
// in place, unchanged since.
inline const Sub* pure_block(const Form& f, const Node& arg, uint32_t sub) {
  const Sub& s = f.subs[sub - 1];
  if (!block_argument(f, arg, s)) return nullptr;
  NodeId node = s.cell.node();
  if (!unchanged(node, s.head, s.len, s.stamp, f.sub_cells.data() + s.cells)) return nullptr;
  return &s;
}

// any or all over a block of expressions without effects.
bool pure_conds(const Form& f, const Sub& s, bool any, Cell* out, uint32_t depth) {
  const int32_t* top = &f.sub_top[s.top];
  Cell v = none_cell();
  for (uint32_t p = s.head; p < s.len;) {
    int32_t e = top[p - s.head];
    if (e < 0) return false;
    const Node& k = f.nodes[uint32_t(e)];
    if (!pure_cond(f, k, &v, depth)) return false;
    if (truthy(v) == any) {
      *out = any ? v : none_cell();
      return true;
    }
    p = k.end;
  }
  *out = any || s.len == s.head ? none_cell() : v;
  return true;
}

// --- natives computed in place ---------------------------------------------------
//
// tail?, next and pick on an any-block value or a string (pick by an
// integer, also as the body of a function such as first), find of a char
// in a bitset or a string, not of any value, and make of a block! with an integer
// room, whose arguments are expressions without effects that their
// typesets take: none of them can fail or call out then, so no frame
// pushed for the call would ever be seen. All but make are quiet shapes
// (see pure_shape); make allocates, so the collector may run, and is
// computed only where a call is run (run_call, a set-word's store).

// make's room at most here: a bigger one goes the general way, where a
// failed allocation finds its frame.
constexpr int32_t DIRECT_ROOM = 1 << 16;

// A function's body picked in place (D_PICK_BODY): as compiled, its word
// still naming pick; the index is the body's.
[[gnu::always_inline]] inline bool picked_body_holds(const Node& n) {
  const Cell* pick = series_stamp(n.body_node) == n.body_stamp ? slot_in(n.body_values, n.body_word) : nullptr;
  return pick && same_cell(*pick, n.body_pick);
}

// pick of the string s at the index k: from its position (a position past
// the tail is the tail), k > 0 the k-th char, k < 0 the -k-th before it,
// 0 and an index outside none (series_pick's answer).
[[gnu::always_inline]] inline Cell string_pick(const Cell& s, int64_t k) {
  Buffer* b = node_buffer(s.node());
  uint32_t shift = b->unit_shift();
  int64_t total = int64_t(b->used() >> shift);
  int64_t at = std::min<int64_t>(s.index() < 0 ? 0 : s.index(), total) + (k > 0 ? k - 1 : k);
  if (k == 0 || at < 0 || at >= total) return none_cell();
  return char_cell(get_char(b->head_ptr() + (size_t(at) << shift), b->unit()));
}

// next of the any-block or string s, as series_next: one on, never past
// the tail (its length in total), the cell made whole in registers.
[[gnu::always_inline]] inline Cell series_moved(const Cell& s, int64_t* total) {
  Buffer* b = node_buffer(s.node());
  *total = series_units(b, s.type());
  int32_t at = s.index();
  if (int64_t(at) + 1 <= *total) at++;
  return Cell{s.header, uint32_t(at), s.w2, s.w3};
}

// length?, index?, back, head? or head of the any-block or string v, as
// the series actions answer them (an index before the head counted as
// the head, one past the tail as the tail); false for any other call.
[[gnu::noinline]] bool series_read(uint8_t direct, const Cell& v, Cell* out) {
  Buffer* b = node_buffer(v.node());
  int64_t total = series_units(b, v.type());
  int64_t at = v.index();
  Cell c = v;
  switch (direct) {
    case D_LENGTH_Q: c = integer_cell(int32_t(at < 0 ? total : at > total ? 0 : total - at)); break;
    case D_INDEX_Q: c = integer_cell(int32_t(uint32_t(v.index()) + 1)); break;
    case D_BACK:
      if (at > 0) c.w1 = uint32_t(at - 1);
      break;
    case D_HEAD_Q: c = logic_cell(at == 0); break;
    case D_HEAD: c.w1 = 0; break;
    default: return false;
  }
  store_cell(out, c);
  return true;
}

// skip or at of the any-block or string a[0] by the integer a[1], as the
// series actions move it (clamped to the head and the tail); false for
// any other value, which the action takes (a pair, or another series).
[[gnu::noinline]] bool series_offset_here(uint8_t direct, const Cell* a, Cell* out) {
  if (!picked_series(a[0].type()) || !a[1].is(TYPE_INTEGER)) return false;
  Buffer* b = node_buffer(a[0].node());
  int64_t total = series_units(b, a[0].type());
  int64_t k = a[1].i2(), at = a[0].index();
  int64_t r = direct == D_AT && k >= 1 ? at + k - 1 : at + k;
  Cell c = a[0];
  c.w1 = uint32_t(r < 0 ? 0 : r > total ? total : r);
  store_cell(out, c);
  return true;
}

// tail?, next, tail or pick (a[1] the index) of the any-block, string or
// binary a[0].
[[gnu::always_inline]] inline bool series_direct(const Node& n, const Cell* a, Cell* out) {
  Buffer* b = node_buffer(a[0].node());
  bool text = a[0].is(TYPE_STRING);
  int64_t total = series_units(b, a[0].type());
  if (n.direct == D_TAIL_Q) {
    store_cell(out, logic_cell(a[0].index() >= total));
    return true;
  }
  if (n.direct == D_NEXT || n.direct == D_TAIL) {
    // As series_next: one on, never past the tail; as series_tail: the tail.
    Cell c = a[0];
    if (n.direct == D_TAIL) c.w1 = uint32_t(total);
    else if (int64_t(a[0].index()) + 1 <= total) c.w1 = uint32_t(a[0].index() + 1);
    store_cell(out, c);
    return true;
  }
  if (n.direct != D_PICK && n.direct != D_PICK_BODY) [[unlikely]]
    return series_read(n.direct, a[0], out);
  if (!a[1].is(TYPE_INTEGER)) return false;
  if (text) {
    store_cell(out, string_pick(a[0], a[1].i2()));
    return true;
  }
  // As series_pick, as string_pick counts: a binary's byte an integer.
  int64_t k = a[1].i2();
  int64_t at = std::min<int64_t>(a[0].index() < 0 ? 0 : a[0].index(), total) + (k > 0 ? k - 1 : k);
  if (k == 0 || at < 0 || at >= total) store_cell(out, none_cell());
  else if (a[0].is(TYPE_BINARY)) store_cell(out, integer_cell(int32_t(b->head_ptr()[at])));
  else *out = b->cells()[at];
  return true;
}

// The call's arguments, each an expression without effects whose value
// its typeset takes; false when one is not.
[[gnu::always_inline]] inline bool direct_args(const Form& f, const Node& n, Cell* a, uint32_t depth) {
  if (n.count != n.arity) return false;
  for (uint32_t i = 0; i < n.arity; i++) {
    const Node& k = *n.kid[i];
    // The commonest arguments, a constant (its typeset checked when
    // compiled) and a plain word's value, read here.
    if (k.kind == K_CONST && ((n.known >> i) & 1)) {
      a[i] = k.cell;
      continue;
    }
    if (k.kind == K_WORD) {
      const Cell* slot = slot_of(k, k.cell);
      if (!slot) return false;
      TypeId t = slot->type();
      if (t == TYPE_UNSET || t == TYPE_OP || is_callable(t) || !func::typeset_has(f.typesets[n.typesets + i], t))
        return false;
      a[i] = *slot;
      continue;
    }
    if (!pure_cond(f, k, &a[i], depth) || !func::typeset_has(f.typesets[n.typesets + i], a[i].type())) return false;
  }
  return true;
}

}  // namespace

namespace detail {

// The values find and select look for in a block by comparing cells,
// where the comparison can neither fail, call out nor allocate (a
// datatype, a typeset or a block would match otherwise).
static bool scan_value(TypeId t) {
  return is_all_word(t) || t == TYPE_LOGIC || t == TYPE_NONE || t == TYPE_CHAR || t == TYPE_INTEGER ||
         t == TYPE_PAIR;
}

// The position of the first cell from the block's index on that equals v
// as find compares, or -1.
static int64_t block_scan(const Cell& block, const Cell& v) {
  Buffer* b = node_buffer(block.node());
  int64_t n = b->used() >> 4;
  const Cell* c = b->cells();
  for (int64_t i = block.index() < 0 ? 0 : block.index(); i < n; i++)
    if (compare_cells(&v, &c[i], CMP_FIND) == 0) return i;
  return -1;
}

// find of a text in a string, as the native finds it without refinements
// (out may be a[0]); false for a text too long to search so.
[[gnu::noinline]] static bool text_find_here(const Cell* a, Cell* out) {
  int64_t at = string::find_text_folded(a[0], a[1]);
  if (at == -2) return false;
  if (at < 0) {
    *out = none_cell();
  } else {
    Cell r = a[0];
    r.w1 = uint32_t(at);
    *out = r;
  }
  return true;
}

bool block_find_here(uint8_t direct, const Cell* a, Cell* out) {
  if (!a[0].is(TYPE_BLOCK))
    return direct == D_FIND && a[0].is(TYPE_STRING) && is_any_string(a[1].type()) && text_find_here(a, out);
  int64_t at;
  if (scan_value(a[1].type()))
    at = block_scan(a[0], a[1]);
  else if (a[1].is(TYPE_STRING))
    at = string::find_in_block(a[0], a[1]);
  else
    return false;
  if (direct == D_FIND) {
    *out = a[0];
    if (at < 0) *out = none_cell();
    else out->w1 = uint32_t(at);
  } else {
    Buffer* b = node_buffer(a[0].node());
    *out = at < 0 || uint64_t(at) + 1 >= (b->used() >> 4) ? none_cell() : b->cells()[at + 1];
  }
  return true;
}

// What one program run found of object fields. Nothing a run does can give
// an object a handler, clear a change flag or move a series, so:
struct QuietMemo {
  // The field a store found nothing watching: the run's further stores
  // there need no look (a loop's passes storing into one field).
  NodeId ctx = 0;
  uint32_t index = UINT32_MAX;
  // The value cell of the field in's word names (set in o 'a ...): set's
  // store of that word needs no look-up.
  NodeId in_ctx = 0;
  uint32_t in_index = UINT32_MAX;
  const Cell* in_cell = nullptr;
  [[gnu::always_inline]] bool store(NodeId c, uint32_t i) {
    if (i == index && c == ctx) [[likely]]
      return true;
    return store_slow(c, i);
  }
  [[gnu::noinline]] bool store_slow(NodeId c, uint32_t i) {
    if (!quiet_object_store(c, i)) return false;
    ctx = c;
    index = i;
    return true;
  }
};

static bool set_here_slow(const Cell* a, Cell* out, QuietMemo* quiet);

// set of the word w, one an in of the same run made (set in o 'a ...), to
// v: into the cell in found, its store told by the memo's (see
// QuietMemo); false, having changed nothing, for any other word or value.
[[gnu::always_inline]] inline bool set_in_kept(const Cell& w, const Cell& v, QuietMemo& quiet) {
  if (w.w3 != quiet.in_index || w.w1 != quiet.in_ctx || !quiet.in_cell || !is_word_form(w.type()) ||
      v.is(TYPE_UNSET) || v.is(TYPE_OP) || is_callable(v.type()) || replaces_check(*quiet.in_cell) ||
      !quiet.store(w.w1, quiet.in_index))
    return false;
  store_cell(const_cast<Cell*>(quiet.in_cell), v);
  return true;
}
// set of the word a[0] to a[1]: in's word through the memo, any other
// through set_here_slow.
[[gnu::always_inline]] inline bool set_here(const Cell* a, Cell* out, QuietMemo* quiet = nullptr) {
  if (quiet && set_in_kept(a[0], a[1], *quiet)) [[likely]] {
    store_cell(out, a[1]);
    return true;
  }
  return set_here_slow(a, out, quiet);
}

// The pair a map's select found last, for put of the same key into the
// same map in the call whose arguments it ran in (put m k 1 + any [select
// m k 0]): run is the put's (g_put_run when its arguments began). Nothing
// an argument computed in place does can add, remove or move a pair, or
// change a key's text, so the pair select found is the one put would find.
struct PutMemo {
  Cell map;
  Cell key;
  int32_t at;  // the key cell's index, -1: no live pair
  uint32_t run;
};
static PutMemo g_put_memo;
static uint32_t g_put_run = 1;

// select of key in the map m, kept for the put whose arguments run now
// or, by a program's step, in its run's memo (a put computed by direct_put
// runs its arguments itself, never through steps).
static bool map_select_here(const Cell& m, const Cell& key, Cell* out, MapMemo* memo) {
  int32_t at;
  if (!memo_find(m, key, memo, &at)) return false;
  const Cell* v = map::live_value(m, at);
  *out = v ? *v : none_cell();
  if (!memo) g_put_memo = PutMemo{m, key, at, g_put_run};
  return true;
}

// find of key in the map m, as the action answers it: the key a live pair
// stores (a set-word's as a word), or none.
static bool map_find_here(const Cell& m, const Cell& key, Cell* out, MapMemo* memo) {
  int32_t at;
  if (!memo_find(m, key, memo, &at)) return false;
  if (!map::live_value(m, at)) {
    *out = none_cell();
    return true;
  }
  Cell k = node_buffer(m.w2)->cells()[at];
  if (k.is(TYPE_SET_WORD)) k.set_type(TYPE_WORD);
  *out = k;
  return true;
}

// to integer! or to float! of a string, as the datatypes' to actions scan
// it: false for a text they refuse, whose error they raise.
[[gnu::noinline]] static bool text_number_here(const Cell* a, Cell* out) {
  if (a[0].w1 == TYPE_INTEGER) {
    int32_t v;
    if (!integer_from_text(a[1], &v)) return false;
    store_cell(out, integer_cell(v));
    return true;
  }
  double d;
  if (a[0].w1 != TYPE_FLOAT || !float_from_text(a[1], &d)) return false;
  store_cell(out, float_cell(d));
  return true;
}

// to integer! or to float! of an integer or a float (to integer! of a char
// too) or of a string, and to char! of a char or an integer that is a code
// point, as the datatypes' to actions make them: false where the action
// must decide (a float out of integer!'s range, an integer no char has, a
// text that reads as no number, which it raises, any other type).
[[gnu::noinline]] static bool to_number_here(const Cell* a, Cell* out) {
  if (!a[0].is(TYPE_DATATYPE)) return false;
  TypeId t = a[1].type();
  if (a[0].w1 == TYPE_CHAR) {
    if ((t != TYPE_INTEGER && t != TYPE_CHAR) || a[1].i2() < 0 || a[1].i2() > CHAR_MAX_CODE) return false;
    store_cell(out, char_cell(a[1].w2));
    return true;
  }
  if (t == TYPE_STRING) return text_number_here(a, out);
  if (a[0].w1 == TYPE_INTEGER) {
    if (t == TYPE_INTEGER || t == TYPE_CHAR) {
      store_cell(out, integer_cell(a[1].i2()));
      return true;
    }
    if (t != TYPE_FLOAT) return false;
    double d = a[1].f64();
    if (float_overflows_int(d)) return false;
    store_cell(out, integer_cell(int32_t(std::trunc(d))));
    return true;
  }
  if (a[0].w1 != TYPE_FLOAT) return false;
  if (t == TYPE_FLOAT) {
    store_cell(out, float_cell(a[1].f64()));
    return true;
  }
  if (t != TYPE_INTEGER) return false;
  store_cell(out, float_cell(double(a[1].i2())));
  return true;
}

// The kernel's call (D_KERNEL) that num_op declined: a remainder with a
// float, or the library's mod or modulo (while their bodies hold) of
// integers and floats, as num_other computes them; false for any other.
[[gnu::noinline]] bool kernel_other(const Node& n, const Cell* a, Cell* out) {
  if (n.kernel_op != FOP_REM) return kernel_fop_holds(n.kernel_op) && modulo_cells(n.kernel_op, a[0], a[1], out);
  TypeId t = a[0].type();
  if (t != TYPE_INTEGER && t != TYPE_FLOAT) return false;
  NumOther z = num_other(n.kernel_op, t, t == TYPE_FLOAT ? 0 : a[0].i2(), t == TYPE_FLOAT ? a[0].f64() : 0.0, a[1]);
  if (!z.ok) return false;
  store_cell(out, num_cell(Num{z.type, z.i, z.f}));
  return true;
}

// find, in, select, pick, set and to computed on their arguments' values a, each
// one its typeset takes: false, having changed nothing, where the general
// way must run the call.
[[gnu::always_inline]] inline bool direct_pair(const Node& n, Cell* a, Cell* out, QuietMemo* quiet = nullptr,
                                               MapMemo* memo = nullptr) {
  switch (n.direct) {
    case D_FIND:
      if (a[0].is(TYPE_MAP)) return map_find_here(a[0], a[1], out, memo);
      if (!a[1].is(TYPE_CHAR)) return block_find_here(D_FIND, a, out);
      if (a[0].is(TYPE_BITSET)) {
        store_cell(out, bitset::test_bit(a[0], a[1].w2) ? logic_cell(true) : none_cell());
        return true;
      }
      if (!a[0].is(TYPE_STRING)) return block_find_here(D_FIND, a, out);
      if (int64_t at = string::find_char_folded(a[0], a[1].w2); at < 0) {
        *out = none_cell();
      } else {
        *out = a[0];
        out->w1 = uint32_t(at);
      }
      return true;
    case D_IN: {
      // As the native: a word of the object, bound to it, or none.
      if (!a[0].is(TYPE_OBJECT) || !a[1].is(TYPE_WORD)) return false;
      int32_t i;
      const Cell* x = word_field_value(n, a[0].w1, a[1], &i);
      if (i < 0) {
        *out = none_cell();
        return true;
      }
      if (quiet && x) {
        quiet->in_ctx = a[0].w1;
        quiet->in_index = uint32_t(i);
        quiet->in_cell = x;
      }
      *out = a[1];
      out->w1 = a[0].w1;
      out->w3 = uint32_t(i);
      return true;
    }
    case D_SELECT: {
      if (a[0].is(TYPE_MAP)) return map_select_here(a[0], a[1], out, memo);
      if (a[0].is(TYPE_BLOCK)) return block_find_here(D_SELECT, a, out);
      // As object::select_quiet, the field found through the node's cache.
      if (!a[0].is(TYPE_OBJECT) || !is_word_form(a[1].type())) return false;
      int32_t i;
      const Cell* v = word_field_value(n, a[0].w1, a[1], &i);
      if (v && v->is(TYPE_UNSET)) return false;
      *out = v ? *v : none_cell();
      return true;
    }
    case D_PICK: return picked_series(a[0].type()) && series_direct(n, a, out);
    case D_SET: return set_here(a, out, quiet);
    case D_TO: return to_number_here(a, out);
    case D_KERNEL: {
      if (cell_op(n.kernel_op, a[0], a[1], out)) return true;
      // (mod and modulo, and a remainder of floats, out of line.)
      if (n.kernel_op == FOP_REM || n.kernel_op == FOP_MOD || n.kernel_op == FOP_MODULO) return kernel_other(n, a, out);
      int eq = n.expect.is(TYPE_NATIVE) ? plain_equality_op(n.kernel_op, n.expect, a[0], a[1]) : -1;
      if (eq < 0) return false;
      store_cell(out, logic_cell(eq != 0));
      return true;
    }
    // (skip and at out of the cases above: their table stays as it was.)
    case D_CALLED: return called_here(n, a, out);
    default: return series_offset(n.direct) && series_offset_here(n.direct, a, out);
  }
}

// A call computed in place (see Direct) whose callee is the one compiled;
// false, having changed nothing, for other arguments.
// get of the word w, as the native gives it: false for a word without a
// value (or one the general lookup must find), which the native raises.
static bool get_here(const Cell& w, Cell* out) {
  if (!w.is(TYPE_WORD)) return false;
  const Cell* v = w.w1 && w.i3() >= 0 ? word_slot(w) : nullptr;
  if (!v || v->is(TYPE_UNSET)) return false;
  *out = *v;
  return true;
}

// negative?, positive? or zero? (D_SIGN_Q) and absolute (D_ABSOLUTE) of an
// integer or a float, even? and odd? of an integer, as their routines give
// them: false, having changed nothing, for any other value and for the
// absolute of the least integer, whose overflow the action raises.
[[gnu::noinline]] bool number_on(const Node& n, const Cell& v, Cell* out) {
  // (A call of one argument made on its frame, out of line.)
  if (n.direct == D_CALLED) return called_here(n, &v, out);
  if (n.direct != D_SIGN_Q && n.direct != D_ABSOLUTE) return false;
  bool yes;
  if (v.is(TYPE_INTEGER)) {
    int32_t i = v.i2();
    if (n.direct == D_ABSOLUTE) {
      // (The value's own header, as the action leaves it.)
      if (i == INT32_MIN) return false;
      Cell c = v;
      c.w2 = uint32_t(i < 0 ? -i : i);
      store_cell(out, c);
      return true;
    }
    if (n.type_test >= SIGN_EVEN) yes = ((i & 1) == 0) == (n.type_test == SIGN_EVEN);
    else yes = n.type_test == NAT_NEGATIVE_Q ? i < 0 : n.type_test == NAT_POSITIVE_Q ? i > 0 : i == 0;
  } else if (v.is(TYPE_FLOAT)) {
    // (even? and odd? of a float are the action's.)
    if (n.type_test >= SIGN_EVEN) return false;
    double d = v.f64();
    if (n.direct == D_ABSOLUTE) {
      Cell c = v;
      c.set_f64(std::fabs(d));
      store_cell(out, c);
      return true;
    }
    yes = n.type_test == NAT_NEGATIVE_Q ? d < 0.0 : n.type_test == NAT_POSITIVE_Q ? d > 0.0 : d == 0.0;
  } else {
    return false;
  }
  store_cell(out, logic_cell(yes));
  return true;
}

bool direct_read(const Form& f, const Node& n, Cell* out, uint32_t depth) {
  // put, set, poke, remove, take and clear store: they are computed only where
  // their call runs (direct_call).
  if (n.direct == D_PUT || n.direct == D_SET || n.direct == D_POKE || series_edit(n.direct)) return false;
  Cell a[2];
  if (n.direct == D_NOT) {
    if (!direct_args(f, n, a, depth)) return false;
    *out = logic_cell(!truthy(a[0]));
    return true;
  }
  if (n.direct == D_TYPE_Q) {
    if (!direct_args(f, n, a, depth)) return false;
    *out = logic_cell(type_test(n.type_test, a[0].type()));
    return true;
  }
  if (n.direct == D_FIND || n.direct == D_IN || n.direct == D_SELECT || n.direct == D_KERNEL || n.direct == D_TO ||
      series_offset(n.direct)) {
    if (n.made_key) [[unlikely]] {
      // select of a made key: the map's value, then the key made in place.
      const Node& k = *n.kid[0];
      const Cell* m = k.kind == K_WORD ? slot_of(k, k.cell) : nullptr;
      if (m) a[0] = *m;
      else if (k.kind == K_WORD || !pure_cond(f, k, &a[0], depth)) return false;
      return made_key_read(f, n, a[0], out);
    }
    return direct_args(f, n, a, depth) && direct_pair(n, a, out);
  }
  if (n.direct == D_GET) return direct_args(f, n, a, depth) && get_here(a[0], out);
  if (n.direct == D_SIGN_Q || n.direct == D_ABSOLUTE) return direct_args(f, n, a, depth) && number_on(n, a[0], out);
  if (n.direct == D_CALLED) return direct_args(f, n, a, depth) && called_here(n, a, out);
  if (n.direct == D_PICK_BODY) {
    if (!picked_body_holds(n)) return false;
    a[1] = integer_cell(n.body_at);
  }
  // The commonest shape, a word's series (also before the word that ends
  // its expression) and a constant index (its typeset checked when
  // compiled), read here.
  const Node* s = n.count == n.arity && (n.arity == 1 || n.kid[1]->kind == K_CONST) ? term_alone(*n.kid[0]) : nullptr;
  if (s && s->kind == K_WORD) [[likely]] {
    const Cell* slot = slot_of(*s, s->cell);
    if (!slot || !picked_series(slot->type()) || !func::typeset_has(f.typesets[n.typesets], slot->type()))
      return false;
    a[0] = *slot;
    if (n.arity == 2) {
      if (!((n.known >> 1) & 1)) return false;
      a[1] = n.kid[1]->cell;
    }
  } else if (!direct_args(f, n, a, depth) || !picked_series(a[0].type())) {
    return false;
  }
  return series_direct(n, a, out);
}

// put as the action does it on a map, a key it holds live taking the
// value (one that would be added or revived goes to the action); the
// value is put's. Nothing here can fail, call out or allocate; false,
// having changed nothing, when the general way must run it.
bool direct_put(const Form& f, const Node& n, Cell* out, uint32_t depth) {
  Cell a[3];
  int32_t at;
  uint32_t run = ++g_put_run;
  if (!direct_args(f, n, a, depth) || !a[0].is(TYPE_MAP) || a[2].is(TYPE_UNSET)) return false;
  const PutMemo& memo = g_put_memo;
  if (memo.run == run && same_cell(memo.map, a[0]) && same_cell(memo.key, a[1])) at = memo.at;
  else if (!find_quiet_kept(a[0], a[1], &at)) return false;
  Cell* slot = map::live_value(a[0], at);
  // (A key removed before is revived in its pair.)
  if (!slot && !map::revive_quiet(a[0], a[1], a[2])) return false;
  if (slot) *slot = a[2];
  *out = a[2];
  return true;
}

// Q_POKE's store, as direct_poke's, on the series and the position kept
// (kept[0], kept[1]) and the value *v, which it leaves as poke's value.
// A text may be a map's key: a look-up of the run may not hold after it.
[[gnu::noinline]] static bool poke_step(const Form& f, const Node& n, const Cell* kept, Cell* v, MapMemo* memo) {
  const Cell* ts = &f.typesets[n.typesets];
  Cell a[3] = {kept[0], kept[1], *v};
  if (!func::typeset_has(ts[0], a[0].type()) || !func::typeset_has(ts[1], TYPE_INTEGER) ||
      !func::typeset_has(ts[2], a[2].type()) || !poke_here(a, v))
    return false;
  if (!a[0].is(TYPE_BLOCK)) memo->set = false;
  return true;
}

bool direct_poke(const Form& f, const Node& n, Cell* out, uint32_t depth) {
  Cell a[3];
  return direct_args(f, n, a, depth) && poke_here(a, out);
}

// remove (d D_REMOVE: one element) or clear (D_CLEAR: every element) from
// the position of the block, or with bytes the string or the binary, s, as the series
// actions make them: the series as it was given, its stamp bumped. Only
// where nothing can fail, call out or allocate: no object owning the
// series (its handler would be told), no code planned from it (BUF_CODE,
// as for poke), not the library's. False, having changed nothing, where
// the action must run. A text may be a map's key: a program's run, which
// keeps what a look-up found, drops that after it (as after Q_EDIT's).
// The element at index (below total) of the series node removed, or with
// clear every element from it, as edit_here removes them.
[[gnu::always_inline]] inline void remove_here(Buffer* b, NodeId node, uint64_t index, uint64_t total, bool clear) {
  uint32_t shift = b->unit_shift();
  uint32_t to = b->head + uint32_t(index << shift);
  if (clear || index + 1 == total) {
    b->tail = to;
  } else if (index == 0 && shift == 4) {
    drop_head_bytes(b, 16);
  } else {
    uint32_t from = to + (1u << shift);
    std::memmove(b->data() + to, b->data() + from, b->tail - from);
    b->tail -= from - to;
  }
  series_changed(node);
}

// The series remove, take and clear edit in place: a block, a string and
// a binary.
[[gnu::always_inline]] inline bool edited_series(TypeId t) {
  return t == TYPE_BLOCK || t == TYPE_STRING || t == TYPE_BINARY;
}

// take of the block, string or binary s, as edit_here would (D_TAKE);
// with last, take/last: the series' last element where s is not at its
// tail.
[[gnu::noinline]] static bool take_here(const Cell& s, Cell* out, bool last = false) {
  TypeId t = s.type();
  if (!edited_series(t)) return false;
  Buffer* b = node_buffer(s.node());
  if (b->flags & (BUF_OWNED | BUF_CODE | BUF_LIBRARY)) return false;
  uint64_t total = b->length(), index = uint64_t(s.index() < 0 ? 0 : s.index());
  if (index >= total) {
    store_cell(out, none_cell());
    return true;
  }
  if (last) index = total - 1;
  Cell r;
  if (t == TYPE_STRING) {
    r = char_cell(get_char(b->head_ptr() + (size_t(index) << b->unit_shift()), b->unit()));
  } else if (t == TYPE_BINARY) {
    r = integer_cell(int32_t(b->head_ptr()[index]));
  } else {
    r = b->cells()[index];
    if (r.is(TYPE_UNSET) || is_callable(r.type())) return false;
  }
  remove_here(b, s.node(), index, total, false);
  store_cell(out, r);
  return true;
}

[[gnu::noinline]] static bool edit_here(uint8_t d, const Cell& s, Cell* out) {
  if (d == D_TAKE) return take_here(s, out);
  if (!edited_series(s.type())) return false;
  Buffer* b = node_buffer(s.node());
  if (b->flags & (BUF_OWNED | BUF_CODE | BUF_LIBRARY)) return false;
  uint64_t total = b->length(), index = uint64_t(s.index() < 0 ? 0 : s.index());
  if (index < total) remove_here(b, s.node(), index, total, d == D_CLEAR);
  store_cell(out, s);
  return true;
}

bool direct_edit(const Form& f, const Node& n, Cell* out) {
  Cell a[1];
  return direct_args(f, n, a, 0) && edit_here(n.direct, a[0], out);
}

// The call a Q_STORE_CALL's set-word k stores: its value, or the one call
// of its value that a word follows.
[[gnu::always_inline]] inline const Node& stored_call_node(const Node& k) {
  const Node* v = k.kid[0];
  return v->kind == K_EXPR ? *v->kid[0] : *v;
}

// Q_STORE_CALL's call n: put or poke on the two values kept and the value
// *v, or remove, take or clear of the series *v, as Q_PUT, Q_POKE and
// direct_edit make them; *v then the call's value. False, having changed
// nothing, where the general way must run it.
[[gnu::noinline]] static bool stored_call_step(const Form& f, const Node& n, const Cell* kept, Cell* v, MapMemo* memo) {
  const Cell* ts = &f.typesets[n.typesets];
  if (series_edit(n.direct)) {
    Cell r;
    if (trace::g_trace.on || !func::typeset_has(ts[0], v->type()) || !edit_here(n.direct, *v, &r)) return false;
    *v = r;
    // The text may be a key a map look-up of this run found.
    memo->set = false;
    return true;
  }
  if (n.direct == D_POKE) return poke_step(f, n, kept, v, memo);
  const Cell& m = kept[0];
  const Cell& key = kept[1];
  int32_t at;
  if (!m.is(TYPE_MAP) || !func::typeset_has(ts[0], TYPE_MAP) || !func::typeset_has(ts[1], key.type()) ||
      !func::typeset_has(ts[2], v->type()) || !memo_find(m, key, memo, &at))
    return false;
  Cell* slot = map::live_value(m, at);
  if (!slot) {
    // (A key removed before, revived: see q_put.)
    if (!map::revive_quiet(m, key, *v)) return false;
    memo->set = false;
    return true;
  }
  *slot = *v;
  return true;
}

// set as the native does it of a word bound to a context, with a value
// no check made once before a pass program's passes could miss (no
// operator, no function; see hoist_checks), into a context whose store
// nothing watches. Nothing here can fail, call out or allocate; false,
// having changed nothing, when the general way must run it.
bool direct_set(const Form& f, const Node& n, Cell* out, uint32_t depth) {
  Cell a[2];
  return direct_args(f, n, a, depth) && set_here(a, out);
}

bool set_computed(const Cell* a, Cell* out) { return set_here(a, out); }

// set of the word a[0] to a[1], as direct_set makes it on its arguments'
// values.
static bool set_here_slow(const Cell* a, Cell* out, QuietMemo* quiet) {
  if (!is_word_form(a[0].type())) return false;
  const Cell& v = a[1];
  if (v.is(TYPE_UNSET) || v.is(TYPE_OP) || is_callable(v.type())) return false;
  NodeId ctx = a[0].w1;
  const Cell* slot = word_slot(a[0]);
  if (!slot || replaces_check(*slot)) return false;
  if (context::kind(ctx) == context::KIND_OBJECT && !context::is_stack(ctx) &&
      !(quiet ? quiet->store(ctx, uint32_t(a[0].i3())) : quiet_object_store(ctx, uint32_t(a[0].i3()))))
    return false;
  *word_slot_for_store(a[0]) = v;
  *out = v;
  return true;
}

// tail?, next, tail or a function's body picked in place (D_PICK_BODY) of the
// any-block or string v, whose type the call's typeset takes: false,
// having changed nothing, for any other call or value. Held: the body
// was checked before a pass program's passes (Q_BODY_HOLDS).
[[gnu::always_inline]] inline bool series_on(const Node& n, const Cell& v, Cell* out, bool held = false) {
  TypeId t = v.type();
  switch (n.direct) {
    case D_TAIL_Q:
    case D_NEXT:
    case D_TAIL: {
      // The series' length alone decides: as series_direct.
      if (!picked_series(t)) return false;
      Buffer* b = node_buffer(v.node());
      int64_t total = series_units(b, t);
      // Each result goes out in one store: a cell written a word at a
      // time and read back whole at the next step waits for its stores.
      if (n.direct == D_TAIL_Q) {
        store_cell(out, logic_cell(v.index() >= total));
      } else {
        Cell c = v;
        if (n.direct == D_TAIL) c.w1 = uint32_t(total);
        else if (int64_t(v.index()) + 1 <= total) c.w1 = uint32_t(v.index() + 1);
        store_cell(out, c);
      }
      return true;
    }
    case D_PICK_BODY: {
      if (!picked_series(t) || (!held && !picked_body_holds(n))) return false;
      if (t == TYPE_STRING) {
        store_cell(out, string_pick(v, n.body_at));
        return true;
      }
      Cell a[2] = {v, integer_cell(n.body_at)};
      return series_direct(n, a, out);
    }
    // (A number's sign or absolute, out of line.)
    default: return picked_series(t) ? series_read(n.direct, v, out) : number_on(n, v, out);
  }
}

// A call of one argument computed in place on its argument's value v
// (the value a store there stored): false, having changed nothing, when
// the general way must run it. Only programs use it, in place.
[[gnu::always_inline]] inline bool direct_on(const Form& f, const Node& n, const Cell& v, Cell* out,
                                             bool held = false) {
  TypeId t = v.type();
  if (n.arity != 1 || !func::typeset_has(f.typesets[n.typesets], t)) return false;
  switch (n.direct) {
    case D_NOT: store_cell(out, logic_cell(!truthy(v))); return true;
    case D_TYPE_Q: store_cell(out, logic_cell(type_test(n.type_test, t))); return true;
    case D_GET: return get_here(v, out);
    default: return series_on(n, v, out, held);
  }
}

// A direct call whose callee is the one compiled, computed: false, having
// changed nothing, when the general way must run it.
[[gnu::noinline]] may_gc bool direct_call(const Form& f, const Node& n, Cell* out) {
  if (n.direct == D_PUT) return direct_put(f, n, out, 0);
  if (n.direct == D_SET) return direct_set(f, n, out, 0);
  if (n.direct == D_POKE) return direct_poke(f, n, out, 0);
  if (series_edit(n.direct)) return direct_edit(f, n, out);
  if (n.direct != D_MAKE) return direct_read(f, n, out, 0);
  // (make of a datatype held by a word, not block!: the action's, without
  // reading the arguments. make of an object held by a word: in place
  // where nothing can fail or call out.)
  if (n.count && n.kid[0]->kind == K_WORD) {
    const Cell* v = slot_of(*n.kid[0], n.kid[0]->cell);
    if (v && v->is(TYPE_OBJECT)) {
      Cell a[2];
      return direct_args(f, n, a, 0) && object::make_quiet(a[0], a[1], out);
    }
    if (!v || !v->is(TYPE_DATATYPE) || v->w1 != TYPE_BLOCK) return false;
  }
  Cell a[2];
  if (!direct_args(f, n, a, 0) || !a[0].is(TYPE_DATATYPE) || a[0].w1 != TYPE_BLOCK || !a[1].is(TYPE_INTEGER) ||
      a[1].i2() > DIRECT_ROOM)
    return false;
  *out = block::make_at(a[1].i2());
  return true;
}

// The value of such an expression; false, having changed nothing, when the
// general way must run it.
may_gc bool direct_value(const Form& f, const Node& k, Cell* out) {
  if (trace::g_trace.on) return false;
  const Node& n = k.kind == K_EXPR ? *k.kid[0] : k;
  // Over an argument with effects (error? set/any 'v try b) nothing is
  // tried: not even the callee's look-up. A call made on its frame in
  // place is lean_call's here, which makes the same frame (a value of
  // another type would be tried and declined at every run).
  if (!direct_may(k) || n.direct == D_CALLED) return false;
  if ((k.kind == K_EXPR && !no_operator_after(k)) || !same_callee(n)) return false;
  // The commonest, a call of one argument on a word's value (tail s), on
  // that value without the walk of direct_args.
  if (n.arity == 1 && n.count == 1) {
    const Node* w = term_alone(*n.kid[0]);
    if (w && w->kind == K_WORD) {
      const Cell* slot = slot_of(*w, w->cell);
      if (slot && plain_word_type(slot->type()) && direct_on(f, n, *slot, out)) return true;
    }
  }
  return direct_possible(n) && direct_call(f, n, out);
}

// An expression of a block run without frames that is, or stores, a call
// computed in place: its value, or false having changed nothing. The
// call may allocate: a caller holding a value of its own across it keeps
// that value rooted.
may_gc bool direct_step(const Form& f, const Node& k, Cell* out) {
  if (direct_expr(k)) return direct_value(f, k, out);
  if (k.kind != K_SET_WORD || !(k.flags & (F_STORE | F_STORE_OBJECT)) || !direct_expr(*k.kid[0])) return false;
  // As pure_expr: the word after the store is the stored one.
  if ((k.flags & F_TAIL_CHECK) && k.expect.w1 == k.cell.w1 && k.expect.w3 == k.cell.w3) return false;
  if (!slot_of(k, k.cell) || ((k.flags & F_STORE_OBJECT) && !quiet_object_store(k.cell.w1, k.cell.w3))) return false;
  Cell v;
  if (!direct_value(f, *k.kid[0], &v)) return false;
  const Cell* slot = slot_of(k, k.cell);
  if (!slot) return false;
  // The call may have run a kept answer's check since the store was told.
  context::note_store(k.cell.w1);
  *const_cast<Cell*>(slot) = v;
  *out = v;
  return true;
}

// either, if, unless (a chosen block of one expression) or any and all,
// run here, or false having changed nothing. Given several, the chosen
// block is left to the caller: *several is the block, out the condition.
bool pure_call(const Form& f, const Node& n, Cell* out, uint32_t depth, const Sub** several) {
  // switch and case run only through their programs.
  if ((n.flags & F_CHOICE) || !same_callee(n)) return false;
  if (n.direct) return n.direct != D_MAKE && direct_read(f, n, out, depth);
  if (n.flags & F_CONDS) {
    const Sub* s = pure_block(f, *n.kid[0], n.refs);
    return s && pure_conds(f, *s, n.expect.w1 == NAT_ANY, out, depth);
  }
  Cell cond;
  // Commonest condition: a comparison of plain operands, straight to the
  // operator kernel.
  const Node& c = *n.kid[0];
  bool got = c.kind == K_EXPR && (c.flags & (F_ARITH | F_PARENS | F_TAIL_CHECK)) == F_ARITH ? arith_plain(f, c, &cond)
                                                                                           : pure_cond(f, c, &cond, depth);
  if (!got || !func::typeset_has(f.typesets[n.typesets], cond.type())) return false;
  uint32_t sub;
  if (n.expect.w1 == NAT_EITHER) {
    sub = truthy(cond) ? n.refs : n.nrefs;
  } else if (truthy(cond) == (n.expect.w1 == NAT_IF)) {
    sub = n.refs;
  } else {
    // The block is not run, but its argument is still read.
    if (!block_argument(f, *n.kid[1], f.subs[n.refs - 1])) return false;
    *out = none_cell();
    return true;
  }
  // The other block of either is read too.
  if (n.arity == 3) {
    const Node& other = *n.kid[sub == n.refs ? 2 : 1];
    if (!block_argument(f, other, f.subs[(sub == n.refs ? n.nrefs : n.refs) - 1])) return false;
  }
  const Sub* s = pure_block(f, *n.kid[sub == n.refs ? 1 : 2], sub);
  if (!s) return false;
  // An empty block gives unset, as eval_block does.
  if (s->len == s->head) {
    *out = unset_cell();
    return true;
  }
  if (s->single >= 0) {
    const Node& e = f.nodes[uint32_t(s->single)];
    // A block of one word, the commonest branch of a leaf, read in place.
    if (e.kind == K_WORD) {
      if (const Cell* slot = slot_of(e, e.cell)) {
        TypeId t = slot->type();
        if (t != TYPE_UNSET && t != TYPE_OP && !is_callable(t)) {
          *out = *slot;
          return true;
        }
      }
    } else if (pure_expr(f, e, out, depth)) {
      return true;
    }
  }
  // At the top the chosen block goes on from here whatever it holds, so
  // that the condition is not computed again.
  if (!several) return false;
  *several = s;
  *out = cond;
  return true;
}

}  // namespace detail

namespace {

// --- straight-line programs of the frameless shapes ------------------------------
//
// The frameless runs above walk the nodes and ask at each what it is. For
// an expression they accept, the same steps are laid out once as a short
// program: each step does the work and the checks of one node (a word's
// value, an operator still the one compiled, a block unchanged), with the
// shape decided when it was made. A check that fails ends the program
// having changed nothing, as the frameless run would fail; the one store
// comes last, as there.

// QOp::flags: the word of a (of b) is read through the base Q_BASE found.
constexpr uint8_t QF_A = 1;
constexpr uint8_t QF_B = 2;
// The same through the second place Q_BASE found; on Q_BASE itself, that
// place is a function's call (QF_A2) or a values series.
constexpr uint8_t QF_A2 = 16;
constexpr uint8_t QF_B2 = 32;
// An operator step whose operator a check before the passes found (see
// hoist_checks).
constexpr uint8_t QF_OP_KNOWN = 4;
// Q_ON2 of a call whose first typeset takes every value it computes on in
// place (pick's both: every series and index; see QuickEmitter::pair_taken),
// Q_ON and Q_DIRECT_ON of tail?, next or a body of pick whose typeset takes
// every series, Q_ON of get whose typeset takes a word: no check of it
// before the call.
constexpr uint8_t QF_TYPES_TAKEN = 8;
// Q_WOPW: its right word read through the first place Q_BASE found
// (QF_C) or the second (QF_C2), at the index in target.
constexpr uint8_t QF_C = 64;
constexpr uint8_t QF_C2 = 128;
// Q_NPATH or Q_PATH whose field the Q_SETPATH of the same path after it
// stores into, only operator steps (or the operator kernel's Q_ON2 of a
// constant) between them: the field's cell kept for it (QF_KEEP), and that
// store made into the cell kept (QF_KEPT).
constexpr uint8_t QF_KEEP = 64;
constexpr uint8_t QF_KEPT = 64;
// Q_MAPGET whose map and pair the Q_SETPATH of the same path after it
// stores into (m/:k: 1 + any [m/:k 0]), every pass that reaches the store
// having run the read, and no step between them storing or calling: the
// pair read kept for it (QF_PAIR_KEEP), and that store made into the pair
// kept (QF_PAIR_KEPT).
constexpr uint8_t QF_PAIR_KEEP = 8;
constexpr uint8_t QF_PAIR_KEPT = 8;
// Q_PATH, Q_NPATH, Q_SETPATH, a method's Q_LEAF and a Q_MAPGET of one
// selector whose path's cells a Q_PATH_HOLDS before the passes checked;
// Q_ON and Q_DIRECT_ON of a body of pick that a Q_BODY_HOLDS there checked.
constexpr uint8_t QF_HELD = 128;
// Q_WOPK and Q_WOPW (in a pass program) whose value while's Q_TEST right
// after it tests: tested by this step on its integer way, the Q_TEST
// passed over.
constexpr uint8_t QF_THEN_TEST = 8;
// Q_ADD_PASS whose sum the Q_COMPARE_TEST its pass goes back to compares
// (i: i + 1 and while [i <= n]): that test made on the sum, with the
// counter's and Ctrl+C's checks of the pass's end.
constexpr uint8_t QF_SUM_TESTED = 64;
// Q_ADD_PASS with QF_SUM_TESTED whose word and whose test's right word are
// both read through the first place Q_BASE found, the right one's index in
// ia.
constexpr uint8_t QF_RIGHT_IN_BASE = 128;
// Q_OPCONST of a chain of a constant and an operand with steps of its own
// (1 + select o 'a): the operator applied to the constant and the number
// those steps pushed, in that order.
constexpr uint8_t QF_LEFT = 64;
// Q_ON2 of in, of an object and a constant word, whose value get takes at
// the Q_ON after it (get in o 'a): the field's value read through in's
// cache (see word_field_value), that step passed over.
constexpr uint8_t QF_THEN_GET = 64;
// Q_WORD whose value is the object of the Q_ON2 of in or select after it
// (in o 'a, select o 'a): that step made by this one when the word holds
// an object.
constexpr uint8_t QF_THEN_IN = 64;
// Q_ON2 of set whose word is in's of a Q_IN_UPDATE before it: the value
// stored into the field's cell that step kept, when it ran.
constexpr uint8_t QF_IN_KEPT = 128;

// Q_WORD making select of its object and a constant word (QF_THEN_IN)
// whose field the Q_SETPATH of the same word and field stores into, only
// operator steps between them (o/a: 1 + select o 'a): the field's cell
// kept for it when the select is made there (QF_SELECT_KEEP, which also
// pushes the field's number, the Q_NPUSH after the select), and that
// store made into the cell kept, if any (QF_SELECT_KEPT).
constexpr uint8_t QF_SELECT_KEEP = 128;
constexpr uint8_t QF_SELECT_KEPT = 32;

// Q_ADD_HOLD with its comparison and store (a fop) after which the pass
// ends (the Q_PASS six steps on, (i: i + 1) = n last in until's body),
// both words read through the first place Q_BASE found: until's test of
// the answer made there too.
constexpr uint8_t QF_THEN_PASS = 8;
// Q_OUT: the statement is one call of a native, an action or a routine,
// alone or stored (see call_in_pass, out_statement_shape).
constexpr uint8_t QF_ONE_CALL = 1;
// Q_EDIT whose fop is 2, or Q_OUT made in place (its fop 1 or 3): the
// statement is one call of a contained action (see
// contained_statement_shape), tried as a Q_CONTAINED where its edit or
// its making in place declines.
constexpr uint8_t QF_CONTAINED = 2;
// Q_CALL_ARGS of a statement of text edits: tried written in place first
// (edit_in_pass), as its Q_EDIT would be.
constexpr uint8_t QF_EDIT_FIRST = 2;
// Q_CALL_ARGS of an append of a value into a block: appended in place first
// (appended_here), on the arguments' values.
constexpr uint8_t QF_APPEND_FIRST = 4;
// Q_CALL_ARGS whose last argument a Q_ARG_CALL made: the call ends as if
// it had made that one's allocations too (PassState::arg_moves).
constexpr uint8_t QF_NESTED = 8;

// Steps in a program, at most (a longer one is left to the node walk).
constexpr uint32_t QUICK_MAX = 256;
// Arguments of a call a program makes itself (see Q_LEAF), at most.
constexpr uint32_t LEAF_ARGS = 4;
// Statements of a body a program runs as a call's (see leaf_body), at most.
constexpr uint32_t LEAF_STATEMENTS = 4;
// Numbers pending in a chain, at most (parens inside parens).
constexpr uint32_t QUICK_NUMS = 8;
// The first arguments of two-argument calls a program keeps at once.
constexpr uint32_t QUICK_ARGS = 4;

// Statements of a helper's body a pass program lays out in place (see
// inline_body), at most, and the cells its locals and those of the bodies
// laid out inside it take.
constexpr uint32_t INLINE_STATEMENTS = 8;
constexpr uint32_t INLINE_CELLS = 32;

// Those cells: one block, never seen by Vel code, whose cells a body
// laid out in place stores before it reads them. A step that fails hands
// the statement to the general way, which makes the helper's frame as
// ever; nothing reads a cell after the body's steps.
Cell g_inline_cells{};
StaticRoot g_inline_cells_root("compiled code: helpers' locals laid out in place", &g_inline_cells, 1,
                               [] { g_inline_cells = Cell{}; });
NodeId locals_home() {
  if (!g_inline_cells.is(TYPE_BLOCK)) {
    NodeId node = alloc_fixed_series(INLINE_CELLS, 16, 0);
    Buffer* b = node_buffer(node);
    for (uint32_t i = 0; i < INLINE_CELLS; i++) b->cells()[i] = none_cell();
    b->tail = b->head + INLINE_CELLS * 16;
    g_inline_cells = series_cell(TYPE_BLOCK, node, 0);
  }
  return g_inline_cells.node();
}

// The program of a statement k of a body of several (see leaf_body): its
// own, or, where k is the body's last, a word or a constant, the one
// make_quick keeps in its exit_quick (a word's value is read in the
// walker without one).
inline uint32_t statement_program(const Form& cf, const Node& k) {
  if (k.quick) return k.quick;
  return k.end == cf.len && (k.kind == K_WORD || k.kind == K_CONST) ? k.exit_quick : 0;
}

// A statement of a body (its context ctx) storing into a word of the
// body's own, an argument or a local.
inline bool own_store(const Node& k, NodeId ctx) {
  return (k.flags & F_STORE) && k.cell.w1 == ctx && k.cell.i3() >= 0;
}

// The statements of a function's body (its context ctx) that its call
// may run as a program's step (see leaf_call): one expression with a
// program whose shape has the flag need (F_PURE for a statement, F_QUIET
// for a value), or such an expression after statements that each store a
// value without effects into a word of the body's own (an argument or a
// local, `k: c`, `v: o/a`). Those cells are the call's alone and go with
// it, so where a later statement's program fails nothing seen has changed
// and the general way may call the body again from its start. Where the
// call is a statement (need F_PURE), a statement before the last may also
// store into another word, an object's field or a global (`n: n + k true`):
// its run keeps the value it replaced and puts it back where a later
// statement's program fails (see StoresKept), so that the general way
// again finds nothing changed. Fills at with the statements' nodes and
// answers how many, or 0.
inline uint32_t leaf_body(const Form& cf, NodeId ctx, uint16_t need, const Node** at) {
  if (cf.single >= 0) {
    const Node& b = cf.nodes[uint32_t(cf.single)];
    if (!(b.quick && (b.flags & need)) && !(need == F_PURE && b.exit_quick)) return 0;
    at[0] = &b;
    return 1;
  }
  uint32_t n = 0;
  for (uint32_t p = cf.head; p < cf.len;) {
    int32_t e = cf.expr_at[p - cf.head];
    if (e < 0 || n == LEAF_STATEMENTS) return 0;
    const Node& k = cf.nodes[uint32_t(e)];
    if (!statement_program(cf, k) || k.end == NO_END || k.end <= p) return 0;
    at[n++] = &k;
    p = k.end;
  }
  if (n < 2 || !(at[n - 1]->flags & need)) return 0;
  for (uint32_t i = 0; i + 1 < n; i++) {
    const Node& k = *at[i];
    if (k.kind != K_SET_WORD || !(k.kid[0]->flags & F_QUIET)) return 0;
    if (own_store(k, ctx)) continue;
    if (need != F_PURE || !(k.flags & F_PURE) || !(k.flags & (F_STORE | F_STORE_OBJECT))) return 0;
  }
  return n;
}

// A call of continue, or of break without its refinement, as the body
// holds it: the word that follows is never looked at, as the signal comes
// first.
const Node* exit_call(const Node& k, QCode* code) {
  const Node* c = &k;
  if (c->kind == K_EXPR && c->count == 1) c = c->kid[0];
  if (c->kind != K_CALL || !c->expect.is(TYPE_NATIVE)) return nullptr;
  if (c->flags & F_CONTINUE) {
    *code = Q_CONTINUE;
    return c;
  }
  if (c->expect.w1 == NAT_BREAK && c->arity == 0 && !(c->flags & F_FUNCTION)) {
    *code = Q_BREAK;
    return c;
  }
  return nullptr;
}

// A call of return with its value, as a block holds it.
const Node* return_call(const Node& k) {
  const Node* c = &k;
  if (c->kind == K_EXPR && c->count == 1 && !(c->flags & F_TAIL_CHECK)) c = c->kid[0];
  if (c->kind != K_CALL || !c->expect.is(TYPE_NATIVE) || c->expect.w1 != NAT_RETURN || c->arity != 1 ||
      c->count != 1 || (c->flags & (F_FUNCTION | F_REFINEMENTS)))
    return nullptr;
  return c;
}

// The bits of a typeset's types, every type's id being below 64, as
// typeset_has reads them (type t at bit 63 - t); Q_EITHER and Q_IFNOT
// keep their condition's in ia (the high half) and ib.
uint64_t types_word(const Cell& ts) {
  uint64_t w = 0;
  for (uint32_t t = 1; t < 64; t++)
    if (func::typeset_has(ts, t)) w |= uint64_t(1) << (63 - t);
  return w;
}

// A typeset that takes every series (string and any block) tail?, next
// and pick compute in place.
bool series_taken(const Cell& series) {
  for (uint32_t t = 1; t <= uint32_t(TYPE_LAST_BUILTIN); t++)
    if (picked_series(TypeId(t)) && !func::typeset_has(series, t)) return false;
  return true;
}

// Typesets of pick's arguments that take every such series and index
// (integer).
bool picks_taken(const Cell& series, const Cell& index) {
  return series_taken(series) && func::typeset_has(index, TYPE_INTEGER);
}

// A typeset that takes integers and floats, all a D_CALLED call is made
// on in place.
bool numbers_taken(const Cell& ts) {
  return func::typeset_has(ts, TYPE_INTEGER) && func::typeset_has(ts, TYPE_FLOAT);
}

// A call of one argument on a series computed in place (tail?, next, tail,
// a body of pick) whose typeset takes every series it computes on.
bool series_call_taken(const Form& f, const Node& n) {
  return n.arity == 1 &&
         (series_one(n.direct) || n.direct == D_PICK_BODY) && series_taken(f.typesets[n.typesets]);
}

// The callee of a method call (an object's field named by word/word): the
// one compiled, or another object's copy of it (the spec shared, the body
// a copy bound to that object, see method_copy_call), whose body's own
// form the call runs; null where it is neither.
// Held: the path's cells were checked before the passes (Q_PATH_HOLDS).
template <bool Held>
inline const Cell* method_holds(const Form& f, const Node& c) {
  const Cell* elems = &f.path_cells[c.path];
  if (!Held) {
    Buffer* pb = node_buffer(c.cell.node());
    uint32_t first = c.cell.index() < 0 ? 0 : uint32_t(c.cell.index());
    if ((pb->used() >> 4) != first + 2 || !same_cells(pb->cells() + first, elems, 2)) return nullptr;
  }
  // A function's local (c/bump 1 in a body) is another cell at each call,
  // never kept: read in place from the running call's cells.
  const Cell* o = c.values ? kept_slot(c, elems[0]) : slot_of(c, elems[0]);
  if (!o || !o->is(TYPE_OBJECT)) return nullptr;
  // The field's cell the call found last, as method_slot keeps it.
  const Cell* fv;
  if (o->w1 == c.method_ctx && o->w1 == c.field_ctx && c.field_moves == g_buffer_moves) [[likely]] {
    fv = c.field_slot;
  } else {
    int32_t i;
    fv = path_value_slow(c, *o, elems[1], &i);
  }
  if (!fv) return nullptr;
  if (same_cell(*fv, c.expect)) [[likely]]
    return fv;
  return fv->is(TYPE_FUNCTION) && c.expect.is(TYPE_FUNCTION) && func::spec_node(*fv) == func::spec_node(c.expect)
             ? fv
             : nullptr;
}

// The form of a copy's body a method's call c ran (see Node::copy_form)
// while it holds for its block, or null (the call to note another).
inline Form* copy_form(const Node& c) {
  if (!c.copy_serial) return nullptr;
  Form* kf = c.copy_form < g_forms.size() ? g_forms[c.copy_form] : nullptr;
  if (!kf || kf->serial != c.copy_serial || kf->stale || node_buffer(kf->node)->spare != c.copy_form ||
      !unchanged(kf->node, kf->head, kf->len, kf->stamp, kf->snapshot.data())) {
    c.copy_serial = 0;
    return nullptr;
  }
  return with_programs(kf);
}

// Whether a function's body has a form that holds for it now.
inline bool formed(const Cell& fn) {
  const Cell& body = *func::more_cell(fn, func::MORE_BODY);
  return body.is(TYPE_BLOCK) && form_now(body);
}

// Lays out a node's frameless run, as pure_expr, pure_cond, quick_value and
// pure_call take it: false where they would always fail, or the shape is
// one left to them.
struct QuickEmitter {
  const Form& f;
  std::vector<QOp>& out;
  uint32_t nums = 0;  // numbers pending
  // A loop body's pass program: a branch's block of continue or break
  // ends the pass or the loop, and a chosen block of several expressions
  // runs in the program, its expressions marked for the general way.
  bool exits = false;
  // A body's statement (see Node::exit_quick): a chosen block that is
  // `return value` ends the body.
  bool returns = false;
  // A while's pass program: a call statement it cannot lay out is left
  // to the loop between two runs of the program (Q_GENERAL).
  bool general = false;
  std::vector<PassMark>* marks = nullptr;
  uint32_t mark = 0;   // the mark of the expression being laid out
  uint32_t level = 0;  // blocks of several expressions the steps are inside
  // First arguments of two-argument calls kept (see Q_PUSHARG).
  uint32_t pushed = 0;
  // A store_chain's store, laid out at the chain's end.
  const Node* deferred = nullptr;
  bool stores_allowed = false;
  // A leaf's arguments are being laid out (see leaf).
  bool in_leaf = false;
  // A helper's call met whose body had no form yet (see lay_out_again).
  bool unformed = false;
  // A helper's body laid out in its caller's program (see inline_body).
  bool nested = false;
  // The context of the helper whose body is laid out (see inline_body):
  // a right word of its own is read by Q_OPWORD, whose word is replaced
  // by the caller's, not by Q_WOPW, whose word is its operator's.
  NodeId own_ctx = 0;
  // Operators over helpers' calls are being laid out, at this depth (see
  // helper_chain); 0 otherwise.
  uint32_t leaf_depth = 0;
  // A pass program's words standing for helpers' locals (see
  // inline_body), and the first of the cells free for them here: a body
  // laid out inside another's takes cells after its caller's.
  std::deque<Node>* locals = nullptr;
  uint32_t locals_next = 0;
  // A pass program's body's end (see level_out).
  uint32_t body_len = 0;

  // A function's call through a path of its refinements (f/twice x).
  static bool function_path(const Node& n) {
    return n.kind == K_PATH_CALL && (n.flags & F_FUNCTION) && !(n.flags & F_METHOD);
  }

  // Operators over terms without effects and calls of functions, at
  // least one (which only a body laid out in place may take).
  static bool helper_chain(const Node& n) {
    if (n.kind != K_EXPR || n.count < 2 || (n.flags & F_ARITH)) return false;
    // An operator made from a function first: the call of its function
    // (see infix_call_node), its operands that call's arguments.
    const bool infix = infix_call_chain(n);
    if (infix && n.count < 3) return false;
    bool helper = infix;
    for (uint32_t j = infix ? 2 : 0; j < n.count; j++) {
      const Node& t = j ? *n.kid[j]->kid[0] : *n.kid[0];
      if ((t.kind == K_CALL && !(t.flags & F_QUIET)) || function_path(t)) {
        if (!(t.flags & F_FUNCTION)) return false;
        helper = true;
      } else if (!(t.kind == K_CONST || t.kind == K_WORD || t.kind == K_MAP_GET ||
                   ((t.kind == K_CALL || t.kind == K_PAREN) && (t.flags & F_QUIET)))) {
        return false;
      }
    }
    return helper;
  }

  static constexpr uint32_t NO_PARENT = UINT32_MAX;

  uint32_t emit(QCode c, const Node* a = nullptr, const Node* b = nullptr, uint8_t fop = 0, uint32_t target = 0) {
    out.push_back(QOp{c, fop, 0, 0, target, 0, 0, a, b});
    return uint32_t(out.size() - 1);
  }
  bool room() const { return out.size() < QUICK_MAX; }

  // One expression of a pass program's block (several: a branch call's
  // chosen block of several expressions runs in the program).
  bool statement(const Node& k, uint32_t depth) {
    // Text edits of a loop's body: nothing else in a pass reads a text as
    // a map's key (see Q_EDIT).
    if (exits && marks && edit_shape(k) && !edits_block(k) && room()) {
      emit(Q_EDIT, &k, nullptr, 0, k.end);
      return true;
    }
    if (marks && leaf(k, depth)) return true;
    if (marks && !(k.flags & F_PURE) && room()) {
      size_t at = out.size();
      if (leaf_statement(k, depth)) return true;
      out.resize(at);
      // not of a helper's value, whose body has no effect at all (while
      // [not empty? s]).
      const Node* t = k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) ? k.kid[0] : &k;
      if (t->kind == K_CALL && t->direct == D_NOT && leaf_value(k, depth)) return room();
      out.resize(at);
    }
    // A statement whose value is a guard's (see guard), stored, tested by
    // a call computed in place, or the condition of a branch.
    if (marks && !(k.flags & F_PURE) && room()) {
      const Node* t = k.kind == K_SET_WORD ? k.kid[0] : &k;
      if (t->kind == K_EXPR && t->count == 1 && !(t->flags & F_ARITH) && !(t->flags & F_TAIL_CHECK) && k.kind != K_SET_WORD)
        t = t->kid[0];
      const bool branch = t->kind == K_CALL && (t->flags & F_BRANCH) && t->count >= 1 && guarded_value(*t->kid[0], 0);
      if (branch || guarded_value(*t, 0)) {
        if (k.kind == K_SET_WORD) {
          if (branch || !(k.flags & (F_STORE | F_STORE_OBJECT)) || !cond(*t, depth)) return false;
          emit(Q_STORE, &k);
          return room();
        }
        return branch ? call(*t, depth, true) : cond(*t, depth);
      }
    }
    // take/last of a series without effects, alone or stored.
    if (marks && !in_leaf && room()) {
      if (const Node* n = taken_last(k)) return take_last(k, *n, depth);
    }
    // A store of such a call that a word follows (x: take s y): the word
    // checked first, then the call's store and the word's.
    if (marks && !in_leaf && k.kind == K_SET_WORD && (k.flags & (F_STORE | F_STORE_OBJECT)) && tail_stored_call(*k.kid[0]) &&
        room()) {
      emit(Q_TAIL, k.kid[0]);
      return store_call(k, depth);
    }
    // A store through a path that a word follows (o/n: o/n - 1 if ...):
    // that word checked first, since no store here makes an operator (see
    // Q_SETPATH), then the store's steps.
    if (k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) && k.kid[0]->kind == K_SET_PATH &&
        (k.kid[0]->flags & F_PURE) && room()) {
      if (k.flags & F_TAIL_CHECK) emit(Q_TAIL, &k);
      return expr(*k.kid[0], depth, true);
    }
    if (!(k.flags & F_PURE) || !room()) return false;
    if (k.kind == K_CALL) return call(k, depth, true);
    if (k.kind == K_PATH_CALL) return path_choice(k, depth, true);
    // A value alone (a constant, a word, a path's field, a paren): the
    // block's value when last, else dropped.
    if (k.kind != K_SET_WORD && k.kind != K_SET_PATH && k.kind != K_EXPR) return (k.flags & F_QUIET) && cond(k, depth);
    return expr(k, depth, true);
  }

  bool expr(const Node& k, uint32_t depth, bool several = false) {
    if (!(k.flags & F_PURE) || !room()) return false;
    if (k.kind == K_SET_WORD) {
      if (!(k.flags & (F_STORE | F_STORE_OBJECT))) return false;
      // The word after the store may be the stored one (i: i + 1 i = n):
      // the walker looks again whether it has become an operator, and
      // Q_STORE, as every store here, declines to store one.
      const Node& v = *k.kid[0];
      if (!(v.flags & F_QUIET) && stored_choice(f, v)) {
        // A choice's value: its steps have no effect, a block of several
        // (handed back) is none of its.
        size_t at = out.size();
        if (depth >= PURE_DEPTH || !expr(v, depth + 1, false)) return false;
        for (size_t i = at; i < out.size(); i++)
          if (out[i].code == Q_SEVERAL) return false;
      } else if (stored_call(v)) {
        return store_call(k, depth);
      } else if (!cond(v, depth)) {
        return false;
      }
      emit(Q_STORE, &k);
      return true;
    }
    if (k.kind == K_SET_PATH) {
      size_t start = out.size();
      if ((k.path_len != 2 && !k.nrefs) || !cond(*k.kid[0], depth)) return false;
      uint32_t at = emit(Q_SETPATH, &k);
      if (size_t read = same_field_update(k, start)) {
        out[read - 1].flags |= QF_KEEP;
        out[at].flags |= QF_KEPT;
      } else if (size_t read = same_pair_update(k, start, at); read < at) {
        out[read].flags |= QF_PAIR_KEEP;
        out[at].flags |= QF_PAIR_KEPT;
      }
      return true;
    }
    // Calls that store: the store is the expression's last effect.
    if (k.kind == K_EXPR && !(k.flags & F_QUIET) && store_chain(f, k)) {
      stores_allowed = true;
      deferred = nullptr;
      bool ok = value(k);
      stores_allowed = false;
      if (!ok || !deferred) return false;
      emit(Q_STORE_HELD, deferred);
      deferred = nullptr;
      return room();
    }
    auto stores = [](const Node& c) {
      return (c.flags & (F_BRANCH | F_CHOICE)) || direct_of_store(c) || c.direct == D_PUT || c.direct == D_SET ||
             c.direct == D_POKE || series_edit(c.direct);
    };
    if (k.kind == K_CALL && stores(k)) return depth < PURE_DEPTH && call(k, depth + 1, several);
    if (k.kind == K_PATH_CALL) return depth < PURE_DEPTH && path_choice(k, depth + 1, several);
    if (k.kind == K_EXPR && k.count == 1 && (k.kid[0]->kind == K_CALL || k.kid[0]->kind == K_PATH_CALL) &&
        stores(*k.kid[0])) {
      if (k.flags & F_TAIL_CHECK) emit(Q_TAIL, &k);
      return expr(*k.kid[0], depth, several);
    }
    return cond(k, depth);
  }

  // A set-word's value that is a call of put, poke, remove, take or clear
  // computed in place (see Q_STORE_CALL).
  static bool stored_call(const Node& v) {
    if (v.kind != K_CALL) return false;
    if (series_edit(v.direct)) return v.count == 1;
    return (v.direct == D_PUT || v.direct == D_POKE) && v.count == 3;
  }
  static bool tail_stored_call(const Node& v) {
    return v.kind == K_EXPR && v.count == 1 && (v.flags & F_TAIL_CHECK) && !(v.flags & F_ARITH) &&
           stored_call(*v.kid[0]) && (v.kid[0]->flags & F_PURE);
  }

  // The take/last path call of the statement k (alone, or stored into a
  // word no object owns or an object's field), over a series without
  // effects; or null.
  const Node* taken_last(const Node& k) const {
    const Node* t = &k;
    if (k.kind == K_SET_WORD) {
      if (!(k.flags & (F_STORE | F_STORE_OBJECT))) return nullptr;
      t = k.kid[0];
    }
    if (t->kind == K_EXPR && t->count == 1 && !(t->flags & F_ARITH)) t = t->kid[0];
    if (t->kind != K_PATH_CALL || (t->flags & (F_METHOD | F_CHOICE)) || !t->expect.is(TYPE_ACTION) ||
        t->expect.w1 != ACT_TAKE || t->arity != 1 || t->count != 1 || t->nrefs != 1 || t->path_len != 2 ||
        f.refs[t->refs].nargs != 0 || !(t->kid[0]->flags & F_QUIET))
      return nullptr;
    const Cell& r = f.path_cells[t->path + 1];
    return r.is(TYPE_WORD) && symbol::text(symbol::resolve(r.w2)) == "last" ? t : nullptr;
  }

  // take/last's statement k of its call n: the word after it checked, the
  // path and its callee, the series' steps, then the take and the store.
  bool take_last(const Node& k, const Node& n, uint32_t depth) {
    const Node* e = k.kind == K_SET_WORD ? k.kid[0] : &k;
    if (e->kind == K_EXPR && (e->flags & F_TAIL_CHECK)) emit(Q_TAIL, e);
    emit(Q_PATH_CALLEE, &n, nullptr, 1);
    if (depth >= PURE_DEPTH || !cond(*n.kid[0], depth + 1)) return false;
    emit(Q_TAKE_LAST, &k, &n, k.kind == K_SET_WORD ? 1 : 0);
    return room();
  }

  // The set-word k of such a call: its arguments' steps, then the call's
  // store and the set-word's as one step.
  [[gnu::noinline]] bool store_call(const Node& k, uint32_t depth) {
    const Node& n = stored_call_node(k);
    if (depth >= PURE_DEPTH || pushed + 2 > QUICK_ARGS) return false;
    emit(Q_CALLEE, &n);
    bool ok = true;
    if (!series_edit(n.direct)) {
      for (uint32_t i = 0; i < 2 && ok; i++) {
        ok = cond(*n.kid[i], depth + 1);
        emit(Q_PUSHARG);
        pushed++;
      }
      ok = ok && cond(*n.kid[2], depth + 1);
      pushed -= 2;
    } else {
      ok = cond(*n.kid[0], depth + 1);
    }
    if (!ok) return false;
    emit(Q_STORE_CALL, &k);
    return room();
  }

  // A call of try, catch or attempt over a literal block of one
  // expression without effects, or of one store of such a value (the
  // word stored not read by it: a pass the general way takes up again
  // stores the same value again), in a pass program; or a call computed
  // in place on one argument that is such a value (error? try [...]).
  bool guarded_value(const Node& k, uint32_t depth) const {
    if (!marks || in_leaf || depth > 1) return false;
    const Node* c = &k;
    if (k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH)) c = k.kid[0];
    if (c->kind != K_CALL) return false;
    if (c->direct && c->arity == 1 && c->count == 1 && (c->direct == D_TYPE_Q || c->direct == D_NOT))
      return guarded_value(*c->kid[0], depth + 1);
    if (!c->guard || !c->guard_quiet || c->count != 1 || c->kid[0]->kind != K_CONST) return false;
    const Sub& s = f.subs[c->guard - 1];
    if (s.single < 0) return false;
    const Node& e = f.nodes[uint32_t(s.single)];
    if (e.flags & F_QUIET) return true;
    if (e.kind != K_SET_WORD || !(e.flags & F_PURE) || !(e.flags & (F_STORE | F_STORE_OBJECT)) || e.count != 1)
      return false;
    // One call on constants and words, none the stored word.
    const Node* v = e.kid[0];
    if (!(v->flags & F_QUIET)) return false;
    if (v->kind == K_EXPR && v->count == 1 && !(v->flags & F_ARITH)) v = v->kid[0];
    if (v->kind != K_CALL) return false;
    for (uint32_t i = 0; i < v->count; i++) {
      const Node* a = v->kid[i];
      if (a->kind == K_EXPR && a->count == 1 && !(a->flags & F_ARITH)) a = a->kid[0];
      if (a->kind == K_CONST) continue;
      if (a->kind != K_WORD || (a->cell.w1 == e.cell.w1 && a->cell.w3 == e.cell.w3)) return false;
    }
    return true;
  }

  // Such a guard's steps: its callee's check, its block unchanged, then
  // between two Q_GUARDs the block's expression's steps, whose value is
  // the call's (nothing in them can raise or throw: a step that would
  // fails, and the guard's call is made in the native's frames, see
  // guard_failed; ia the body's length for that). attempt's body is
  // checked to be the library's before, and an error value answered as
  // none after.
  bool guard(const Node& k, uint32_t depth) {
    const Node& n = k.kind == K_EXPR ? *k.kid[0] : k;
    if (&n != &k && (k.flags & F_TAIL_CHECK)) emit(Q_TAIL, &k);
    const Sub& s = f.subs[n.guard - 1];
    const Node& e = f.nodes[uint32_t(s.single)];
    const bool attempt = n.expect.is(TYPE_FUNCTION);
    emit(Q_CALLEE, &n);
    emit(Q_UNCHANGED, nullptr, nullptr, 0, n.guard - 1);
    out[emit(Q_GUARD, &n, nullptr, attempt ? 0 : 2)].ia = body_len;
    if (depth >= PURE_DEPTH || !((e.flags & F_QUIET) ? cond(e, depth + 1) : expr(e, depth + 1))) return false;
    out[emit(Q_GUARD, &n, nullptr, 1)].ib = attempt;
    return room();
  }

  bool cond(const Node& k, uint32_t depth) {
    if (!room()) return false;
    if (!(k.flags & F_QUIET) && guarded_value(k, 0)) {
      const Node& c = k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) ? *k.kid[0] : k;
      if (c.guard) return guard(k, depth);
      if (&c != &k && (k.flags & F_TAIL_CHECK)) emit(Q_TAIL, &k);
      return depth < PURE_DEPTH && call(c, depth + 1, false);
    }
    // A helper's call whose body is one expression without effects, or
    // not of one.
    if (!(k.flags & F_QUIET)) {
      if ((!nested && (!marks || in_leaf)) || depth >= PURE_DEPTH) return false;
      if (helper_chain(k)) {
        // Operators over such calls (1 + alpha? c): the calls' values
        // pushed as a paren's would be.
        uint32_t saved = leaf_depth;
        leaf_depth = depth + 1;
        bool ok = chain(k);
        leaf_depth = saved;
        if (!ok) return false;
        emit(Q_NVALUE);
        nums--;
        if (k.flags & F_TAIL_CHECK) emit(Q_TAIL, &k);
        return room();
      }
      return leaf_value(k, depth + 1);
    }
    if (k.kind == K_CALL) return depth < PURE_DEPTH && call(k, depth + 1, false);
    if (k.kind == K_PAREN) {
      emit(Q_UNCHANGED, nullptr, nullptr, 0, k.refs - 1);
      return depth < PURE_DEPTH && cond(f.nodes[uint32_t(f.subs[k.refs - 1].single)], depth + 1);
    }
    if (k.kind == K_EXPR && k.count == 1 && k.kid[0]->kind == K_CALL) {
      if (k.flags & F_TAIL_CHECK) emit(Q_TAIL, &k);
      return depth < PURE_DEPTH && call(*k.kid[0], depth + 1, false);
    }
    return value(k);
  }

  bool value(const Node& k) {
    const Node* e = &k;
    if (k.kind == K_EXPR) {
      if (stores_allowed && store_chain(f, k)) {
        if (!chain(k)) return false;
        emit(Q_NVALUE);
        nums--;
        e = nullptr;
      } else if ((k.flags & F_ARITH) && word_op_constant(k) && k.count == 2) {
        emit(Q_WOPK, k.kid[1], k.kid[0]);
        e = nullptr;
      } else if ((k.flags & F_ARITH) && k.count == 2 && k.kid[0]->kind == K_WORD && k.kid[1]->kid[0]->kind == K_WORD &&
                 (!own_ctx || k.kid[1]->kid[0]->cell.w1 != own_ctx)) {
        emit(Q_WOPW, k.kid[1], k.kid[0]);
        e = nullptr;
      } else if ((k.flags & F_ARITH) || path_chain(k) || call_chain(k)) {
        if (!chain(k)) return false;
        emit(Q_NVALUE);
        nums--;
        e = nullptr;
      } else if (k.count == 1) {
        e = k.kid[0];
      } else {
        return false;
      }
      if (k.flags & F_TAIL_CHECK) emit(Q_TAIL, &k);
    }
    if (!e) return true;
    if (e->kind == K_CONST) {
      emit(Q_CONST, e);
      return true;
    }
    if (e->kind == K_PATH_GET) {
      emit(Q_PATH, e);
      return true;
    }
    if (e->kind == K_MAP_GET) {
      // fop 1: an integer selector of a path of one step, which
      // map_path_read takes through a block first, or a get-word's through
      // a block or a string (s/:i).
      const Cell& sel = f.path_cells[e->path + 1];
      const Cell& hw = f.path_cells[e->path];
      const Cell* head = !e->nrefs && hw.w1 && hw.i3() >= 0 ? word_slot(hw) : nullptr;
      bool series = head && (head->is(TYPE_BLOCK) || head->is(TYPE_STRING));
      emit(Q_MAPGET, e, nullptr, !e->nrefs && (sel.is(TYPE_INTEGER) || (series && sel.is(TYPE_GET_WORD))));
      return true;
    }
    if (e->kind == K_PATH_CALL) {
      if (e->kernel_op == FOP_NONE || !(e->flags & F_QUIET)) return false;
      emit(Q_PATH_KERNEL, e);
      return true;
    }
    if (e->kind != K_WORD) return false;
    emit(Q_WORD, e);
    return true;
  }

  // An operand of a chain, pushed (a paren's own chain, a path's field) or
  // left for the operator step (constants and words).
  bool operand(const Node& b) {
    if (b.kind == K_CONST || b.kind == K_WORD) return true;
    if (b.kind == K_PATH_GET) return push_number(Q_NPATH, b);
    if ((b.kind == K_CALL && !(b.flags & F_QUIET)) || function_path(b))
      return leaf_depth && leaf_depth < PURE_DEPTH && leaf(b, leaf_depth, true) && push_number(Q_NPUSH, b);
    if (b.kind == K_CALL) return (b.flags & F_QUIET) && cond(b, 0) && push_number(Q_NPUSH, b);
    if (b.kind == K_MAP_GET) return value(b) && push_number(Q_NPUSH, b);
    if (b.kind == K_PATH_CALL) return (b.flags & F_QUIET) && value(b) && push_number(Q_NPUSH, b);
    if (const Node* store = stores_allowed && !deferred ? paren_store(f, b) : nullptr) {
      // Its value held for the store at the chain's end, its number pushed.
      emit(Q_UNCHANGED, nullptr, nullptr, 0, b.refs - 1);
      if (!cond(*store->kid[0], 0)) return false;
      emit(Q_HOLD);
      deferred = store;
      return push_number(Q_NPUSH, b);
    }
    if (b.kind != K_PAREN || !b.refs) return false;
    const Sub& s = f.subs[b.refs - 1];
    if (s.single < 0) return false;
    const Node& e = f.nodes[uint32_t(s.single)];
    // A paren of one call without effects, or of one expression that is.
    if (!(e.kind == K_EXPR && (e.flags & F_ARITH)) && (b.flags & F_QUIET))
      return cond(b, 0) && push_number(Q_NPUSH, b);
    if (e.kind != K_EXPR || !(e.flags & F_ARITH) || (e.flags & F_TAIL_CHECK)) return false;
    emit(Q_UNCHANGED, nullptr, nullptr, 0, b.refs - 1);
    return chain(e);
  }

  // The operator kernel's call n (add x 1, lesser? o/a 10) computes on
  // numbers alone, as an operator's step does, where its first typeset
  // takes every number (no check of it at each run) and it is no equality,
  // which answers for other values too (plain_equality): Q_KERNEL_K on the
  // first argument's number, with room for it.
  bool kernel_numbers(const Node& n) const {
    const Cell& first = f.typesets[n.typesets];
    return n.direct == D_KERNEL && n.kernel_op != FOP_EQ && n.kernel_op != FOP_NE && nums < QUICK_NUMS &&
           func::typeset_has(first, TYPE_INTEGER) && func::typeset_has(first, TYPE_FLOAT) &&
           func::typeset_has(first, TYPE_CHAR);
  }

  // The first typeset of a two-argument call computed in place takes every
  // value direct_pair computes on (pick's both): no check of it at each run.
  bool pair_taken(const Node& n) const {
    const Cell& first = f.typesets[n.typesets];
    switch (n.direct) {
      case D_PICK:
      case D_SKIP:
      case D_AT: return picks_taken(first, f.typesets[n.typesets + 1]);
      case D_IN: return func::typeset_has(first, TYPE_OBJECT);
      case D_TO: return func::typeset_has(first, TYPE_DATATYPE);
      // (Made on its frame on integers and floats alone.)
      case D_CALLED: return numbers_taken(first);
      case D_SELECT:
        return func::typeset_has(first, TYPE_MAP) && func::typeset_has(first, TYPE_BLOCK) &&
               func::typeset_has(first, TYPE_OBJECT);
      case D_SET:
        for (uint32_t t = 1; t <= uint32_t(TYPE_LAST_BUILTIN); t++)
          if (is_word_form(t) && !func::typeset_has(first, t)) return false;
        return true;
      default: return false;
    }
  }

  // The steps from start on read the field the set-path k stores into by
  // the same word/word path (o/a: o/a + 1, o/a: add o/a 1), then only
  // compute on numbers: nothing between the read and the store can change
  // the object the path's head holds, its field or where the field's cell
  // is. The index after the read's step; 0 when they do not.
  size_t same_field_update(const Node& k, size_t start) const {
    if (k.path_len != 2) return 0;
    // The operator kernel's call (add o/a 1): its callee's check first.
    size_t read = start < out.size() && out[start].code == Q_CALLEE ? start + 1 : start;
    if (read >= out.size() || (out[read].code != Q_NPATH && out[read].code != Q_PATH)) return 0;
    const Node& p = *out[read].a;
    if (p.path_len != 2 || !same_cells(&f.path_cells[p.path], &f.path_cells[k.path], 2)) return 0;
    for (size_t i = read + 1; i + 1 < out.size(); i++)
      if (out[i].code != Q_OPCONST && out[i].code != Q_OPWORD && out[i].code != Q_NVALUE && out[i].code != Q_KERNEL_K &&
          (out[i].code != Q_ON2 || out[i].a->direct != D_KERNEL || !out[i].b))
        return 0;
    return read + 1;
  }

  // Two map paths of one selector (their cells in Form::path_cells) name
  // the same map and key: the same cells, or the same head and two parens
  // of the same word.
  static bool same_map_key(const Cell* a, const Cell* b) {
    if (same_cells(a, b, 2)) return true;
    return same_cell(a[0], b[0]) && a[1].is(TYPE_PAREN) && b[1].is(TYPE_PAREN) && same_cell(a[2], b[2]);
  }

  // The index of the Q_MAPGET of k's own path that the steps of k's value
  // (from start up to its store at) run on every way to the store, only
  // checks before it and, after it, steps that neither store, call nor
  // jump out of those steps; at where there is none.
  size_t same_pair_update(const Node& k, size_t start, size_t at) const {
    // (A path of several steps: the cell its last step read.)
    bool steps = k.nrefs && k.path_len > 2;
    if (k.path_len != 2 && !steps) return at;
    size_t read = start;
    while (read < at && (out[read].code == Q_CALLEE || out[read].code == Q_UNCHANGED)) read++;
    if (read == at || out[read].code != Q_MAPGET) return at;
    const Node& p = *out[read].a;
    if (steps ? !p.nrefs || p.path_len != k.path_len || !same_cells(&f.path_cells[p.path], &f.path_cells[k.path], k.path_len)
              : p.path_len != 2 || !same_map_key(&f.path_cells[p.path], &f.path_cells[k.path]))
      return at;
    for (size_t i = read + 1; i < at; i++) {
      switch (out[i].code) {
        case Q_SHORT:
          if (out[i].target <= read || out[i].target > at) return at;
          break;
        case Q_CONST: case Q_WORD: case Q_NCONST: case Q_NWORD: case Q_OPCONST: case Q_OPWORD:
        case Q_NVALUE: case Q_NPUSH: case Q_NONE: case Q_UNSET: case Q_CONDS_END: case Q_KERNEL_K:
          break;
        default:
          return at;
      }
    }
    return read;
  }

  // A chain's first number pushed: fop 1 when another is pending below it.
  bool push_number(QCode c, const Node& head) {
    if (nums >= QUICK_NUMS) return false;
    emit(c, &head, nullptr, nums > 0);
    nums++;
    return true;
  }

  // A chain that starts with a word and an operator on a constant.
  static bool word_op_constant(const Node& n) {
    return n.count >= 2 && n.kid[0]->kind == K_WORD && n.kid[1]->kid[0]->kind == K_CONST;
  }

  // An F_ARITH chain: its number pushed.
  // An equality of a path's field and a constant, a word or another such
  // field: the field's value, then the comparison pushed (Q_EQPUSH), so
  // that words, pairs and objects compare here as numbers do.
  bool path_equality(const Node& n) {
    const Node& op = *n.kid[1];
    const Node& r = *op.kid[0];
    if (n.count != 2 || n.kid[0]->kind != K_PATH_GET || (op.arity != FOP_EQ && op.arity != FOP_NE) ||
        !(r.kind == K_CONST || r.kind == K_WORD || r.kind == K_PATH_GET) || nums >= QUICK_NUMS)
      return false;
    emit(Q_PATH, n.kid[0]);
    emit(Q_EQPUSH, &op, &r, nums > 0);
    nums++;
    return room();
  }

  // A comparison of two parens or calls without effects that are not
  // operator chains ((pick b j) < (pick b j - 1)): the first's value kept
  // while the second's steps run, then compared as the operator compares
  // any two values it takes here (strings too), not only numbers. In a
  // pass program's own steps only.
  [[gnu::noinline]] bool kept_operands(const Node& n) {
    if (!marks || in_leaf || n.count != 2 || n.kid[1]->arity < FOP_EQ || pushed >= QUICK_ARGS || nums >= QUICK_NUMS) return false;
    const Node& l = *n.kid[0];
    const Node& r = *n.kid[1]->kid[0];
    auto valued = [&](const Node& b) {
      if (!(b.flags & F_QUIET)) return false;
      if (b.kind == K_CALL) return true;
      if (b.kind != K_PAREN || !b.refs || f.subs[b.refs - 1].single < 0) return false;
      return !(f.nodes[uint32_t(f.subs[b.refs - 1].single)].flags & F_ARITH);
    };
    if (!valued(l) || !valued(r)) return false;
    size_t at = out.size();
    uint32_t pending = nums;
    if (cond(l, 0)) {
      emit(Q_PUSHARG);
      pushed++;
      bool ok = cond(r, 0);
      pushed--;
      if (ok && room()) {
        emit(Q_CMPARG, n.kid[1], nullptr, nums > 0);
        nums++;
        return room();
      }
    }
    out.resize(at);
    nums = pending;
    return false;
  }

  bool chain(const Node& n) {
    if (!room()) return false;
    if (path_equality(n) || kept_operands(n)) return true;
    const Node& head = *n.kid[0];
    uint32_t first = 1;
    if (infix_call_chain(n)) {
      // An operator made from a function, first: its call's value pushed
      // as another helper's is (see helper_chain).
      if (!operand(f.nodes[n.kid[1]->refs - 1])) return false;
      first = 2;
    } else if (word_op_constant(n)) {
      if (nums >= QUICK_NUMS) return false;
      emit(Q_NWOPK, n.kid[1], &head, nums > 0);
      nums++;
      first = 2;
    } else if (head.kind == K_CONST) {
      Num probe;
      if (!num_load(head.cell, &probe)) return false;
      const Node& r = *n.kid[1]->kid[0];
      if (n.count == 2 && r.kind != K_CONST && r.kind != K_WORD) {
        // The constant needs no step before its operand's (it has no effect).
        if (!operand(r)) return false;
        emit(Q_OPCONST, n.kid[1], &head, n.kid[1]->arity);
        out.back().flags |= QF_LEFT;
        return room();
      }
      if (!push_number(Q_NCONST, head)) return false;
    } else if (head.kind == K_WORD) {
      if (!push_number(Q_NWORD, head)) return false;
    } else if (operand(head)) {
      // A paren's value is taken as a cell is (a comparison's logic! is
      // no number); a path's field, or a value Q_NPUSH pushed, was loaded
      // so.
      if (head.kind != K_PATH_GET && out.back().code != Q_NPUSH) emit(Q_NRELOAD);
    } else {
      return false;
    }
    for (uint32_t j = first; j < n.count; j++) {
      const Node& op = *n.kid[j];
      const Node& r = *op.kid[0];
      if (r.kind == K_CONST) emit(Q_OPCONST, &op, &r, op.arity);
      else if (r.kind == K_WORD) emit(Q_OPWORD, &op, &r);
      else if (operand(r)) {
        emit(Q_OPPOP, &op);
        nums--;
      } else {
        return false;
      }
    }
    return room();
  }

  // A block argument that gives the literal block compiled in place (see
  // block_argument): a constant, or one a word follows while that word is
  // no operator.
  bool constant_block(const Node& arg, uint32_t sub) {
    if (arg.kind == K_CONST) return true;
    if (arg.kind != K_EXPR || arg.count != 1 || (arg.flags & F_ARITH) || arg.kid[0]->kind != K_CONST ||
        !same_cell(arg.kid[0]->cell, f.subs[sub - 1].cell))
      return false;
    if (arg.flags & F_TAIL_CHECK) emit(Q_TAIL, &arg);
    return true;
  }

  // The chosen block of a branch: checked unchanged, then its one
  // expression, or handed back when it has several (at the top only).
  bool branch_block(const Node& n, uint32_t sub, uint32_t depth, bool several) {
    const Sub& s = f.subs[sub - 1];
    emit(Q_UNCHANGED, nullptr, nullptr, 0, sub - 1);
    // An empty block (still so while its stamp holds) gives unset.
    if (s.len == s.head) {
      emit(Q_UNSET);
      return room();
    }
    // In a pass program every block a statement's call chooses is a level
    // of its own, so that the general way can take the pass up inside it.
    if (several && marks) return inline_block(n, s, depth);
    if (s.single >= 0) {
      QCode exit;
      if (const Node* c = exits ? exit_call(f.nodes[uint32_t(s.single)], &exit) : nullptr) {
        emit(Q_CALLEE, c);
        emit(exit, nullptr, nullptr, 0, 1);
        return true;
      }
      if (const Node* r = returns ? return_call(f.nodes[uint32_t(s.single)]) : nullptr) {
        size_t at = out.size();
        emit(Q_CALLEE, r);
        if (cond(*r->kid[0], depth)) {
          emit(Q_RETURN);
          return room();
        }
        out.resize(at);
      }
      size_t at = out.size();
      uint32_t pending = nums;
      if (expr(f.nodes[uint32_t(s.single)], depth)) return true;
      // At the top the frameless run hands back a block whose one
      // expression it cannot take, as one of several.
      out.resize(at);
      nums = pending;
    }
    if (!several) return false;
    emit(Q_SEVERAL, nullptr, nullptr, 0, sub - 1);
    return true;
  }

  // A statement of a chosen block the general way runs (see
  // out_level_step): the call n that chose the block s, the mark after the
  // statement's plus 1 (0: the block's last), the body's end (its top
  // statements' end: the marks' first pos is the body's head, the block's
  // call one of its statements).
  void level_out(QOp& q, const Node& n, const Sub& s, uint32_t next, uint8_t fop) {
    q.fop = fop;
    q.b = &n;
    q.target = uint32_t(&s - &f.subs[0]);
    q.ia = next;
    q.ib = body_len;
  }

  // A pass program's chosen block of several expressions, laid out in
  // the program: each expression's steps after a mark, the general way
  // taking the pass up at the first that has none; continue or break ends
  // it. The value is the block's last.
  bool inline_block(const Node& n, const Sub& s, uint32_t depth) {
    if (level >= PASS_LEVELS || nums) return false;
    emit(Q_ENTER, nullptr, nullptr, uint8_t(level));
    uint32_t holder = mark;
    level++;
    for (uint32_t p = s.head; p < s.len;) {
      int32_t x = f.sub_top[s.top + (p - s.head)];
      uint32_t start = uint32_t(out.size());
      marks->push_back(PassMark{start, p, holder, level, &n, &s, (*marks)[holder].in_cond});
      uint32_t mine = uint32_t(marks->size() - 1);
      if (x < 0) {
        emit(Q_REST);
        break;
      }
      const Node& k = f.nodes[uint32_t(x)];
      QCode exit;
      if (const Node* c = exits ? exit_call(k, &exit) : nullptr) {
        emit(Q_CALLEE, c);
        emit(exit, nullptr, nullptr, 0, 1);
        break;
      }
      // A statement the general way runs, in the block of a statement's
      // call at the body's top (see out_level_step): any statement the
      // program cannot lay out, so that the pass goes on at the next step.
      const bool general = level == 1 && exits && !(*marks)[holder].in_cond;
      const bool shaped = general && out_shape(k);
      // (A helper's call met with no form leaves the pass to the general
      // way, so that the program is laid out again once it has one.)
      const bool unformed_before = unformed;
      mark = mine;
      bool ok = !(shaped && (out_rather(k) || edit_declines(k))) && statement(k, depth) && room();
      mark = holder;
      const uint32_t next = k.end < s.len ? mine + 2 : 0;
      if (ok && shaped && out[start].code == Q_EDIT) level_out(out[start], n, s, next, 2);
      if (!ok) {
        out.resize(start);
        marks->resize(mine + 1);
        nums = 0;
        // A contained action's call on arguments the program computes
        // (see Q_CALL_ARGS), made with the call's frames.
        const uint8_t fop = out_fop(k);
        if (shaped && room() && !(fop == 1 || (fop == 3 && append_value_taken(k)))) {
          if (call_args(k, body_len)) {
            QOp& q = out.back();
            q.flags &= QF_APPEND_FIRST;
            level_out(q, n, s, next, q.fop);
            p = k.end;
            continue;
          }
          out.resize(start);
          marks->resize(mine + 1);
          nums = 0;
        }
        if (general && room() && (shaped || unformed == unformed_before)) {
          level_out(out[emit(Q_OUT, &k)], n, s, next, out_fop(k));
          if (out_statement_shape(k)) out.back().flags |= QF_ONE_CALL;
          p = k.end;
          continue;
        }
        emit(Q_REST);
        break;
      }
      p = k.end;
    }
    level--;
    // Steps after the block are the holder's again (those that can fail
    // run only where the block did not).
    PassMark again = (*marks)[holder];
    again.step = uint32_t(out.size());
    marks->push_back(again);
    return true;
  }

  // A statement that stores the value of a helper's call, or chooses by
  // it (c: alpha? x, either alpha? c [...] [...]), where the helper's body
  // is one expression without effects (see leaf): laid out as the
  // statement would be with a value without effects there.
  bool leaf_statement(const Node& k, uint32_t depth) {
    if (k.kind == K_SET_WORD) {
      if (!(k.flags & (F_STORE | F_STORE_OBJECT)) || !cond(*k.kid[0], depth)) return false;
      emit(Q_STORE, &k);
      return true;
    }
    // (A branch a word follows: that word checked no operator first.)
    const Node* c = &k;
    if (k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH)) {
      c = k.kid[0];
      if (k.flags & F_TAIL_CHECK) emit(Q_TAIL, &k);
    }
    return c->kind == K_CALL && (c->flags & F_BRANCH) && c->count >= 1 && depth < PURE_DEPTH &&
           call(*c, depth + 1, true);
  }

  // A helper's call as a value (see leaf), or not of one.
  bool leaf_value(const Node& k, uint32_t depth) {
    if (leaf(k, depth, true)) return true;
    const Node* c = &k;
    if (k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH)) {
      c = k.kid[0];
      if (k.flags & F_TAIL_CHECK) emit(Q_TAIL, &k);
    }
    return c->kind == K_CALL && c->direct == D_NOT && c->arity == 1 && c->count == 1 && depth < PURE_DEPTH &&
           call(*c, depth + 1, false);
  }

  // A statement that is a call of a function (or an object's method)
  // whose body, as compiled now, is one frameless expression: its
  // arguments' values, then the body's own program (see Q_LEAF). A whole
  // statement, since the body may store, which must be the last effect;
  // a value anywhere else (a store's, a condition) where the body has no
  // effect at all. The arguments hold no such call: their values wait
  // above the top, where another's would go.
  bool leaf(const Node& k, uint32_t depth, bool value = false) {
    const Node* c = &k;
    if (k.kind == K_EXPR && k.count == 1) c = k.kid[0];
    // An operator made from a function (7777 // n): its call's node, whose
    // body is laid out in place where a value goes, and nowhere else.
    if (infix_call_chain(k)) {
      if (k.count != 2) return false;
      c = &f.nodes[k.kid[1]->refs - 1];
    }
    const bool infix = c->kind == K_CALL && c->expect.is(TYPE_OP);
    if (infix && !value) return false;
    // A function's path call of its refinements (f/twice x), its head a
    // word of a context with values, checked as Q_PATH_CALLEE checks it.
    const bool refined = c->kind == K_PATH_CALL && !(c->flags & F_METHOD);
    uint32_t given = c->arity;
    if (c->kind == K_CALL || refined) {
      if (!(c->flags & F_FUNCTION) || c->direct || (c->flags & (F_LOOP | F_BRANCH | F_CONDS | F_CHOICE | F_CONTINUE)) ||
          ((c->flags & F_REFINEMENTS) && c->unused == NO_UNUSED))
        return false;
      if (refined) {
        if (!(c->flags & F_REFINEMENTS) || !c->values || !c->nrefs) return false;
        for (uint32_t r = 0; r < c->nrefs; r++) given += f.refs[c->refs + r].nargs;
      }
    } else if (c->kind != K_PATH_CALL || !(c->flags & F_METHOD) || !(c->flags & F_FUNCTION) || c->path_len != 2 ||
               c->nrefs || (c->flags & F_REFINEMENTS)) {
      return false;
    }
    // (Numbers pending below a value laid out in place: see inline_body.)
    if (given > LEAF_ARGS || c->count != given || c->end == NO_END || (nums && !value) || !room())
      return false;
    const Cell& fn = c->expect;
    if ((fn.header & func::FN_TRACE) || (infix && (func::more_cell(fn, func::MORE_OP_SOURCE)->header & func::FN_TRACE)))
      return false;
    Cell body = *func::more_cell(fn, func::MORE_BODY);
    Form* cf = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
    NodeId fctx = func::context_of(fn);
    // A method whose planned callee's body has no form yet: the body of
    // another object's copy of the function is laid out where it has one
    // (each the same but for its binding), as Q_LEAF runs each copy's own
    // form: the copy its object's field holds now (see method_holds), or
    // the one the call ran last (see Node::copy_form).
    if (!cf && c->kind == K_PATH_CALL && (c->flags & F_METHOD) && c->values) {
      if (const Cell* now = method_holds<false>(f, *c); now && formed(*now)) {
        cf = form_now(*func::more_cell(*now, func::MORE_BODY));
        fctx = func::context_of(*now);
      } else if ((cf = copy_form(*c))) {
        fctx = c->copy_ctx;
      }
    }
    if (!cf && body.is(TYPE_BLOCK)) unformed = true;
    if (!cf || cf == &f) return false;
    // A body of statements is laid out in place where a value goes (see
    // inline_body), and run as the call's step elsewhere (see leaf_body).
    const Node* b = cf->single >= 0 ? &cf->nodes[uint32_t(cf->single)] : nullptr;
    // A body whose steps would leave it to the general way at every call,
    // as its values are now (to-string's `to string! :value`), is not
    // tried.
    if (b && out_rather(*b)) return false;
    const Node* parts[LEAF_STATEMENTS];
    // A body of another helper's call is laid out in place only (see
    // inline_body), as is any inside a body laid out so.
    bool run = !nested && leaf_body(*cf, fctx, value ? F_QUIET : F_PURE, parts);
    if (!run && !(value && (c->kind == K_CALL || refined))) return false;
    size_t at = out.size();
    if (k.kind == K_EXPR && (k.flags & F_TAIL_CHECK)) emit(Q_TAIL, &k);
    if (c->kind == K_CALL) emit(Q_CALLEE, c);
    if (refined) emit(Q_PATH_CALLEE, c, nullptr, 1);
    if (value && (c->kind == K_CALL || refined) && inline_body(*c, *cf, b, depth)) return room();
    if (!run || nums || infix) {
      out.resize(at);
      return false;
    }
    in_leaf = true;
    for (uint32_t i = 0; i < given; i++) {
      if (!cond(*c->kid[i], depth) || !room()) {
        out.resize(at);
        in_leaf = false;
        return false;
      }
      emit(Q_ARG, c, nullptr, 0, i);
    }
    in_leaf = false;
    emit(Q_LEAF, c);
    return room();
  }

  // A value-giving call of a helper whose body is one expression without
  // effects, on arguments that are words: the body's own steps laid out
  // here (after its call's check), each read of an argument a read of the
  // caller's word, as the body's run would read the same value (nothing in
  // it stores). Only steps that read nothing of their form but their nodes
  // are taken, and a Q_INLINED checks that the body's form is still the
  // one laid out (see inline_holds). False, having laid out nothing, for
  // any other body.
  //
  // In a pass program, a body of statements (b null) is laid out so too:
  // each one before the last a store of a value without effects, the last
  // one the value. A store into a local goes into a cell of its own, which
  // the local's reads after it read (a local read before the body stores
  // it declines the body): no frame is made, as nothing in the steps could
  // see one, and a step that fails hands the caller's statement to the
  // general way, which calls the helper. A store into another word, no
  // object's field, is made where the body makes it, where nothing of the
  // statement before it reads that word (see store_unseen): the general way
  // taking the statement up again then makes the same store again.
  bool inline_body(const Node& c, const Form& cf, const Node* b, uint32_t depth) {
    const size_t at = out.size();
    const uint32_t pending = nums;
    if (inline_body_at(c, cf, b, depth)) return true;
    // (The steps of arguments laid out before the body declined.)
    out.resize(at);
    nums = pending;
    return false;
  }
  bool inline_body_at(const Node& c, const Form& cf, const Node* b, uint32_t depth) {
    const Cell& fn = c.expect;
    NodeId ctx = func::context_of(fn);
    // The helper's locals take the cells from here on, a body laid out in
    // this one's those after them; its arguments' cells follow the
    // locals' (see below).
    const uint32_t first_local = locals_next;
    const uint32_t first_arg = first_local + c.locals;
    // Each argument a word (one a word after it is checked no operator:
    // its expression's Q_TAIL) or a constant its typeset takes; or, in a
    // pass program, a value without effects computed here, first, and
    // stored into the argument's cell, whose read then stands for the
    // argument's word (sq i + 1, f absolute x).
    // (A path call's refinements' arguments follow the call's own.)
    const uint32_t given = c.kind == K_PATH_CALL ? c.count : c.arity;
    const Node* args[LEAF_ARGS];
    const Node* tails[LEAF_ARGS];
    // Arguments stored so far, bit i for argument i: read from its cell.
    uint64_t args_stored = 0;
    for (uint32_t i = 0; i < given; i++) {
      const Node* a = c.kid[i];
      tails[i] = nullptr;
      if (a->kind == K_EXPR && a->count == 1 && !(a->flags & F_ARITH)) {
        if (a->flags & F_TAIL_CHECK) tails[i] = a;
        a = a->kid[0];
      }
      if (a->kind != K_CONST && a->kind != K_WORD && i < c.arity && (c.kid[i]->flags & F_QUIET) && locals &&
          first_arg + c.arity <= INLINE_CELLS && depth < PURE_DEPTH) {
        tails[i] = nullptr;
        if (!cond(*c.kid[i], depth + 1) || !room()) return false;
        emit(Q_STORE, cell_word(K_SET_WORD, first_arg + i, *c.kid[i]));
        a = cell_word(K_WORD, first_arg + i, *c.kid[i]);
        args_stored |= uint64_t(1) << i;
      } else if (a->kind == K_CONST ? !func::typeset_has(f.typesets[c.typesets + i], a->cell.type())
                                    : a->kind != K_WORD || !(i < c.arity || arg_plain_taken(c, i))) {
        return false;
      }
      args[i] = a;
    }
    // (A body of another helper's call lays that one out the same way.)
    std::vector<QOp> body;
    QuickEmitter e{cf, body};
    e.in_leaf = true;
    e.nested = true;
    e.own_ctx = ctx;
    // (The arguments the caller keeps count against the run's room, and
    // the numbers it has pending stay below the body's.)
    e.pushed = pushed;
    e.nums = nums;
    // A body of statements may store into its arguments too: each one's
    // cell, read in place of the caller's word once stored.
    e.locals = locals;
    e.locals_next = first_arg + (b && !args_stored ? 0 : c.arity);
    if (depth >= PURE_DEPTH) return false;
    if (b) {
      if (!e.cond(*b, depth + 1)) return false;
    } else if (!statements(e, cf, depth + 1)) {
      return false;
    }
    if (e.nums != nums || body.size() + out.size() + given + 1 >= QUICK_MAX) return false;
    // The cells of the refinements, none used (false, and none for their
    // arguments), come before the locals': a read of one is a constant's.
    const uint32_t lo = c.arity + ((c.flags & F_REFINEMENTS) ? c.unused : 0);
    // Locals stored so far, bit j for the local at lo + j.
    uint64_t stored = 0;
    // A word of the helper's own context: an argument's node, a stored
    // local's cell, an unused refinement's constant, or null (a constant
    // only where konst).
    auto own = [&](const Node* w, const Node** to, bool konst = false) {
      if (w->cell.w1 != ctx) return true;
      int32_t i = w->cell.i3();
      if (!b && i >= 0 && uint32_t(i) >= lo && uint32_t(i) < lo + c.locals) {
        uint32_t j = uint32_t(i) - lo;
        if (!((stored >> j) & 1)) return false;
        *to = local_word(*w, first_local + j);
        return true;
      }
      if (i >= 0 && uint32_t(i) >= c.arity && uint32_t(i) < lo) {
        if (!konst || !locals) return false;
        // A refinement the path uses: true, its arguments the path's.
        for (uint32_t r = 0, k = c.arity; c.kind == K_PATH_CALL && r < c.nrefs; r++) {
          const PathRef& ref = f.refs[c.refs + r];
          if (uint32_t(i) == ref.slot) {
            *to = refinement_const(*w, logic_cell(true));
            return true;
          }
          if (uint32_t(i) > ref.slot && uint32_t(i) <= ref.slot + ref.nargs) {
            *to = args[k + uint32_t(i) - ref.slot - 1];
            return to[0]->kind != K_CONST || konst;
          }
          k += ref.nargs;
        }
        bool logic = (c.unused_logic >> (uint32_t(i) - c.arity)) & 1;
        *to = refinement_const(*w, logic ? logic_cell(false) : none_cell());
        return true;
      }
      if (i < 0 || uint32_t(i) >= c.arity) return false;
      if ((args_stored >> i) & 1) {
        *to = local_word(*w, first_arg + uint32_t(i));
        return true;
      }
      if (args[i]->kind == K_CONST && !konst) return false;
      *to = args[i];
      return true;
    };
    auto foreign = [&](const Node* n) { return n && n->cell.w1 == ctx; };
    // The steps before the body's: the arguments' reads, each one's
    // typeset where it does not take every plain value, and Q_INLINED.
    // (Q_TYPESET reads the running form's typesets, its call's first: any
    // other, and one of a body laid out in another's, keeps the typeset's
    // bits in a Q_TYPESET_K.)
    bool typed[LEAF_ARGS] = {};
    uint32_t start = uint32_t(out.size() + given + 1);
    for (uint32_t i = 0; i < given; i++) {
      typed[i] = i < c.arity && args[i]->kind != K_CONST && !arg_plain_taken(c, i);
      start += (tails[i] != nullptr) + typed[i];
    }
    // keep[i]: the step's index here, or UINT32_MAX for one left out.
    uint32_t keep[QUICK_MAX];
    // spread[i]: the step is laid out as the steps of a constant operand.
    bool spread[QUICK_MAX] = {};
    uint32_t n = 0;
    for (size_t i = 0; i < body.size(); i++) {
      QOp& q = body[i];
      keep[i] = start + n;
      const Node* to = nullptr;
      // A word of the helper's own constant ('k), which get, in or select
      // would find in a running call of the helper if any, not in this one.
      const Node* b_node = q.code == Q_ON2_K && !q.fop ? nullptr : q.b;
      for (const Node* x : {q.a, b_node, q.a && q.a->kind == K_OP && q.a->count ? q.a->kid[0] : nullptr})
        if (x && x->kind == K_CONST && is_word_form(x->cell.type()) && x->cell.w1 == ctx) return false;
      switch (q.code) {
        case Q_UNCHANGED:
          // The body's blocks are checked together (see inline_holds).
          keep[i] = UINT32_MAX;
          continue;
        case Q_TAIL:
          // The word after an expression is an argument, holding what the
          // caller's word held, which is no operator, or a local, none.
          if (q.a->expect.w1 == ctx) {
            keep[i] = UINT32_MAX;
            continue;
          }
          break;
        case Q_WORD:
        case Q_NWORD: {
          Num probe;
          if (!own(q.a, &to, true)) return false;
          if (to && to->kind == K_CONST) {
            if (q.code == Q_NWORD && !num_load(to->cell, &probe)) return false;
            q.code = q.code == Q_WORD ? Q_CONST : Q_NCONST;
          }
          if (to) q.a = to;
          break;
        }
        case Q_EQPUSH:
          if (q.b->kind == K_PATH_GET || foreign(q.a)) return false;
          if (q.b->kind == K_WORD) {
            if (!own(q.b, &to, true)) return false;
            if (to) q.b = to;
          }
          break;
        case Q_OPWORD:
          if (foreign(q.a) || !own(q.b, &to, true)) return false;
          // (Q_OPCONST's operator is its fop.)
          if (to && to->kind == K_CONST) {
            q.code = Q_OPCONST;
            q.fop = uint8_t(q.a->arity);
          }
          if (to) q.b = to;
          break;
        case Q_WOPW:
          if (q.a->kid[0]->cell.w1 == ctx) return false;
          if (foreign(q.a) || !own(q.b, &to)) return false;
          if (to) q.b = to;
          break;
        case Q_NWOPK:
        case Q_WOPK: {
          if (foreign(q.a) || !own(q.b, &to, true)) return false;
          // An argument that is a constant number: its number pushed and the
          // operator applied to the step's constant (then the value taken,
          // for a Q_WOPK; see constant_operand).
          Num probe;
          if (to && to->kind == K_CONST) {
            if (!num_load(to->cell, &probe)) return false;
            spread[i] = true;
            n += q.code == Q_WOPK ? 2 : 1;
          }
          if (to) q.b = to;
          break;
        }
        case Q_RANGE: {
          // Its upper bound in the step: the form's nodes are not the
          // caller's.
          if (!q.fop || !own(q.b, &to)) return false;
          if (to) q.b = to;
          q.code = Q_RANGE_K;
          q.ia = uint32_t(cf.nodes[q.ia].kid[0]->cell.i2());
          break;
        }
        case Q_ON: {
          // Their typesets' bits in the step: the typesets are the form's.
          // (Every call of one argument computed in place: a body of
          // pick checks its body where it runs, unheld.)
          if (foreign(q.a) || !q.a->direct || q.a->arity != 1) return false;
          uint64_t types = types_word(cf.typesets[q.a->typesets]);
          q.code = Q_ON_K;
          q.flags = 0;
          q.ia = uint32_t(types >> 32);
          q.ib = uint32_t(types);
          break;
        }
        case Q_ON2: {
          if (foreign(q.a) || q.a->direct == D_SET) return false;
          uint64_t types = types_word(cf.typesets[q.a->typesets]);
          q.code = Q_ON2_K;
          q.flags = 0;
          q.ia = uint32_t(types >> 32);
          q.ib = uint32_t(types);
          if (q.b) q.fop = 1;
          else q.need2 = types_word(cf.typesets[q.a->typesets + 1]);
          break;
        }
        case Q_RANGE_K:
          // (Of a body laid out in this one's.)
          if (!own(q.b, &to)) return false;
          if (to) q.b = to;
          break;
        case Q_STORE: {
          // A statement's store (a body laid out in this one's has made
          // its locals' its own cells already).
          const Node& k = *q.a;
          if (k.cell.w1 == ctx) {
            int32_t j = k.cell.i3() - int32_t(lo);
            if (!b && k.cell.i3() >= 0 && uint32_t(k.cell.i3()) < c.arity) {
              // An argument's store: into its cell, which its reads after
              // it read.
              q.a = local_word(k, first_arg + uint32_t(k.cell.i3()));
              args_stored |= uint64_t(1) << k.cell.i3();
              break;
            }
            if (b || j < 0 || uint32_t(j) >= c.locals) return false;
            q.a = local_word(k, first_local + uint32_t(j));
            stored |= uint64_t(1) << j;
          } else if (!(locals && k.values == locals_home()) && !store_unseen(k, body, i, args, c.arity)) {
            return false;
          }
          break;
        }
        case Q_CALLEE:
        case Q_OPCONST:
        case Q_OPPOP:
        case Q_CMPARG:
        case Q_INLINED:
        case Q_ON_K:
        case Q_ON2_K:
        // (The condition's typeset is the step's own bits.)
        case Q_EITHER:
        case Q_IFNOT:
          if (foreign(q.a)) return false;
          break;
        case Q_PUSHARG:
        case Q_TYPESET_K:
        case Q_CONST: case Q_NCONST: case Q_NVALUE: case Q_NRELOAD: case Q_NPUSH: case Q_JUMP: case Q_NONE: case Q_UNSET:
        case Q_SHORT: case Q_CONDS_END:
          break;
        default:
          return false;
      }
      n++;
    }
    if (start + n + 1 >= QUICK_MAX) return false;
    // The arguments' words read as the call would read them (a word
    // holding no plain value fails), the first one's typeset checked
    // where it does not take them all; then the body's checks.
    for (uint32_t i = 0; i < given; i++) {
      if (tails[i]) emit(Q_TAIL, tails[i]);
      emit(args[i]->kind == K_CONST ? Q_CONST : Q_WORD, args[i]);
      if (i == 0 && typed[i] && !nested) emit(Q_TYPESET, &c);
      else if (typed[i]) {
        uint64_t types = types_word(f.typesets[c.typesets + i]);
        uint32_t k = emit(Q_TYPESET_K, &c);
        out[k].ia = uint32_t(types >> 32);
        out[k].ib = uint32_t(types);
      }
    }
    uint32_t holds = emit(Q_INLINED, &c);
    out[holds].ia = cf.serial;
    // (A jump to the body's end goes on after it.)
    for (size_t i = 0; i < body.size(); i++) {
      if (keep[i] == UINT32_MAX) continue;
      QOp q = body[i];
      switch (q.code) {
        case Q_JUMP:
        case Q_SHORT:
        case Q_RANGE_K:
        case Q_EITHER:
        case Q_IFNOT: {
          uint32_t t = q.target;
          while (t < body.size() && keep[t] == UINT32_MAX) t++;
          q.target = t < body.size() ? keep[t] : start + n;
          break;
        }
        default:
          break;
      }
      if (spread[i]) {
        constant_operand(q);
        continue;
      }
      out.push_back(q);
    }
    return true;
  }

  // A helper's Q_NWOPK or Q_WOPK q whose word is an argument given as a
  // constant number (q.b, see inline_body): that number pushed, the
  // operator applied to the step's own constant as a chain's Q_OPCONST
  // applies it, and for a Q_WOPK the number taken as the value. (That
  // push saves the number on top where none is pending too: Q_NVALUE
  // takes it back.)
  void constant_operand(const QOp& q) {
    const Node& op = *q.a;
    emit(Q_NCONST, q.b, nullptr, q.code == Q_WOPK ? 1 : q.fop);
    emit(Q_OPCONST, &op, op.kid[0], uint8_t(op.arity));
    if (q.code == Q_WOPK) emit(Q_NVALUE);
  }

  // A helper's body of statements laid out by e (see inline_body): each
  // one before the last a store into a word, no object's field, the last
  // one a value. False for any other.
  bool statements(QuickEmitter& e, const Form& cf, uint32_t depth) {
    if (!locals || e.locals_next > INLINE_CELLS) return false;
    uint32_t count = 0;
    // The stores at the body's top so far.
    const Node* tops[INLINE_STATEMENTS];
    uint32_t ntops = 0;
    for (uint32_t p = cf.head;;) {
      int32_t x = p < cf.len ? cf.expr_at[p - cf.head] : -1;
      if (x < 0) return false;
      const Node& k = cf.nodes[uint32_t(x)];
      if (k.end == NO_END || k.end <= p || ++count > INLINE_STATEMENTS) return false;
      if (k.end >= cf.len) return e.cond(k, depth);
      p = k.end;
      if (k.kind != K_SET_WORD && guarded_store(e, k, depth, tops, ntops)) continue;
      // (A value of a helper's call too: laid out in place, or declined.)
      if (k.kind != K_SET_WORD || (k.flags & (F_STORE | F_STORE_OBJECT)) != F_STORE || !e.cond(*k.kid[0], depth))
        return false;
      e.emit(Q_STORE, &k);
      tops[ntops++] = &k;
    }
  }

  // A statement of a helper's body laid out by e (see statements) that is
  // either, if or unless whose chosen blocks each store a value without
  // effects (if negative? r [r: r + b]), its value dropped: each store
  // into a word the body stored before at its top, so that the word's
  // cell holds its value whichever way the statement goes (see
  // inline_body). False, having laid out nothing, for any other.
  bool guarded_store(QuickEmitter& e, const Node& k, uint32_t depth, const Node* const* tops, uint32_t ntops) {
    // (A word after it checked no operator first.)
    const Node* c = k.kind == K_EXPR && k.count == 1 && !(k.flags & F_ARITH) ? k.kid[0] : &k;
    if (c->kind != K_CALL || !(c->flags & F_BRANCH) || !(c->flags & F_PURE) || depth >= PURE_DEPTH) return false;
    const size_t at = e.out.size();
    const uint32_t pending = e.nums;
    if (c != &k && (k.flags & F_TAIL_CHECK)) e.emit(Q_TAIL, &k);
    if (!e.expr(*c, depth + 1)) {
      e.out.resize(at);
      e.nums = pending;
      return false;
    }
    for (size_t i = at; i < e.out.size(); i++) {
      const QOp& q = e.out[i];
      if (q.code == Q_SEVERAL) return false;
      if (q.code != Q_STORE) continue;
      bool before = false;
      for (uint32_t j = 0; j < ntops && !before; j++) before = same_word(tops[j]->cell, q.a->cell);
      if (!before) return false;
    }
    return true;
  }

  // The word of a helper's local w (read or stored) made to read and store
  // the cell slot of the locals' own (see inline_body).
  const Node* local_word(const Node& w, uint32_t slot) {
    locals->push_back(w);
    Node& x = locals->back();
    x.values = locals_home();
    x.cell.w1 = x.values;
    x.cell.w3 = slot;
    x.slot = nullptr;
    x.slot_moves = 0;
    return &x;
  }

  // A word (kind K_WORD) or a set-word (K_SET_WORD) of the locals' cell
  // slot (see inline_body), standing for an argument computed at the node
  // at.
  const Node* cell_word(Kind kind, uint32_t slot, const Node& at) {
    locals->push_back(Node{});
    Node& x = locals->back();
    x.kind = kind;
    x.start = at.start;
    x.end = at.end;
    x.flags = kind == K_SET_WORD ? F_STORE : 0;
    x.values = locals_home();
    x.cell.header = kind == K_SET_WORD ? TYPE_SET_WORD : TYPE_WORD;
    x.cell.w1 = x.values;
    x.cell.w3 = slot;
    return &x;
  }

  // The constant v standing for a read of a helper's refinement w (see
  // inline_body): true for one its call uses, else false, or none for an
  // argument of one, as push_unused pushes them.
  const Node* refinement_const(const Node& w, const Cell& v) {
    locals->push_back(Node{});
    Node& x = locals->back();
    x.kind = K_CONST;
    x.start = w.start;
    x.end = w.end;
    x.cell = v;
    return &x;
  }

  // A helper's store into the word k names, at the step i of its body laid
  // out here (see inline_body): where no argument of its call is that
  // word and no step before it, the caller's or the body's, may read it,
  // the general way, taking the caller's statement up again, reads what
  // the steps read and stores the same value again.
  bool store_unseen(const Node& k, const std::vector<QOp>& body, size_t i, const Node* const* args,
                    uint32_t arity) const {
    if (!k.values || (k.flags & F_STORE_OBJECT)) return false;
    const Cell& w = k.cell;
    for (uint32_t a = 0; a < arity; a++)
      if (args[a]->kind == K_WORD && same_word(args[a]->cell, w)) return false;
    for (const QOp& q : out)
      if (reads_word(q, w)) return false;
    for (size_t j = 0; j < i; j++)
      if (reads_word(body[j], w)) return false;
    return true;
  }
  static bool same_word(const Cell& a, const Cell& w) {
    return is_word_form(a.type()) && a.w1 == w.w1 && a.w3 == w.w3;
  }
  // Whether step q may read the word w (any step but those whose nodes
  // name all they read may).
  static bool reads_word(const QOp& q, const Cell& w) {
    switch (q.code) {
      case Q_BASE:
      case Q_END:
      // (The word after an expression is looked at for an operator, which
      // no step stores.)
      case Q_TAIL:
        return false;
      case Q_ON: case Q_ON2: case Q_ON_K: case Q_ON2_K:
        if (q.a->direct == D_GET || q.a->direct == D_IN || q.a->direct == D_SELECT || q.a->direct == D_SET) return true;
        break;
      case Q_CALLEE: case Q_CONST: case Q_WORD: case Q_NCONST: case Q_NWORD: case Q_OPCONST:
      case Q_OPWORD: case Q_OPPOP: case Q_NVALUE: case Q_NRELOAD: case Q_NPUSH: case Q_UNCHANGED: case Q_TYPESET:
      case Q_TYPESET_K:
      case Q_EITHER: case Q_IFNOT: case Q_JUMP: case Q_NONE: case Q_UNSET: case Q_SHORT: case Q_CONDS_END: case Q_STORE:
      case Q_NWOPK: case Q_WOPK: case Q_WOPW: case Q_RANGE: case Q_RANGE_K: case Q_INLINED: case Q_PUSHARG:
      case Q_ENTER: case Q_WHEN: case Q_HOLD: case Q_STORE_HELD: case Q_EQPUSH: case Q_CMPARG:
        break;
      default:
        return true;
    }
    const Node* b = q.code == Q_ON2_K && !q.fop ? nullptr : q.b;
    for (const Node* n : {q.a, b}) {
      if (!n) continue;
      if (n->kind == K_PATH_GET || n->kind == K_MAP_GET || n->kind == K_SET_PATH) return true;
      if (same_word(n->cell, w) || (n->kind == K_OP && n->count && same_word(n->kid[0]->cell, w)))
        return true;
    }
    return false;
  }

  // The typeset of argument i of the call c takes every plain value a
  // word may hold (no Q_TYPESET needed), or it is the first one's.
  bool arg_taken(const Node& c, uint32_t i) const { return i == 0 || arg_plain_taken(c, i); }
  bool arg_plain_taken(const Node& c, uint32_t i) const {
    const Cell& ts = f.typesets[c.typesets + i];
    for (uint32_t t = 1; t <= uint32_t(TYPE_LAST_BUILTIN); t++)
      if (t != TYPE_UNSET && t != TYPE_OP && !is_callable(t) && !func::typeset_has(ts, t)) return false;
    return true;
  }

  // A comparison of a word with a constant: its operator node.
  static const Node* compare_step(const Node& k) {
    if (k.kind != K_EXPR || (k.flags & (F_ARITH | F_PARENS)) != F_ARITH || k.count != 2 || !word_op_constant(k))
      return nullptr;
    const Node* op = k.kid[1];
    TypeId t = op->kid[0]->cell.type();
    return op->arity >= FOP_EQ && (t == TYPE_CHAR || t == TYPE_INTEGER) ? op : nullptr;
  }

  // all over two comparisons of one word with constants of one type (a
  // range of chars): the checks of both steps, then Q_RANGE, whose target
  // is set after all's own steps; 0 for other blocks.
  uint32_t range_step(const Sub& s) {
    int32_t e1 = f.sub_top[s.top];
    if (e1 < 0) return 0;
    const Node& k1 = f.nodes[uint32_t(e1)];
    if (k1.end >= s.len) return 0;
    int32_t e2 = f.sub_top[s.top + (k1.end - s.head)];
    if (e2 < 0) return 0;
    const Node& k2 = f.nodes[uint32_t(e2)];
    const Node* lo = compare_step(k1);
    const Node* hi = compare_step(k2);
    if (!lo || !hi || k2.end != s.len) return 0;
    const Cell& w1 = k1.kid[0]->cell;
    const Cell& w2 = k2.kid[0]->cell;
    if (w1.w1 != w2.w1 || w1.w3 != w2.w3 || w1.w2 != w2.w2 || k1.kid[0]->values != k2.kid[0]->values ||
        lo->kid[0]->cell.type() != hi->kid[0]->cell.type())
      return 0;
    for (const Node* k : {&k1, &k2})
      if (k->flags & F_TAIL_CHECK) emit(Q_TAIL, k);
    emit(Q_CALLEE, lo);
    emit(Q_CALLEE, hi);
    uint32_t at = emit(Q_RANGE, lo, k1.kid[0]);
    out[at].ia = uint32_t(hi - f.nodes.data());
    out[at].fop = lo->arity == FOP_GE && hi->arity == FOP_LE;
    return at;
  }

  // The condition at p of the block s of case's call n (null where none
  // starts there), and in *sub the choice_sub of the cell after it, which
  // the native takes as that condition's block (skipping its cell: no word
  // after it is looked at).
  const Node* case_arm(const Node& n, const Sub& s, uint32_t p, uint32_t* sub) const {
    return case_arm_of(f, n, s, p, sub);
  }

  uint32_t choice_sub(const Node& n, const Cell& block) const { return choice_sub_of(f, n, block); }

  // A chosen block of case or switch laid out as a branch's, or a step
  // that hands the call to the general way where it cannot be.
  void choice_block(const Node& n, uint32_t sub, uint32_t depth, bool several) {
    size_t at = out.size();
    uint32_t pending = nums;
    if (sub && branch_block(n, sub, depth, several)) return;
    out.resize(at);
    nums = pending;
    emit(Q_FAIL);
  }

  // case's conditions in turn, a true one's block chosen (none when no
  // condition holds), or switch's value looked for in its block. A
  // condition or a chosen block the program cannot take becomes a Q_FAIL
  // there: nothing before it had an effect (conditions have none), so the
  // general way runs the call from its start.
  bool choice(const Node& n, uint32_t depth, bool several) {
    if (!n.expect.is(TYPE_NATIVE)) return false;
    std::vector<uint32_t> ends;
    if (n.expect.w1 == NAT_CASE) {
      if (!n.refs || n.count != 1 || !constant_block(*n.kid[0], n.refs)) return false;
      const Sub& s = f.subs[n.refs - 1];
      if (s.len == s.head) return false;
      emit(Q_UNCHANGED, nullptr, nullptr, 0, n.refs - 1);
      bool open = true;
      for (uint32_t p = s.head; p < s.len;) {
        if (!room()) return false;
        // The native takes the cell after a condition as its block, then
        // the cell after that as the next condition.
        uint32_t sub;
        const Node* k = case_arm(n, s, p, &sub);
        size_t at = out.size();
        uint32_t pending = nums;
        if (!sub || !cond(*k, depth)) {
          out.resize(at);
          nums = pending;
          emit(Q_FAIL);
          open = false;
          break;
        }
        uint32_t to_next = emit(Q_WHEN);
        choice_block(n, sub, depth, several);
        ends.push_back(emit(Q_JUMP));
        out[to_next].target = uint32_t(out.size());
        p = k->end + 1;
      }
      if (open) emit(Q_NONE);
    } else if (n.expect.w1 == NAT_SWITCH) {
      // switch/default: its default block where no value matches.
      bool other = n.kind == K_PATH_CALL;
      uint32_t first = other ? n.choice_at : n.path;
      uint32_t count = other ? n.choice_len : n.path_len;
      if (n.count != 2u + other || n.arity != 2 || !(count || other)) return false;
      const Node* cases = n.kid[1];
      const Node* last = other ? n.kid[2] : nullptr;
      if (!literal_arg(cases) || (last && !literal_arg(last)) || !cond(*n.kid[0], depth)) return false;
      // (Q_SWITCH takes plain types alone: a typeset taking them all is
      // not checked.)
      if (!arg_plain_taken(n, 0)) emit(Q_TYPESET, &n);
      uint32_t at = emit(Q_SWITCH, &n, cases);
      out[at].ia = first;
      out[at].ib = count;
      uint32_t table = emit(Q_JUMP);
      for (uint32_t i = 0; i < count; i++) emit(Q_JUMP);
      for (uint32_t i = 0; i < count && room(); i++) {
        out[table + i].target = uint32_t(out.size());
        choice_block(n, f.choices[first + i] + 1, depth, several);
        ends.push_back(emit(Q_JUMP));
      }
      out[table + count].target = uint32_t(out.size());
      if (other)
        choice_block(n, n.path_case, depth, several);
      else
        emit(Q_NONE);
    } else {
      return false;
    }
    for (uint32_t i : ends) out[i].target = uint32_t(out.size());
    return room();
  }

  // A literal block argument of switch (the constant, its cell found at
  // each run as the Q_SWITCH's), with a check that the word after it is
  // still no operator.
  bool literal_arg(const Node*& k) {
    if (k->kind == K_EXPR && k->count == 1 && !(k->flags & F_ARITH) && k->kid[0]->kind == K_CONST) {
      if (k->flags & F_TAIL_CHECK) emit(Q_TAIL, k);
      k = k->kid[0];
    }
    return k->kind == K_CONST && k->cell.is(TYPE_BLOCK);
  }

  // switch/default or case/all with its literal blocks, its path and
  // callee checked first: a choice as switch's, or case/all's conditions
  // and blocks in a pass program.
  bool path_choice(const Node& n, uint32_t depth, bool several) {
    if (!(n.flags & F_CHOICE) || !room()) return false;
    if (n.expect.w1 == NAT_CASE && (!several || !marks)) return false;
    emit(Q_PATH_CALLEE, &n, nullptr, 1);
    return n.expect.w1 == NAT_CASE ? all_choice(n, depth) : choice(n, depth, several);
  }

  // case/all in a pass program: each condition in turn, a true one's
  // block run as a level of its own, then the next condition. Blocks may
  // have effects, so where a step fails the general way takes the call up
  // there, not from its start: each condition has a mark of its own, a
  // level whose call is case/all's and whose block is case's (the
  // condition's position its place), under which the chosen block's
  // level goes (see case_all_several). The value is the last block's when
  // the last condition held, else none.
  bool all_choice(const Node& n, uint32_t depth) {
    if (n.count != 1 || level + 2 > PASS_LEVELS || nums || !constant_block(*n.kid[0], n.path_case)) return false;
    const Sub& s = f.subs[n.path_case - 1];
    if (s.len == s.head) return false;
    emit(Q_UNCHANGED, nullptr, nullptr, 0, n.path_case - 1);
    emit(Q_ENTER, nullptr, nullptr, uint8_t(level));
    const uint32_t holder = mark;
    level++;
    std::vector<uint32_t> ends;
    bool open = true;
    for (uint32_t p = s.head; p < s.len && room();) {
      marks->push_back(PassMark{uint32_t(out.size()), p, holder, level, &n, &s, (*marks)[holder].in_cond});
      mark = uint32_t(marks->size() - 1);
      uint32_t sub;
      const Node* k = case_arm(n, s, p, &sub);
      size_t at = out.size();
      if (!sub || !cond(*k, depth)) {
        // (The general way takes the call up at this condition.)
        out.resize(at);
        nums = 0;
        emit(Q_FAIL);
        open = false;
        break;
      }
      uint32_t to_next = emit(Q_WHEN);
      choice_block(n, sub, depth, true);
      if (k->end + 1 >= s.len) ends.push_back(emit(Q_JUMP));
      out[to_next].target = uint32_t(out.size());
      p = k->end + 1;
    }
    if (open) emit(Q_NONE);
    for (uint32_t i : ends) out[i].target = uint32_t(out.size());
    level--;
    mark = holder;
    // Steps after the call are the holder's again.
    PassMark again = (*marks)[holder];
    again.step = uint32_t(out.size());
    marks->push_back(again);
    return room();
  }

  // A step an argument of a Q_CALL_ARGS may have: one without effects,
  // which allocates nothing.
  static bool quiet_step(const QOp& q) {
    switch (q.code) {
      case Q_CALLEE: case Q_CONST: case Q_WORD: case Q_TAIL: case Q_NCONST: case Q_NWORD: case Q_OPCONST:
      case Q_OPWORD: case Q_OPPOP: case Q_NVALUE: case Q_NRELOAD: case Q_NPUSH: case Q_UNCHANGED: case Q_TYPESET:
      case Q_TYPESET_K: case Q_NWOPK: case Q_WOPK: case Q_WOPW: case Q_PUSHARG: case Q_PATH: case Q_NPATH:
      case Q_MAPGET: case Q_KERNEL_K: case Q_CMPARG: case Q_EQPUSH: case Q_NONE: case Q_UNSET: case Q_PATH_KERNEL:
        return true;
      case Q_DIRECT: case Q_ON: case Q_ON2:
        return q.a->direct != D_SET && q.a->direct != D_MAKE && q.a->direct != D_PUT && q.a->direct != D_POKE &&
               !series_edit(q.a->direct);
      default:
        return false;
    }
  }

  // The steps of the argument a of a Q_CALL_ARGS: those of a value
  // computed without effects or allocation, or, for its last argument
  // where nest allows it, those of arg_call_of's call's arguments and its
  // Q_ARG_CALL.
  bool call_arg(const Node& a, bool nest) {
    const size_t at = out.size();
    const size_t marked = marks ? marks->size() : 0;
    bool ok = cond(a, 0) && !nums;
    for (size_t j = at; ok && j < out.size(); j++) ok = quiet_step(out[j]);
    if (ok || !nest) return ok;
    out.resize(at);
    if (marks) marks->resize(marked);
    nums = 0;
    const Node* m = arg_call_of(f, a);
    if (!m || pushed + m->count > QUICK_ARGS) return false;
    const uint32_t before = pushed;
    ok = true;
    for (uint32_t i = 0; i < m->count && ok; i++) {
      ok = call_arg(*m->kid[i], false);
      emit(Q_PUSHARG);
      pushed++;
    }
    pushed = before;
    if (!ok || (marks && marks->size() != marked)) return false;
    emit(Q_ARG_CALL, &a, nullptr, uint8_t(m->count), a.end);
    return true;
  }

  // A pass statement k of computed_call_of (the pass running to len):
  // each argument's steps and its value kept, then the call's step; with
  // nest, its last argument may be a call the program makes first (see
  // Q_ARG_CALL).
  bool call_args(const Node& k, uint32_t len, bool nest = false) {
    const Node* n = computed_call_of(f, k);
    if (!n || !room() || nums || pushed + n->count > QUICK_ARGS) return false;
    const size_t marked = marks ? marks->size() : 0;
    const uint32_t before = pushed;
    const size_t first = out.size();
    bool ok = true;
    for (uint32_t i = 0; i < n->count && ok; i++) {
      ok = call_arg(*n->kid[i], nest && i + 1 == n->count);
      emit(Q_PUSHARG);
      pushed++;
    }
    pushed = before;
    if (!ok || (marks && marks->size() != marked)) return false;
    emit(Q_CALL_ARGS, &k, nullptr, uint8_t(n->count), k.end);
    out.back().ia = len;
    out.back().ib = n->count;
    if (out_statement_shape(k)) out.back().flags |= QF_ONE_CALL;
    if (append_here_shape(k)) out.back().flags |= QF_APPEND_FIRST;
    if (std::any_of(out.begin() + first, out.end(), [](const QOp& q) { return q.code == Q_ARG_CALL; }))
      out.back().flags |= QF_NESTED;
    return room();
  }

  bool call(const Node& n, uint32_t depth, bool several) {
    if (!room()) return false;
    emit(Q_CALLEE, &n);
    if (direct_of_store(n)) {
      // The store's steps with the call's put before the store itself, so
      // that a call that declines leaves the word as it was.
      if (!expr(*n.kid[0], depth) || out.back().code != Q_STORE) return false;
      QOp store = out.back();
      out.back() = QOp{Q_DIRECT_ON, 0, 0, 0, 0, 0, 0, &n, nullptr};
      if (series_call_taken(f, n)) out.back().flags |= QF_TYPES_TAKEN;
      out.push_back(store);
      emit(Q_HELD);
      return room();
    }
    if (n.made_key && n.direct == D_SELECT) {
      // select of a made key: the map's steps, then the key made and
      // looked up by one step.
      if (n.count != 2 || !cond(*n.kid[0], depth)) return false;
      emit(Q_KEY_SELECT, &n);
      return room();
    }
    if (n.direct) {
      // One argument: its own steps, then the call on its value (no walk
      // of the argument's nodes at each run).
      if (n.arity == 1 && n.count == 1 &&
          (n.direct == D_NOT || n.direct == D_TYPE_Q || series_one(n.direct) || n.direct == D_PICK_BODY ||
           n.direct == D_GET || n.direct == D_SIGN_Q || n.direct == D_ABSOLUTE || n.direct == D_CALLED)) {
        if (test_of_store(f, n)) {
          // Over a store (not tail? s: next s): the store's call, whose
          // value this call's typeset takes, so nothing fails after it.
          const Node& k = *n.kid[0];
          if (depth >= PURE_DEPTH || !call(k.kind == K_EXPR ? *k.kid[0] : k, depth + 1, false)) return false;
          emit(Q_ON, &n);
          return room();
        }
        if (!cond(*n.kid[0], depth)) return false;
        uint32_t at = emit(Q_ON, &n);
        if (n.direct == D_GET      ? func::typeset_has(f.typesets[n.typesets], TYPE_WORD)
            : n.direct == D_CALLED ? numbers_taken(f.typesets[n.typesets])
                                   : series_call_taken(f, n))
          out[at].flags |= QF_TYPES_TAKEN;
        return room();
      }
      // Two: the first's value kept while the second's steps run (set's
      // store comes after both, as the statement's last effect); a
      // constant second, its typeset checked when compiled, is the step's.
      if (n.arity == 2 && n.count == 2 && pushed < QUICK_ARGS &&
          (n.direct == D_FIND || n.direct == D_IN || n.direct == D_SELECT || n.direct == D_PICK ||
           n.direct == D_SET || n.direct == D_KERNEL || n.direct == D_TO || n.direct == D_CALLED ||
           series_offset(n.direct))) {
        const Node* second = n.kid[1]->kind == K_CONST && ((n.known >> 1) & 1) ? n.kid[1] : nullptr;
        if (second && kernel_numbers(n)) {
          // As the operator's chain (x + 1): the first argument's number
          // pushed, then the kernel on it and the constant.
          const Node& a = *n.kid[0];
          bool ok = a.kind == K_WORD       ? push_number(Q_NWORD, a)
                    : a.kind == K_PATH_GET ? push_number(Q_NPATH, a)
                                           : cond(a, depth) && push_number(Q_NPUSH, a);
          if (!ok) return false;
          // (Its callee checked by the Q_CALLEE before.)
          emit(Q_KERNEL_K, &n, second, n.kernel_op);
          out.back().flags |= QF_OP_KNOWN;
          emit(Q_NVALUE);
          nums--;
          return room();
        }
        if (!cond(*n.kid[0], depth)) return false;
        if (!second) {
          emit(Q_PUSHARG);
          pushed++;
          bool ok = cond(*n.kid[1], depth);
          pushed--;
          if (!ok) return false;
        }
        uint32_t at = emit(Q_ON2, &n, second);
        if (pair_taken(n)) out[at].flags |= QF_TYPES_TAKEN;
        return room();
      }
      // put and poke: the map's and the key's values (the series' and
      // the position) kept while the value's steps run; the store is the
      // step's, after them.
      if ((n.direct == D_PUT || n.direct == D_POKE) && n.count == 3 && pushed + 2 <= QUICK_ARGS) {
        bool ok = true;
        for (uint32_t i = 0; i < 2 && ok; i++) {
          ok = cond(*n.kid[i], depth);
          emit(Q_PUSHARG);
          pushed++;
        }
        ok = ok && cond(*n.kid[2], depth);
        pushed -= 2;
        if (!ok) return false;
        emit(n.direct == D_PUT ? Q_PUT : Q_POKE, &n);
        return room();
      }
      // (remove and clear: a pass's statement of its own, Q_EDIT.)
      if (series_edit(n.direct)) return false;
      // (A poke is laid out as Q_POKE alone.)
      if (n.direct == D_POKE) return false;
      emit(Q_DIRECT, &n);
      return n.direct != D_MAKE && room();
    }
    if (n.flags & F_CONDS) {
      if (!constant_block(*n.kid[0], n.refs)) return false;
      const Sub& s = f.subs[n.refs - 1];
      emit(Q_UNCHANGED, nullptr, nullptr, 0, n.refs - 1);
      bool any = n.expect.w1 == NAT_ANY;
      uint32_t range = any ? 0 : range_step(s);
      std::vector<uint32_t> shorts;
      for (uint32_t p = s.head; p < s.len;) {
        int32_t e = f.sub_top[s.top + (p - s.head)];
        if (e < 0) return false;
        const Node& k = f.nodes[uint32_t(e)];
        if (!cond(k, depth)) return false;
        shorts.push_back(emit(Q_SHORT, nullptr, nullptr, any));
        p = k.end;
      }
      emit(Q_CONDS_END, nullptr, nullptr, any || s.len == s.head);
      for (uint32_t i : shorts) out[i].target = uint32_t(out.size());
      if (range) out[range].target = uint32_t(out.size());
      return room();
    }
    if (n.flags & F_CHOICE) return choice(n, depth, several);
    if (!(n.flags & F_BRANCH)) return false;
    // A condition that stores its value, or a call computed in place on a
    // value it stores (none? k: select m w, tail? s: next s): a branch
    // that fails after the store hands the call to the general way, which
    // stores the same value again (its expression has no effect but the
    // store, into a word nothing watches), so that nothing tells the two
    // runs apart.
    const Node& c = *n.kid[0];
    const Node& cc = c.kind == K_EXPR && c.count == 1 && !(c.flags & F_ARITH) ? *c.kid[0] : c;
    if (direct_of_store(cc)) {
      if (&cc != &c && (c.flags & F_TAIL_CHECK)) emit(Q_TAIL, &c);
      if (depth >= PURE_DEPTH || !call(cc, depth + 1, false)) return false;
    } else if (c.kind == K_SET_WORD ? !expr(c, depth) || out.back().code != Q_STORE : !cond(c, depth)) {
      return false;
    }
    // The condition's typeset, checked by the branch's own step.
    uint64_t types = types_word(f.typesets[n.typesets]);
    if (n.expect.w1 == NAT_EITHER) {
      if (!constant_block(*n.kid[1], n.refs) || !constant_block(*n.kid[2], n.nrefs)) return false;
      uint32_t to_false = emit(Q_EITHER, &n);
      out[to_false].ia = uint32_t(types >> 32);
      out[to_false].ib = uint32_t(types);
      if (!branch_block(n, n.refs, depth, several)) return false;
      uint32_t to_end = emit(Q_JUMP);
      out[to_false].target = uint32_t(out.size());
      if (!branch_block(n, n.nrefs, depth, several)) return false;
      out[to_end].target = uint32_t(out.size());
      return room();
    }
    if (!constant_block(*n.kid[1], n.refs)) return false;
    uint32_t to_skip = emit(Q_IFNOT, &n, nullptr, n.expect.w1 == NAT_IF);
    out[to_skip].ia = uint32_t(types >> 32);
    out[to_skip].ib = uint32_t(types);
    if (!branch_block(n, n.refs, depth, several)) return false;
    uint32_t to_end = emit(Q_JUMP);
    out[to_skip].target = uint32_t(out.size());
    emit(Q_NONE);
    out[to_end].target = uint32_t(out.size());
    return room();
  }
};

}  // namespace

// foreach's words where they are a block's (a map's key and value among
// them): each word and its value cell, found once for a run of passes, and
// the block they were read from with its stamp then, which each pass finds
// unchanged before it takes its elements (see words_step).
struct PassWords {
  Cell* series;  // the series at the element after the words'
  uint32_t count;
  bool map;
  NodeId block;
  uint32_t stamp;
  Cell words[PASS_WORDS];
  Cell* slots[PASS_WORDS];
};

// The counter of a loop whose body's pass program runs (see run_passes).
struct PassState {
  PassState(Cell* slot, int64_t counter, int64_t last, Cell* result, uint32_t at, Cell* series, ElemKind kind)
      : slot(slot), counter(counter), last(last), result(result), at(at), series(series), kind(kind) {}
  Cell* slot;      // repeat's or foreach's word's value cell, or null
  int64_t counter; // the pass under way
  int64_t last;
  Cell* result;    // the loop's result cell
  uint32_t at;     // QE_FAIL, QE_REST: the index of the step
  Cell* series;    // foreach: its series at the next element, or null
  ElemKind kind;   //   and how its elements are kept
  bool watch_op = false;  // a check made once reads the word: an operator stored ends the passes
  bool until = false;     // a pass ends with until's test of its value
  const WhileTest* test = nullptr;  // a pass ends with this condition's run and test
  const Cell* kept = nullptr;  // forall: the series its word held at the start
  // The conditions of the calls whose blocks run, each written by its
  // block's Q_ENTER before anything reads it (not cleared: a loop's entry
  // makes one state).
  Cell conds[PASS_LEVELS];
  // slot's context, told of each store (context::note_store): a kept
  // answer may come to watch it while the passes run.
  NodeId slot_ctx = 0;
  uint32_t resume = 0;  // the step a program resumed after Q_GENERAL goes on at
  // Where the general way goes on when a program's start run again after
  // a Q_PUT_KEY fails: the block position after its statement.
  uint32_t resume_after = 0;
  // Or, after a chosen block's statement (see out_level_step), the mark
  // of the statement after it, plus 1.
  uint32_t resume_mark = 0;
  // A guard's value made the general way (see guard_failed), for the
  // step resume goes on at.
  bool guarded = false;
  // The buffers' moves before a Q_ARG_CALL's call (see QF_NESTED).
  uint64_t arg_moves = 0;
  Cell guard_value = {};
  const Cell* body = nullptr;  // the loop's body block
  const Cell* word = nullptr;  // slot's word
  // while: the condition block whose steps the program has, and its stamp
  // then (see Passes::cond_node).
  NodeId cond_node = 0;
  uint32_t cond_stamp = 0;
  // The program was laid out while a body it calls had no form (see
  // PassProgram::early).
  bool early = false;
  Status ran = Status::OK;  // QE_RAN's status
  // The count alone ends a pass (repeat, loop, forever): no until's test,
  // foreach's or forall's step or while's condition.
  bool counts = false;
  // foreach of a words block: its words (slot the first's) and its series
  // (series null).
  PassWords* words = nullptr;
};

namespace {

Cell* counter_slot(const Cell& word);
bool slots_again(PassState& st);
bool words_step(PassState& st, QuickEnd* end);

enum OutEnd { OUT_ON, OUT_RAN, OUT_FAIL, OUT_NEXT };

// Whether the statement of the Q_OUT q is its pass's last, whose value
// is the pass's: at the top (q.target >= q.ia, its end past the body's
// last statement), or the last of a chosen block (q.b's call) at the
// body's end.
[[gnu::always_inline]] inline bool out_last(const QOp& q) {
  return q.b ? !q.ia && q.b->end >= q.ib : q.target >= q.ia;
}

// The end of a statement of the Q_OUT q, its value r into v (moves: the
// buffers' moves before it): OUT_NEXT where the program goes on at the
// next step (made in place, no buffer moved); otherwise OUT_ON, the
// program's start to run again first and then go on at next (see
// out_step), or the general way after the statement at the top or in its
// chosen block; OUT_FAIL where the loop's word lost its cell.
[[gnu::always_inline]] inline OutEnd out_end(const QOp& q, PassState& st, Cell* v, const Cell& r, uint32_t next,
                                             uint64_t moves, bool made) {
  store_cell(v, r);
  if (out_last(q)) *st.result = r;
  const bool moved = moves != g_buffer_moves;
  if (made && !moved) [[likely]]
    return OUT_NEXT;
  st.resume = next;
  st.resume_after = q.b ? (q.ia ? 0 : q.b->end) : q.target;
  st.resume_mark = q.b ? q.ia : 0;
  if (moved && st.slot && !slots_again(st)) return OUT_FAIL;
  return OUT_ON;
}

// A statement of the Q_OUT q made in place (q.fop 1: a text made and
// stored, see made_in_pass, never into the loop's word, which forall's
// steps read; 2: an append to a block, see appended_in_pass), its value
// into v, as out_end ends it; OUT_FAIL where the general way runs it.
[[gnu::noinline]] may_gc OutEnd made_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next) {
  if (q.fop == 1 && st.word && q.a->cell.w1 == st.word->w1 && q.a->cell.w3 == st.word->w3) return OUT_FAIL;
  uint64_t moves = g_buffer_moves;
  Cell r;
  if (!(q.fop == 1 ? made_in_pass(f, *q.a, &r) : appended_in_pass(f, *q.a, &r))) return OUT_FAIL;
  return out_end(q, st, v, r, next, moves, true);
}

// The statement k of a program laid out while a body it calls had no form:
// a method's call, alone or stored, whose object's field now holds a copy
// of the planned function with a form (its call just compiled it, see
// method_copy_call). The general way goes on after the statement, and the
// program, laid out again (see lay_out_again), may run the body as a step
// of its own (see Q_LEAF).
[[gnu::noinline]] bool method_formed(const Form& f, const Node& k) {
  const Node* t = k.kind == K_SET_WORD && k.count == 1 ? k.kid[0] : &k;
  if (t->kind == K_EXPR && t->count == 1) t = t->kid[0];
  if (t->kind != K_PATH_CALL || !(t->flags & F_METHOD) || !t->values || t->path_len != 2) return false;
  const Cell* fn = method_holds<false>(f, *t);
  return fn && formed(*fn);
}

// out_end's end of a Q_OUT's statement k, or OUT_FAIL where the program
// is to be laid out again after it (see method_formed).
[[gnu::always_inline]] inline OutEnd out_end_early(const Form& f, const Node& k, const PassState& st, OutEnd end) {
  if (st.early && end == OUT_ON && method_formed(f, k)) [[unlikely]]
    return OUT_FAIL;
  return end;
}

// out_step's statement run the general way (out of line: out_step's
// other ways keep a light frame).
[[gnu::noinline]] may_gc OutEnd out_general(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next) {
  uint64_t moves = g_buffer_moves;
  Cell r;
  bool on = q.code != Q_EDIT && (q.flags & QF_ONE_CALL)
                ? call_in_pass(f, *q.a, *st.body, q.ia, st.cond_node, st.cond_stamp, &r, &st.ran)
                : out_in_pass(f, *q.a, *st.body, q.ia, st.cond_node, st.cond_stamp, &r, &st.ran);
  if (!on) {
    if (st.ran == Status::OK) *st.result = r;
    return OUT_RAN;
  }
  return out_end_early(f, *q.a, st, out_end(q, st, v, r, next, moves, false));
}

// The end of a contained call that ran (c): the program goes on as after
// a Q_OUT, at once where nothing but a plain store into a word other than
// the loop's was made.
[[gnu::always_inline]] inline OutEnd contained_end(const QOp& q, PassState& st, Cell* v, const Cell& r,
                                                   uint32_t next, uint64_t moves, ContainedEnd c) {
  const Cell& w = q.a->cell;
  bool plain =
      c == CONTAINED_PLAIN && !(q.a->kind == K_SET_WORD && st.word && w.w1 == st.word->w1 && w.w3 == st.word->w3);
  return out_end(q, st, v, r, next, moves, plain);
}

// The statement of the Q_CONTAINED (or the Q_EDIT of QF_CONTAINED) q made
// by contained_in_pass, its value into v, as out_end ends it: only the
// set-word's word and the call's series changed, so the program goes on
// at the next step unless buffers moved, a callee may have changed or the
// loop's word was stored (its start runs again first). OUT_RAN where the
// action raised; where contained_in_pass declines, the general way's.
[[gnu::noinline]] may_gc OutEnd contained_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next,
                                              const Cell* args = nullptr, uint64_t moves = g_buffer_moves) {
  Cell r;
  ContainedEnd c = contained_in_pass(f, *q.a, *st.body, args, &r, &st.ran);
  if (c == CONTAINED_DECLINED) [[unlikely]]
    return out_general(f, q, st, v, next);
  if (c == CONTAINED_RAISED) [[unlikely]]
    return OUT_RAN;
  return contained_end(q, st, v, r, next, moves, c);
}

// The statement of the Q_OUT q (see out_in_pass), its value into v, next
// the step after q: OUT_ON where the program's start runs again and goes
// on at next; OUT_RAN where the pass ended in the statement (its status in
// st.ran); OUT_FAIL before it ran (no body block known) or after it, the
// loop's word having lost its cell, where the general way goes on after it.
// The statement's value is the pass's where it is the last: a check of
// the program's start that fails ends the pass there.
OutEnd out_level_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next);

// Whether the Q_OUT q's statement may be a call of while alone whose
// condition may be false at its entry: one found true at entry after
// entry (Sub::true_at_entry) rests from that look for a while, as a
// program that fails does.
[[gnu::always_inline]] inline bool while_out(const Form& f, const QOp& q) {
  return q.code == Q_OUT && (q.flags & QF_ONE_CALL) && (q.a->flags & F_LOOP) && q.a->expect.w1 == NAT_WHILE &&
         q.a->nrefs && !program_rests(f.subs[q.a->nrefs - 1].true_at_entry);
}

// The statement of q (see while_out) where the while ends before its
// first pass (see while_ends_here): made here, nothing called, its end as
// out_end gives it; -1 where the loop must run.
[[gnu::noinline]] int while_made(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next) {
  Cell r;
  if (!while_ends_here(f, *q.a, &r)) return -1;
  return out_end(q, st, v, r, next, g_buffer_moves, true);
}

QCode checks_loop_word(const Form& f, const PassPrograms& pp, const PassProgram& prog, const Cell& word);

// Whether no step of the pass program slot calls out, allocates, raises
// or runs another form's nodes (see PassProgram::frameless): a step that
// cannot go on in place fails, and nothing of the loop's frames is seen
// before.
[[gnu::noinline]] uint8_t frameless_steps(const PassPrograms& pp, uint32_t slot) {
  const PassProgram& prog = pp.progs[slot - 1];
  if (prog.guards || prog.early || prog.with_cond) return 2;
  const size_t end = slot < pp.progs.size() ? pp.progs[slot].ops : pp.ops.size();
  for (size_t i = prog.ops; i < end; i++) {
    switch (pp.ops[i].code) {
      case Q_LEAF:
      case Q_ARG:
      case Q_RETURN:
      case Q_REST:
      case Q_GENERAL:
      case Q_PUT_KEY:
      case Q_OUT:
      case Q_EDIT:
      case Q_CONTAINED:
      case Q_CALL_ARGS:
      case Q_ARG_CALL:
      case Q_STORE_CALL:
      case Q_GUARD:
      case Q_INLINED:
      case Q_TAKE_LAST:
      case Q_KEY_SELECT:
      case Q_PUT:
      case Q_SEVERAL:
        return 2;
      default:
        break;
    }
  }
  return 1;
}

// Whether the passes of the frameless program inner (the body of a loop
// whose word is word), nested in the Q_OUT q of another program whose
// loop's word is st.word, store into no word the checks made before that
// program's passes read, nor into that loop's word (see
// PassProgram::quiet): each word its steps store into, and its
// loop's own word, looked for as checks_loop_word looks. Kept for q.
[[gnu::noinline]] bool nested_quiet_found(const Form& f, const QOp& q, PassProgram& inner, const Cell& word,
                                          const PassState& st) {
  const PassPrograms& pp = *f.passes;
  const uint32_t at = uint32_t(&q - pp.ops.data());
  inner.quiet_at = at + 1;
  inner.quiet_w1 = st.word ? st.word->w1 : 0;
  inner.quiet_w3 = st.word ? st.word->w3 : 0;
  inner.quiet = false;
  const PassProgram* outer = nullptr;
  for (size_t i = 0; i < pp.progs.size(); i++) {
    const size_t end = i + 1 < pp.progs.size() ? pp.progs[i + 1].ops : pp.ops.size();
    if (at >= pp.progs[i].ops && at < end) outer = &pp.progs[i];
  }
  if (!outer || outer->early) return false;
  auto stored = [&](const Cell& w) {
    if (st.word && ((w.w1 == st.word->w1 && w.w3 == st.word->w3) ||
                    symbol::resolve(w.w2) == symbol::resolve(st.word->w2)))
      return true;
    return checks_loop_word(f, pp, *outer, w) != Q_END;
  };
  if (stored(word)) return false;
  const size_t end = &inner + 1 < pp.progs.data() + pp.progs.size() ? (&inner)[1].ops : pp.ops.size();
  for (size_t i = inner.ops; i < end; i++) {
    // (The stores a program makes into words, as hoist_checks finds them.)
    const QOp& o = pp.ops[i];
    if ((o.code == Q_STORE || o.code == Q_STORE_HELD) && stored(o.a->cell)) return false;
  }
  inner.quiet = true;
  return true;
}

[[gnu::always_inline]] inline bool nested_quiet(const Form& f, const QOp& q, PassProgram& inner, const Cell& word,
                                                const PassState& st) {
  if (st.early) return false;
  const uint32_t at = uint32_t(&q - f.passes->ops.data()) + 1;
  if (inner.quiet_at == at && inner.quiet_w1 == (st.word ? st.word->w1 : 0) &&
      inner.quiet_w3 == (st.word ? st.word->w3 : 0)) [[likely]]
    return inner.quiet;
  return nested_quiet_found(f, q, inner, word, st);
}

// The statement of the Q_OUT q that is a call of repeat or foreach of one
// word alone whose body's program is frameless (see nested_loop_args,
// frameless_steps): its passes run through that program at once, as
// run_loop_program runs them, with no frame made, since nothing of them
// can see one; where they leave the loop before its end, the frames the
// general way makes are made there and the native takes the loop up
// (nested_loop_frames). Its end as out_end gives it; -1, with nothing
// done, for any other statement.
[[gnu::noinline]] may_gc int nested_loop_step(const Form& cf, const QOp& q, PassState& st, Cell* v, uint32_t next) {
  Form& f = const_cast<Form&>(cf);
  const Node& n = *q.a;
  // (A body whose program is not frameless is declined first: its loop
  // is the general way's at every entry.)
  if (!n.refs) return -1;
  const Sub& s = f.subs[n.refs - 1];
  if (!s.pass || s.pass >= NO_PASS_YET) return -1;
  PassProgram& prog = f.passes->progs[s.pass - 1];
  if (!prog.frameless) [[unlikely]]
    prog.frameless = frameless_steps(*f.passes, s.pass);
  if (prog.frameless != 1) return -1;
  NestedLoop nl;
  if (!nested_loop_args(f, n, &nl)) return -1;
  const Cell* word = &nl.args[nat::repeat::WORD];
  if (!prog.seen || prog.seen_w1 != word->w1 || prog.seen_w2 != word->w2 || prog.seen_w3 != word->w3) [[unlikely]] {
    prog.seen_read = checks_loop_word(f, *f.passes, prog, *word);
    prog.seen_w1 = word->w1;
    prog.seen_w2 = word->w2;
    prog.seen_w3 = word->w3;
    prog.seen = true;
  }
  Cell* slot = prog.seen_read == Q_CALLEE ? nullptr : counter_slot(*word);
  if (!slot) [[unlikely]]
    return -1;
  const bool foreach = nl.native == NAT_FOREACH;
  const uint64_t moves = g_buffer_moves;
  nl.result = unset_cell();
  PassState in{slot, 1, foreach ? 0 : int64_t(nl.args[nat::repeat::VALUE].i2()), &nl.result, 0, nullptr,
               ElemKind::NONE};
  in.body = &nl.args[nat::repeat::BODY];
  in.word = word;
  in.slot_ctx = word->w1;
  in.watch_op = prog.seen_read == Q_TAIL;
  if (foreach) {
    // The first element, as run_loop_program takes it (the series is not
    // at its tail); one the word must not hold is the general way's.
    nl.series = nl.args[nat::foreach::SERIES];
    in.series = &nl.series;
    in.kind = elem_kind(nl.series.type());
    Buffer* b = node_buffer(nl.series.node());
    uint32_t i = nl.series.index() < 0 ? 0 : uint32_t(nl.series.index());
    Cell first;
    if (in.kind == ElemKind::CHARS)
      first = char_cell(get_char(b->head_ptr() + (size_t(i) << b->unit_shift()), b->unit()));
    else if (in.kind == ElemKind::CELLS)
      first = b->cells()[i];
    else
      first = integer_cell(b->head_ptr()[i]);
    if (in.watch_op && first.is(TYPE_OP)) [[unlikely]]
      return -1;
    *slot = first;
    nl.series.w1 = i + 1;
  } else {
    *slot = integer_cell(1);
  }
  in.counts = !foreach;
  Cell pv;
  QuickEnd e = run_quick_t<true>(f, &f.passes->ops[prog.ops], &pv, nullptr, &in);
  if (e == QE_DONE || e == QE_BREAK) [[likely]] {
    program_ran(s.pass_fails, false);
    return out_end(q, st, v, nl.result, next, moves, nested_quiet(f, q, prog, *word, st));
  }
  Cell r;
  if (!nested_loop_frames(f, n, *st.body, q.ia, st.cond_node, st.cond_stamp, nl, in, e, &r, &st.ran)) {
    if (st.ran == Status::OK) *st.result = r;
    return OUT_RAN;
  }
  return out_end_early(f, n, st, out_end(q, st, v, r, next, moves, false));
}

[[gnu::noinline]] may_gc OutEnd out_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next) {
  if (q.b) return out_level_step(f, q, st, v, next);
  if (!st.body) return OUT_FAIL;
  if (q.code != Q_OUT && (q.code == Q_CONTAINED || (q.flags & QF_CONTAINED))) [[unlikely]]
    return contained_step(f, q, st, v, next);
  if (q.fop) {
    OutEnd made = made_step(f, q, st, v, next);
    if (made != OUT_FAIL || st.resume) return made;
    if (q.flags & QF_CONTAINED) return contained_step(f, q, st, v, next);
  }
  if (while_out(f, q)) [[unlikely]] {
    int end = while_made(f, q, st, v, next);
    if (end >= 0) return OutEnd(end);
  }
  if ((q.flags & QF_ONE_CALL) && (q.a->flags & F_LOOP) && q.a->kind == K_CALL) {
    int end = nested_loop_step(f, q, st, v, next);
    if (end >= 0) return OutEnd(end);
  }
  return out_general(f, q, st, v, next);
}

OutEnd out_level_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next);

// The statement of a Q_CALL_ARGS q in a chosen block (q.b's call, its
// block f.subs[q.target]) made by contained_in_level, as contained_step
// makes one at the body's top; where it declines, out_level_step's
// general way (the arguments' steps had no effects).
[[gnu::noinline]] may_gc OutEnd contained_level_step(const Form& f, const QOp& q, PassState& st, Cell* v,
                                                    uint32_t next, const Cell* args) {
  uint64_t moves = g_buffer_moves;
  Cell r;
  ContainedEnd c =
      contained_in_level(f, *q.a, *q.b, f.subs[q.target], st.conds[0], *st.body, args, &r, &st.ran);
  if (c == CONTAINED_DECLINED) [[unlikely]] {
    QOp general = q;
    general.code = Q_OUT;
    general.fop = 0;
    return out_level_step(f, general, st, v, next);
  }
  if (c == CONTAINED_RAISED) [[unlikely]]
    return OUT_RAN;
  return contained_end(q, st, v, r, next, moves, c);
}

// The statement of the Q_CALL_ARGS q whose last argument a Q_ARG_CALL
// made, as contained_step makes it: it ends as if its call had made the
// allocations of that one too.
[[gnu::noinline]] may_gc OutEnd nested_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next,
                                           const Cell* args) {
  if (!st.body) return OUT_FAIL;
  return contained_step(f, q, st, v, next, args, st.arg_moves);
}

// The statement of the Q_CALL_ARGS q on the arguments' values args that
// the steps before it computed, as contained_step makes it (where it
// declines, the Q_OUT's way runs the statement from its start: those
// steps had no effects); text edits written in place first where flagged.
[[gnu::noinline]] may_gc OutEnd call_args_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next,
                                              const Cell* args) {
  if (q.flags & QF_APPEND_FIRST) {
    Cell r;
    if (appended_here(f, *q.a, args, &r)) [[likely]] {
      store_cell(v, r);
      return OUT_NEXT;
    }
  }
  if (q.flags & QF_EDIT_FIRST) {
    Cell r;
    if (edit_in_pass(f, *q.a, &r)) [[likely]] {
      store_cell(v, r);
      return OUT_NEXT;
    }
  }
  if (!st.body) return OUT_FAIL;
  if (q.b) return contained_level_step(f, q, st, v, next, args);
  return contained_step(f, q, st, v, next, args);
}

// The call of the Q_ARG_CALL *q on the values args[nkept..] the steps
// before it kept, args[0..nkept) the statement's own arguments kept
// before (pushed above the top while the call runs, so that what it
// allocates leaves them be), as contained_in_pass makes it: OUT_NEXT with
// its value in v; OUT_RAN where it raised. Where the statement's text
// edit was written in place first (QF_EDIT_FIRST), or the call declines
// (nothing changed) and the Q_OUT way ran the statement from its start,
// *q becomes the statement's Q_CALL_ARGS and the statement's end is
// answered.
[[gnu::noinline]] may_gc OutEnd arg_call_step(const Form& f, const QOp*& q, PassState& st, Cell* v, const Cell* args,
                                             uint32_t nkept, const QOp* prog) {
  const QOp& a = *q;
  // The statement's step: the Q_PUSHARG of this value, then its call.
  const QOp* call = q;
  while (call->code != Q_CALL_ARGS) call++;
  if (a.flags & QF_EDIT_FIRST) {
    // The statement's text edit written in place, where it can be.
    Cell r;
    if (edit_in_pass(f, *call->a, &r)) [[likely]] {
      store_cell(v, r);
      q = call;
      return OUT_NEXT;
    }
  }
  if (st.body && g_stack.end - g_stack.top > ptrdiff_t(nkept)) [[likely]] {
    Cell* floor = g_stack.top;
    std::copy(args, args + nkept, floor);
    g_stack.top = floor + nkept;
    st.arg_moves = g_buffer_moves;
    Cell r;
    // (Its errors are near the statement, as the general way's.)
    ContainedEnd c = contained_argument(f, *a.a, *st.body, args + nkept, &r, &st.ran, call->a->start);
    if (c == CONTAINED_RAISED) [[unlikely]]
      return OUT_RAN;
    g_stack.top = floor;
    if (c != CONTAINED_DECLINED) [[likely]] {
      store_cell(v, r);
      return OUT_NEXT;
    }
  }
  q = call;
  if (!st.body) return OUT_FAIL;
  return out_general(f, *q, st, v, uint32_t(q - prog) + 1);
}

// A statement k (q.a) of the block that a statement's call at the body's
// top chose (q.b, its block f.subs[q.target]), run as out_step runs one at
// the top, with the call's frames as the general way has them while that
// block runs (see out_in_level). Where the program's start fails after it,
// the general way goes on at the statement after it in the block (q.ia,
// that statement's mark plus 1), or, after the block's last, after the
// call (q.ib: the body's end), the statement's value the call's.
[[gnu::noinline]] may_gc OutEnd out_level_step(const Form& f, const QOp& q, PassState& st, Cell* v, uint32_t next) {
  if (!st.body) return OUT_FAIL;
  const Node& n = *q.b;
  if (q.fop) {
    OutEnd made = made_step(f, q, st, v, next);
    if (made != OUT_FAIL || st.resume) return made;
  }
  if (while_out(f, q)) [[unlikely]] {
    int end = while_made(f, q, st, v, next);
    if (end >= 0) return OutEnd(end);
  }
  uint64_t moves = g_buffer_moves;
  Cell r;
  bool on = out_in_level(f, *q.a, n, f.subs[q.target], st.conds[0], *st.body, q.ib, st.cond_node, st.cond_stamp,
                         &r, &st.ran, q.code == Q_OUT && (q.flags & QF_ONE_CALL));
  if (!on) {
    if (st.ran == Status::OK) *st.result = r;
    return OUT_RAN;
  }
  return out_end_early(f, *q.a, st, out_end(q, st, v, r, next, moves, false));
}

// A store a called body's guarded run makes (see leaf_call) of v over
// old: never of a function or an operator nor over one, so that the
// callees and operators its caller's pass program checked before the
// passes stay (see hoist_checks).
// Q_CMPARG's comparison of l and r by the operator op, whose word still
// holds the one compiled: its logic (0 or 1), or -1 where the native must
// decide.
[[gnu::noinline]] static int kept_comparison(const Node& op, const Cell& l, const Cell& r) {
  const Cell* g = kept_slot(op, op.cell);
  if (!g || !same_cell(*g, op.expect)) return -1;
  if (r.is(TYPE_UNSET) || r.is(TYPE_OP) || is_callable(r.type())) return -1;
  Cell c;
  if (cell_op(op.arity, l, r, &c)) return c.w1 != 0;
  return plain_equality_op(op.arity, op.expect, l, r);
}

[[gnu::always_inline]] inline bool leaf_store_taken(const Cell& v, const Cell& old) {
  return !is_callable(v.type()) && !replaces_check(old);
}

// Q_STORE_CALL's step of the set-word k: the set-word's checks first (as
// Q_STORE's, on the value the call will answer: put's and poke's value,
// remove's and clear's series; take's element is checked by edit_here
// before it takes), so that nothing declines once the call
// has stored; then the call's store and the word's. False where the
// general way must run it (the call's arguments popped all the same).
[[gnu::noinline]] static bool store_call_step(const Form& f, const Node& k, const Cell* args, uint32_t* nargs,
                                              Cell* v, MapMemo* memo, QuietMemo* quiet, bool guard) {
  const Node& n = stored_call_node(k);
  if (!series_edit(n.direct)) *nargs -= 2;
  if (v->is(TYPE_UNSET) || v->is(TYPE_OP)) return false;
  const Cell* slot = slot_of(k, k.cell);
  if (!slot || (guard && !leaf_store_taken(*v, *slot)) || replaces_check(*slot)) return false;
  if ((k.flags & F_STORE_OBJECT) && !quiet->store(k.cell.w1, k.cell.w3)) return false;
  if (!stored_call_step(f, n, &args[*nargs], v, memo)) return false;
  *const_cast<Cell*>(slot) = *v;
  return true;
}

// Q_TAKE_LAST's step q on the series *v: take/last computed in place as
// take_here computes take (the last element where the series is not at
// its tail, else none), and with fop 1 stored into the set-word q.a,
// whose checks come first, as store_call_step's. *v then the element.
// False, having changed nothing, where the general way must run it.
[[gnu::noinline]] static bool take_last_step(const Form& f, const QOp& q, Cell* v, QuietMemo* quiet) {
  const Node& n = *q.b;
  if (trace::g_trace.on || !func::typeset_has(f.typesets[n.typesets], v->type())) return false;
  const Cell* slot = nullptr;
  if (q.fop) {
    const Node& k = *q.a;
    // (Never over a function or an operator, which a check made before
    // the passes may stand for.)
    slot = slot_of(k, k.cell);
    if (!slot || replaces_check(*slot)) return false;
    if ((k.flags & F_STORE_OBJECT) && !quiet->store(k.cell.w1, k.cell.w3)) return false;
  }
  Cell r;
  if (!take_here(*v, &r, true)) return false;
  if (slot) *const_cast<Cell*>(slot) = r;
  *v = r;
  return true;
}

// A called body's run (see leaf_call): its statements' programs (one, or
// n in parts: see leaf_body) on the cells above the top, as the body's
// scopes would read them.
// Calls of bodies whose one expression is a statement calling another
// helper, nested (see leaf_nested), at most, and now.
constexpr uint32_t LEAF_NESTING = 8;
uint32_t g_leaf_nesting = 0;

// The cells of the refinements a path call c uses (refs, its form's),
// true and their arguments (used, in the path's order), as run_path_call
// writes them.
[[gnu::noinline]] void used_refinements(const Node& c, const PathRef* refs, Cell* base, const Cell* used) {
  for (uint32_t r = 0, k = 0; r < c.nrefs; r++) {
    base[refs[r].slot] = logic_cell(true);
    for (uint32_t j = 0; j < refs[r].nargs; j++) base[refs[r].slot + 1 + j] = used[k++];
  }
}

// The values that a body's statements before its last replace in words
// not its own (see leaf_body), kept while its later statements run: where
// one of those fails, they are put back, the last replaced first, so that
// the general way calling the body again from its start finds every word
// as it was. Only a value that holds no series or context is kept (a
// number, a logic, none), so that nothing the collector must see is held
// here; another declines the call before its statement runs.
struct StoresKept {
  const Node* k[LEAF_STATEMENTS];
  Cell was[LEAF_STATEMENTS];
  uint32_t n = 0;
  [[gnu::noinline]] bool keep(const Node& s) {
    const Cell* slot = slot_of(s, s.cell);
    if (!slot || !(slot->is(TYPE_INTEGER) || slot->is(TYPE_FLOAT) || slot->is(TYPE_LOGIC) || slot->is(TYPE_NONE)))
      return false;
    k[n] = &s;
    was[n++] = *slot;
    return true;
  }
  [[gnu::noinline]] void put_back() {
    while (n) {
      n--;
      const Cell* slot = slot_of(*k[n], k[n]->cell);
      if (slot) *const_cast<Cell*>(slot) = was[n];
    }
  }
};

// The block of several statements that a called body's branch chose
// (see leaf_run), s of the body's form cf, its block checked unchanged by
// the step that handed it back: each statement's program in turn, each
// before the last a store of a value without effects, into a word of the
// body's own or, its replaced value kept (see StoresKept), into another
// word; the last one's value into out. QE_FAIL where the general way must
// call the body, having put back what it replaced (the caller puts back
// what a kept of its own holds).
inline QuickEnd chosen_run(const Form& cf, const Sub& s, NodeId ctx, Cell* out, bool guard, QuietMemo* quiet,
                           StoresKept& kept) {
  const int32_t* top = &cf.sub_top[s.top];
  QuickEnd e = QE_FAIL;
  for (uint32_t p = s.head; p < s.len;) {
    int32_t x = top[p - s.head];
    if (x < 0) return QE_FAIL;
    const Node& k = cf.nodes[uint32_t(x)];
    if (k.end == NO_END || k.end <= p || k.end > s.len) return QE_FAIL;
    const bool last = k.end == s.len;
    if (!last) {
      if (k.kind != K_SET_WORD || !k.quick || !(k.kid[0]->flags & F_QUIET)) return QE_FAIL;
      if (!own_store(k, ctx) && (!(k.flags & F_PURE) || !(k.flags & (F_STORE | F_STORE_OBJECT)) ||
                                 kept.n == LEAF_STATEMENTS || !kept.keep(k)))
        return QE_FAIL;
    }
    if (k.quick) {
      const Sub* inner = nullptr;
      const QOp* prog = &cf.quick[k.quick - 1];
      e = guard ? run_quick_t<false, true>(cf, prog, out, &inner, nullptr, quiet)
                : run_quick_t<false>(cf, prog, out, &inner, nullptr, quiet);
      if (e != QE_DONE) return QE_FAIL;
    } else if (last && (k.flags & F_QUIET) && quick_value(cf, k, out)) {
      e = QE_DONE;
    } else {
      return QE_FAIL;
    }
    p = k.end;
  }
  return e;
}

// chosen_run with the caller's kept stores (a body of several statements),
// or, callers null, its own, put back here where it fails.
[[gnu::noinline]] QuickEnd chosen_statements(const Form& cf, const Sub& s, NodeId ctx, Cell* out, bool guard,
                                              QuietMemo* quiet, StoresKept* callers) {
  StoresKept own;
  StoresKept& kept = callers ? *callers : own;
  QuickEnd e = chosen_run(cf, s, ctx, out, guard, quiet, kept);
  if (e != QE_DONE && !callers && own.n) own.put_back();
  return e;
}

// Refined: a call of a function with refinements: their cells (false,
// and none for their arguments) come before the locals', as the general
// way pushes them (see push_unused), and those a path call uses (refs,
// its form's) hold true and the arguments Q_ARG left after the call's
// own, as run_path_call writes them.
// fn: the callee, the call's planned one or a method's copy of it.
template <bool Several, bool Refined = false>
[[gnu::always_inline]] inline bool leaf_run(const Node& c, const Cell& fn, const Form& cf, const Node* const* parts,
                                            uint32_t n, Cell* out, bool guard, QuietMemo* quiet, uint32_t first = 0,
                                            const PathRef* refs = nullptr) {
  NodeId ctx = func::context_of(fn);
  Cell& cc = context::cell(ctx);
  if (!(cc.header & context::STACK_VALUES)) return false;
  const uint32_t unused = Refined ? c.unused : 0;
  // Room for the call's cells and frame and for what its body may take,
  // as the general way would need: the stacks run out where they would.
  uint32_t cells = c.arity + unused + c.locals + 1;
  if (g_stack.end - g_stack.top <= ptrdiff_t(cells + cf.room_cells) ||
      g_stack.frame_end - g_stack.frame_top <= ptrdiff_t(cf.room_frames + 1))
    return false;
  Cell* at = g_stack.top;
  at[0] = fn;
  Cell* base = at + 1;
  if constexpr (Refined) {
    Cell used[LEAF_ARGS];
    const uint32_t more = refs ? c.count - c.arity : 0;
    for (uint32_t i = 0; i < more; i++) used[i] = base[c.arity + i];
    uint32_t bits = c.unused_logic;
    for (uint32_t i = 0; i < unused; i++, bits >>= 1) base[c.arity + i] = bits & 1 ? logic_cell(false) : none_cell();
    if (refs) used_refinements(c, refs, base, used);
  }
  for (uint32_t i = 0; i < c.locals; i++) base[c.arity + unused + i] = i ? none_cell() : logic_cell(false);
  const uint32_t saved_w2 = cc.w2;
  const NodeId saved_ctx = g_body_ctx;
  Cell* const saved_base = g_body_base;
  g_stack.top = base + c.arity + unused + c.locals;
  cc.w2 = cell_index(base);
  g_body_ctx = ctx;
  g_body_base = base;
  QuickEnd e = QE_DONE;
  [[maybe_unused]] StoresKept kept;
  const Sub* several = nullptr;
  [[maybe_unused]] uint32_t i = 0;
  if constexpr (Several) {
    for (; i < n && e == QE_DONE; i++) {
      if (i + 1 < n && !own_store(*parts[i], ctx) && !kept.keep(*parts[i])) {
        e = QE_FAIL;
        break;
      }
      const QOp* prog = &cf.quick[statement_program(cf, *parts[i]) - 1];
      e = guard ? run_quick_t<false, true>(cf, prog, out, &several, nullptr, quiet)
                : run_quick_t<false>(cf, prog, out, &several, nullptr, quiet);
    }
  } else {
    const QOp* prog = &cf.quick[first - 1];
    e = guard ? run_quick_t<false, true>(cf, prog, out, &several, nullptr, quiet)
              : run_quick_t<false>(cf, prog, out, &several, nullptr, quiet);
  }
  // The last statement's branch chose a block of several statements.
  if (e == QE_SEVERAL) [[unlikely]]
    e = several && (!Several || i == n) ? chosen_statements(cf, *several, ctx, out, guard, quiet, Several ? &kept : nullptr)
                                        : QE_FAIL;
  if constexpr (Several) {
    if (e != QE_DONE && kept.n) kept.put_back();
  }
  g_body_ctx = saved_ctx;
  g_body_base = saved_base;
  cc.w2 = saved_w2;
  g_stack.top = at;
  return e == QE_DONE;
}

// A body of statements before its last expression (see leaf_body).
[[gnu::noinline]] bool leaf_statements(const Node& c, const Cell& fn, const Form& cf, Cell* out, bool guard,
                                       QuietMemo* quiet, const PathRef* refs = nullptr) {
  const Node* parts[LEAF_STATEMENTS];
  uint32_t n = leaf_body(cf, func::context_of(fn), F_PURE, parts);
  if (c.flags & F_REFINEMENTS) return n && leaf_run<true, true>(c, fn, cf, parts, n, out, guard, quiet, 0, refs);
  return n && leaf_run<true>(c, fn, cf, parts, n, out, guard, quiet);
}

// A body whose one expression is a statement calling another helper,
// itself a leaf (incr: func [o] [bump o]): the program of that call
// (see Node::exit_quick) is the body's, its Q_LEAF calling in turn. A
// body's call found again later may be of a newer form than the one the
// program was laid out with: the calls so nested are counted, so that
// helpers calling each other end in the general way, whose frames
// overflow where they would. Refined: a call of a function with
// refinements (see leaf_run).
template <bool Refined>
[[gnu::noinline]] bool leaf_nested(const Node& c, const Cell& fn, const Form& cf, const Node& b, Cell* out, bool guard,
                                   QuietMemo* quiet, const PathRef* refs = nullptr) {
  if (g_leaf_nesting >= LEAF_NESTING) return false;
  g_leaf_nesting++;
  const Node* parts[1] = {&b};
  bool ran = leaf_run<false, Refined>(c, fn, cf, parts, 1, out, guard, quiet, b.exit_quick, refs);
  g_leaf_nesting--;
  return ran;
}

// leaf_call of a function with refinements (no method's): none used, or
// those of a path call (refs, its form's; its path and callee checked by
// the Q_PATH_CALLEE before its arguments).
[[gnu::noinline]] bool leaf_refined_call(const Node& c, Cell* out, bool guard, QuietMemo* quiet,
                                         const PathRef* refs = nullptr) {
  Cell body = *func::more_cell(c.expect, func::MORE_BODY);
  Form* cf = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
  if (!cf) return false;
  if (cf->single < 0) return leaf_statements(c, c.expect, *cf, out, guard, quiet, refs);
  const Node* b = &cf->nodes[uint32_t(cf->single)];
  if (!b->quick || !(b->flags & F_PURE))
    return b->exit_quick && leaf_nested<true>(c, c.expect, *cf, *b, out, guard, quiet, refs);
  return leaf_run<false, true>(c, c.expect, *cf, &b, 1, out, guard, quiet, b->quick, refs);
}

// leaf_call of a method whose object's field holds another copy of the
// planned function (fn, see method_holds): the copy's body through its
// own form. (fn is read before the body runs, never after.)
[[gnu::noinline]] bool leaf_copy_call(const Node& c, const Cell& fn, Cell* out, bool guard, QuietMemo* quiet) {
  Cell body = *func::more_cell(fn, func::MORE_BODY);
  Form* cf = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
  if (!cf) return false;
  if (cf->single < 0) return leaf_statements(c, fn, *cf, out, guard, quiet);
  const Node* b = &cf->nodes[uint32_t(cf->single)];
  if (!b->quick || !(b->flags & F_PURE)) return b->exit_quick && leaf_nested<false>(c, fn, *cf, *b, out, guard, quiet);
  return leaf_run<false>(c, fn, *cf, &b, 1, out, guard, quiet, b->quick);
}

// A call of a function whose body is one expression with a program that
// neither fails nor calls out (Q_LEAF), or such an expression after stores
// into the body's own words (see leaf_body): the body's programs run on the
// arguments Q_ARG left above the top, with the locals after them, as the
// body's scopes would read them. No frame is pushed, as nothing could
// look at it; the top is raised over the cells only while the programs
// run. False, having changed nothing the caller sees, where the general
// way must call.
// The body's run is a part of the caller's: it shares the caller's memo.
// Guard: the caller's checks of callees and operators were made before
// its passes, which the body's stores must keep true.
[[gnu::noinline]] bool leaf_call(const Form& f, const Node& c, Cell* out, bool held, bool guard, QuietMemo* quiet) {
  if (c.kind == K_PATH_CALL) {
    // (A function's path call of its refinements, which no method's check
    // takes: see leaf_refined_call.)
    const Cell* fn = held ? method_holds<true>(f, c) : method_holds<false>(f, c);
    if (!fn) return !(c.flags & F_METHOD) && leaf_refined_call(c, out, guard, quiet, &f.refs[c.refs]);
    if (!same_cell(*fn, c.expect)) [[unlikely]]
      return leaf_copy_call(c, *fn, out, guard, quiet);
  } else if (c.flags & F_REFINEMENTS) [[unlikely]] {
    return leaf_refined_call(c, out, guard, quiet);
  }
  Cell body = *func::more_cell(c.expect, func::MORE_BODY);
  Form* cf = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
  if (!cf) return false;
  if (cf->single < 0) return leaf_statements(c, c.expect, *cf, out, guard, quiet);
  const Node* b = &cf->nodes[uint32_t(cf->single)];
  if (!b->quick || !(b->flags & F_PURE))
    return b->exit_quick && leaf_nested<false>(c, c.expect, *cf, *b, out, guard, quiet);
  return leaf_run<false>(c, c.expect, *cf, &b, 1, out, guard, quiet, b->quick);
}

// Q_INLINED: the body of the function the call c checked (its Q_CALLEE
// came first) has the form whose serial is given, its blocks unchanged,
// and the stacks the room its call would take, as leaf_call's.
[[gnu::noinline]] bool inline_holds(const Node& c, uint32_t serial) {
  Cell body = *func::more_cell(c.expect, func::MORE_BODY);
  Form* cf = body.is(TYPE_BLOCK) ? form_now(body) : nullptr;
  if (!cf || cf->serial != serial) return false;
  for (uint32_t i = 0; i < cf->subs.n; i++)
    if (!sub_unchanged(*cf, cf->subs[i])) return false;
  uint32_t cells = c.arity + c.locals + 1;
  return g_stack.end - g_stack.top > ptrdiff_t(cells + cf->room_cells) &&
         g_stack.frame_end - g_stack.frame_top > ptrdiff_t(cf->room_frames + 1);
}

}  // namespace

// The cells of the place id (a function's context whose call runs, when
// stack, else a values series), as slot_in finds them, when they hold
// need cells at least; null otherwise.
[[gnu::always_inline]] inline Cell* word_home(NodeId id, bool stack, uint32_t need) {
  if (stack) {
    Cell* at;
    if (id == g_body_ctx) [[likely]] {
      at = g_body_base;
    } else {
      const Cell& cc = context::cell(id);
      if (cc.w2 == context::NO_STACK_VALUES) return nullptr;
      at = g_stack.begin + cc.w2;
    }
    return g_stack.top - at < ptrdiff_t(need) ? nullptr : at;
  }
  Buffer* b = node_buffer(id);
  return (b->used() >> 4) < need ? nullptr : b->cells();
}

namespace detail {

// Q_MAPGET_AT: a map's value of the key its path names, the head and a
// get-word selector read in place where use_base placed them,
// through the run's memo (the pair a look-up of the same map by the same
// key cell found taken at once).
// False, having changed nothing, where map_path_read must take the path.
[[gnu::noinline]] bool placed_path_read(const Form& f, const QOp& q, const Cell* base, const Cell* base2,
                                        MapMemo& memo, MapPair* pair, Cell* out) {
  const Cell& h = (q.flags & QF_A ? base : base2)[q.ia];
  const Cell* k = &f.path_cells[q.a->path + 1];
  if (q.flags & (QF_B | QF_B2)) {
    k = (q.flags & QF_B ? base : base2) + q.ib;
  } else if (k->is(TYPE_GET_WORD)) {
    if (!(k = slot_in(q.a->sel_values, *k))) return false;
  } else if (k->is(TYPE_PAREN)) {
    // The paren's one word, which must call nothing (see map_path_key).
    if (series_stamp(k->node()) != q.a->sel_stamp) return false;
    k = slot_in(q.a->sel_values, f.path_cells[q.a->path + 2]);
    if (!k || k->is(TYPE_OP) || is_callable(k->type())) return false;
  }
  if (!h.is(TYPE_MAP) || k->is(TYPE_UNSET)) return false;
  int32_t at;
  if (memo.set && memo.map.w2 == h.w2 && memo.map.w3 == h.w3 && same_cell(memo.key, *k) &&
      (memo.at < 0 || map::live_value(h, memo.at))) {
    at = memo.at;
  } else {
    if (!hash_table::fresh(h.w3) || !find_quiet_kept(h, *k, &at)) return false;
    memo = MapMemo{h, *k, at, true};
  }
  const Cell* v = map::live_value(h, at);
  if (v && is_callable(v->type())) return false;
  *out = v ? *v : none_cell();
  if (pair) *pair = MapPair{h, v ? at : -1};
  return true;
}

// Q_BLOCK_AT through a string: the char k on from its position, if any.
[[gnu::noinline]] bool text_char_at(const Cell& s, uint32_t k, Cell* out) {
  Buffer* b = node_buffer(s.node());
  uint32_t shift = b->unit_shift();
  uint64_t at = uint64_t(s.index() < 0 ? 0 : s.index()) + k;
  if (at >= (b->used() >> shift)) return false;
  *out = char_cell(get_char(b->head_ptr() + (size_t(at) << shift), b->unit()));
  return true;
}

// The typeset a branch step keeps (see types_word) takes type t.
static_assert(TYPE_COUNT <= 64, "a type's bit in one word");
[[gnu::always_inline]] inline bool type_taken(const QOp& q, TypeId t) {
  return int64_t(((uint64_t(q.ia) << 32) | q.ib) << t) < 0;
}

// Q_ON_K and Q_ON2_K: the call on the value (on pair), into v, where the
// typesets kept in the step take the arguments; false otherwise.
// Q_TYPESET_K, run by Q_ON_K's code (whose call node, a function's, is
// computed in place by no case there): the check alone, v unchanged.
[[gnu::noinline]] bool on_kept(const QOp& q, Cell* v) {
  TypeId t = v->type();
  if (!type_taken(q, t)) return false;
  if (q.code == Q_TYPESET_K) return true;
  if (q.a->direct != D_NOT && q.a->direct != D_TYPE_Q) {
    // A number's sign or absolute, get of a word, or a series read
    // (while's condition laid out in its body's passes, a helper's body
    // laid out in its caller's program).
    Cell r;
    if (q.a->direct == D_GET ? !get_here(*v, &r)
        : q.a->direct == D_SIGN_Q || q.a->direct == D_ABSOLUTE ? !number_on(*q.a, *v, &r)
                                                               : !series_on(*q.a, *v, &r))
      return false;
    store_cell(v, r);
    return true;
  }
  store_cell(v, logic_cell(q.a->direct == D_NOT ? !truthy(*v) : type_test(q.a->type_test, t)));
  return true;
}
[[gnu::noinline]] bool on2_kept(const QOp& q, Cell* pair, Cell* v, QuietMemo* quiet, MapMemo* memo) {
  Cell r;
  if (!type_taken(q, pair[0].type()) || (!q.fop && int64_t(q.need2 << pair[1].type()) >= 0) ||
      !direct_pair(*q.a, pair, &r, quiet, memo))
    return false;
  store_cell(v, r);
  return true;
}


// w: w + k of an integer word read in place (Q_ADD_SET's work, and
// Q_ADD_PASS's before its pass ends): the sum stored into the word, through
// the run's memo for an object's field, and made the step's value; false,
// having changed nothing, where the general step must run.
[[gnu::always_inline]] inline bool add_set_here(const QOp& q, Cell* base, Cell* base2, QuietMemo& quiet, Cell* v) {
  Cell* w = (q.flags & QF_B ? base : base2) + q.ib;
  int32_t sum;
  if (w->type() != TYPE_INTEGER || __builtin_add_overflow(w->i2(), int32_t(q.target), &sum) ||
      (q.fop && !quiet.store(q.b->cell.w1, q.b->cell.w3)))
    return false;
  store_cell(v, integer_cell(sum));
  store_cell(w, integer_cell(sum));
  return true;
}

// The right integer of a Q_COMPARE_TEST: its word's (QF_C, QF_C2), or
// the constant it holds in target; false for a word holding another type.
[[gnu::always_inline]] inline bool compare_right(const QOp& q, Cell* base, Cell* base2, int32_t* b) {
  if (!(q.flags & (QF_C | QF_C2))) {
    *b = int32_t(q.target);
    return true;
  }
  const Cell* r = (q.flags & QF_C ? base : base2) + q.target;
  *b = r->i2();
  return r->is(TYPE_INTEGER);
}

// A path call's path (two words) as compiled, its head's word still
// holding the callee (the check run_path_call makes).
[[gnu::noinline]] bool path_callee_holds(const Form& f, const Node& n) {
  if (!path_holds(f, n)) return false;
  const Cell* slot = kept_slot(n, f.path_cells[n.path]);
  return slot && same_cell(*slot, n.expect);
}

// The store of a set-path of several steps into the cell its read kept
// (see steps_read_kept): the set-path's cells as compiled, the field one
// nothing watches and whose value no check made once stands for, the
// block one that no object owns and no code was planned from (its stamp
// bumped). False, having changed nothing, where steps_store must look.
[[gnu::noinline]] bool store_steps_kept(const Form& f, const Node& n, const Cell& v, const StepsKept& keep,
                                        QuietMemo& quiet) {
  const Cell* elems;
  Cell* cache;
  if (!steps_head(f, n, &elems, &cache)) return false;
  switch (keep.kind) {
    case StepsKept::FIELD:
      if (replaces_check(*keep.cell) || !quiet.store(keep.node, keep.index)) return false;
      *keep.cell = v;
      return true;
    case StepsKept::ELEMENT:
      if (node_buffer(keep.node)->flags & (BUF_OWNED | BUF_CODE)) return false;
      *keep.cell = v;
      series_changed(keep.node);
      return true;
    case StepsKept::KEY:
      *keep.cell = v;
      return true;
    default:
      return false;
  }
}

// A Q_GUARD: before the block's steps of a call of attempt's shape,
// whether the function's body still is that shape (guard_shape_holds; a
// trace sees the function's call); after them, its answer, none for an
// error value (see guard_value).
[[gnu::noinline, gnu::cold]] bool guard_step(const QOp& q, Cell* v) {
  if (q.fop == 1) {
    if (q.ib && v->is(TYPE_ERROR)) store_cell(v, none_cell());
    return true;
  }
  return q.fop == 2 || (!trace::g_trace.on && guard_shape_holds(q.a->guard_shape, q.a->expect));
}

// Runs a node's program: its value in out (QE_DONE), or the chosen block
// of several expressions in several with the condition in out
// (QE_SEVERAL); QE_FAIL having changed nothing. Pass: the passes of a loop
// body's program, its counter in st. Guard: a called body's run that
// declines a store of a function or an operator and one over such a value
// (see leaf_store_taken).
template <bool Pass, bool Guard>
QuickEnd run_quick_t(const Form& f, const QOp* prog, Cell* out, const Sub** several, PassState* st,
                     QuietMemo* outer) {
  // The number on top in acc, those below it in held.
  Num acc{TYPE_INTEGER, 0, 0.0};
  Num held[QUICK_NUMS];
  uint32_t below = 0;
  // A step that makes the value writes it with one store (store_cell): the
  // next step copies it whole, and a copy of a cell written a word at a
  // time waits until those stores reach the cache.
  Cell v = none_cell();
  Cell held_value;  // Q_DIRECT_ON's, while the store after it runs
  // The field a Q_NPATH kept for the Q_SETPATH after it (QF_KEEP).
  const Cell* kept = nullptr;
  NodeId kept_ctx = 0;
  int32_t kept_index = 0;
  // The field a Q_IN_UPDATE kept for its set (QF_IN_KEPT), null once the
  // set took it.
  const Cell* in_kept = nullptr;
  NodeId in_kept_ctx = 0;
  int32_t in_kept_index = 0;
  Cell args[QUICK_ARGS];  // the first arguments Q_PUSHARG kept
  uint32_t nargs = 0;
  OutEnd out_end = OUT_FAIL;  // how a call out ended, for q_out_end
  Cell pair[2];  // Q_ON2's arguments
  // No step here changes a map's keys or a key's text: a map path finds
  // the pair the one before it found (m/:k: 1 + any [m/:k 0]) again.
  MapMemo memo;
  MapPair pair_kept;  // a QF_PAIR_KEEP Q_MAPGET's, for the Q_SETPATH after it
  StepsKept steps_kept;  // the same, of a path of several steps
  QuietMemo own;
  QuietMemo& quiet = outer ? *outer : own;
  Cell* base = nullptr;
  Cell* base2 = nullptr;
  // g_buffer_moves when Q_BASE found the places: while it keeps that
  // value, they hold after a call out too (a call's stack cells and the
  // body's are put back as they were when it returns).
  uint64_t base_moves = ~uint64_t(0);
  bool continued = false;  // until: the pass ended by continue skips the test
  const QOp* pc = prog;
  // Each step jumps to the next one's code directly (one indirect jump a
  // step, predicted per step).
  static const void* const steps[] = {
      &&q_end, &&q_callee, &&q_const, &&q_word, &&q_tail, &&q_nconst, &&q_nword, &&q_opconst, &&q_opword,
      &&q_oppop, &&q_nvalue, &&q_nreload, &&q_npush, &&q_unchanged, &&q_typeset, &&q_either, &&q_ifnot, &&q_jump,
      &&q_none, &&q_several, &&q_short, &&q_conds_end, &&q_store, &&q_base, &&q_nwopk, &&q_wopk, &&q_direct,
      &&q_direct_on, &&q_held, &&q_path, &&q_npath, &&q_mapget, &&q_setpath, &&q_arg, &&q_leaf, &&q_return, &&q_eqpush, &&q_pass, &&q_continue, &&q_break, &&q_rest, &&q_enter, &&q_test, &&q_range, &&q_when, &&q_fail, &&q_switch, &&q_on, &&q_hold, &&q_store_held, &&q_pusharg, &&q_on2, &&q_wopw, &&q_wopk_set, &&q_path_holds,
      &&q_word_on, &&q_word_on2, &&q_body_holds, &&q_add_set, &&q_compare_test, &&q_add_hold, &&q_call_set,
      &&q_while_pass, &&q_add_pass, &&q_put, &&q_range_in, &&q_in_update, &&q_general, &&q_resume, &&q_int_branch, &&q_op_wopk, &&q_nstore,
      &&q_edit, &&q_path_at, &&q_npath_at, &&q_mapget_at, &&q_block_at, &&q_key_select, &&q_opconst,
      &&q_inlined, &&q_range_k, &&q_on_k, &&q_on2_k,
      // (Made in pass programs only.)
      Pass ? &&q_pick_set : &&q_fail, Pass ? &&q_next_set : &&q_fail,
      Pass ? &&q_pass_pick : &&q_fail, Pass ? &&q_pick_next : &&q_fail, Pass ? &&q_add_pass_pick : &&q_fail,
      &&q_unset,
      Pass ? &&q_put_key : &&q_fail, Pass ? &&q_out : &&q_fail,
      &&q_body_holds, &&q_poke, &&q_on_k,
      Pass ? &&q_cmparg : &&q_fail,
      &&q_store_call,
      Pass ? &&q_out : &&q_fail,
      Pass ? &&q_call_args : &&q_fail,
      &&q_guard,
      &&q_take_last,
      Pass ? &&q_arg_call : &&q_fail,
      &&q_path_kernel,
  };
  static_assert(sizeof(steps) / sizeof(steps[0]) == Q_PATH_KERNEL + 1, "a step for each code, in QCode's order");
#define QFAIL()                                               \
  do {                                                        \
    if constexpr (Pass) st->at = uint32_t(pc - prog);         \
    return QE_FAIL;                                           \
  } while (0)
#define QNEXT() goto *steps[(++pc)->code]
#define QGO(to) \
  do {                                  \
    pc = prog + (to);                   \
    goto *steps[pc->code];              \
  } while (0)
  // The cell of the word of a (of b), or a failed program.
#define QSLOT_A(slot, w)                                      \
  if (pc->flags & QF_A) [[likely]] {                          \
    slot = base + pc->ia;                                     \
  } else if (pc->flags & QF_A2) {                             \
    slot = base2 + pc->ia;                                    \
  } else {                                                    \
    slot = slot_of(*pc->a, pc->a->w);                         \
    if (!slot) QFAIL();                                \
  }
  // The operator a's word holds is still the one compiled.
  // while's Q_TEST right after this step (QF_THEN_TEST), made here on
  // its value, a logic or an integer.
#define QTEST_AFTER()                                                       \
  if constexpr (Pass) {                                                     \
    if (pc->flags & QF_THEN_TEST) {                                         \
      *st->result = v;                                                      \
      if (!truthy(v)) return QE_DONE;                                       \
      if (platform::g_interrupt_pending.load(std::memory_order_relaxed))    \
        [[unlikely]] return QE_PASSED;                                      \
      pc++;                                                                 \
    }                                                                       \
  }
#define QOP_CHECK(op)                                         \
  if (!(pc->flags & QF_OP_KNOWN)) {                           \
    const Cell* g;                                            \
    if (pc->flags & (QF_A | QF_A2)) {                         \
      QSLOT_A(g, cell);                                       \
    } else {                                                  \
      g = kept_slot(op, op.cell);                             \
      if (!g) QFAIL();                                        \
    }                                                         \
    if (!same_cell(*g, (op).expect)) QFAIL();                 \
  }
#define QSLOT_B(slot)                                         \
  if (pc->flags & QF_B) [[likely]] {                          \
    slot = base + pc->ib;                                     \
  } else if (pc->flags & QF_B2) {                             \
    slot = base2 + pc->ib;                                    \
  } else {                                                    \
    slot = slot_of(*pc->b, pc->b->cell);                      \
    if (!slot) QFAIL();                                \
  }
  // The field cell of the object path a names whose head use_base placed,
  // with its context and index.
#define QPATH_AT(x, ctx, i)                                                       \
  const Cell* head = (pc->flags & QF_A ? base : base2) + pc->ia;                  \
  const Cell* x = head->is(TYPE_OBJECT) ? path_field(f, *pc->a, head, &ctx, &i) : nullptr;
  // What num_op declined of num op r: what num_other computes (a float
  // remainder, a power, and, or, xor), anything else a failed program.
#define QREMAINDER(num, r) QREMAINDER_BY(op.arity, num, r)
  // A word's value that is no number (a logic value) under op with r: the
  // value cell_other gives as c, then done, else a failed program.
#define QOTHER(w, r, done)                                                          \
  do {                                                                               \
    Cell c;                                                                          \
    if (!cell_other(op.arity, w, r, &c)) QFAIL();                                    \
    done;                                                                            \
    QNEXT();                                                                         \
  } while (0)
#define QREMAINDER_BY(code, num, r)                                                 \
  do {                                                                               \
    NumOther z = num_other(code, (num).type, (num).i, (num).f, r);                   \
    if (!z.ok) QFAIL();                                                              \
    (num).type = z.type;                                                             \
    (num).i = z.i;                                                                   \
    (num).f = z.f;                                                                   \
  } while (0)
  // Q_ADD_PASS's sum of QF_RIGHT_IN_BASE (the word at ib, the test's right
  // word at ia, both in the first place): where both hold integers and the
  // sum does not overflow, the sum stored and counted as the pass's end
  // (an interrupt stops there), then the code given runs with the next pass's test
  // (test), its answer (yes) and that answer's cell (answer) in hand.
#define QSUM_TESTED(sum, ...)                                                             \
  do {                                                                                     \
    Cell* w_ = base + pc->ib;                                                              \
    const Cell* r_ = base + pc->ia;                                                        \
    if (w_->type() == TYPE_INTEGER && r_->type() == TYPE_INTEGER &&                        \
        !__builtin_add_overflow(w_->i2(), int32_t(pc->target), &sum)) [[likely]] {        \
      int32_t b_ = r_->i2();                                                               \
      store_cell(w_, integer_cell(sum));                                                   \
      st->counter++;                                                                       \
      if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]] {    \
        store_cell(&v, integer_cell(sum));                                                 \
        *st->result = v;                                                                   \
        return QE_STOP;                                                                    \
      }                                                                                    \
      const QOp* test = prog + pc[2].target;                                               \
      bool yes = (test->ia >> (uint32_t(sum > b_) + uint32_t(sum >= b_))) & 1;             \
      Cell answer = logic_cell(yes);                                                       \
      __VA_ARGS__                                                                          \
    }                                                                                      \
  } while (0)
  // A path step's field cell kept for the store after it (QF_KEEP).
#define QKEEP(x, ctx, i)      \
  if (pc->flags & QF_KEEP) {  \
    kept = x;                 \
    kept_ctx = ctx;           \
    kept_index = i;           \
  }
  // The cell of the word of a holding a plain value, or a failed program.
#define QPLAIN_A(slot)                                                             \
  QSLOT_A(slot, cell);                                                             \
  if (TypeId t = slot->type(); t == TYPE_UNSET || t == TYPE_OP || is_callable(t)) \
    QFAIL();
  goto *steps[pc->code];

q_base:
  if (pc->ia && !(base = word_home(pc->ia, pc->fop != 0, pc->target))) QFAIL();
  if (pc->ib && !(base2 = word_home(pc->ib, (pc->flags & QF_A2) != 0, uint32_t(pc->need2)))) QFAIL();
  if constexpr (Pass) base_moves = g_buffer_moves;
  QNEXT();
q_end:
  *out = v;
  return QE_DONE;
q_callee: {
  const Cell* slot;
  QSLOT_A(slot, cell);
  if (!same_cell(*slot, pc->a->expect)) QFAIL();
  QNEXT();
}
q_const:
  v = pc->a->cell;
  QNEXT();
q_in_update: {
  // The steps from the Q_WORD this stands for to the get's Q_NPUSH (see
  // fuse_in_updates), as one: nothing between them changes the field.
  const Cell* slot;
  QSLOT_A(slot, cell);
  if (slot->is(TYPE_OBJECT)) [[likely]] {
    const QOp& in = pc[1];
    int32_t i;
    const Cell* x = word_field_value(*in.a, slot->w1, in.b->cell, &i);
    if (x && num_load(*x, &acc)) [[likely]] {
      in_kept = x;
      in_kept_ctx = slot->w1;
      in_kept_index = i;
      pc += 7;
      goto *steps[pc->code];
    }
  }
  goto q_word;
}
q_word: {
  const Cell* slot;
  QSLOT_A(slot, cell);
  if (pc->flags & QF_THEN_IN) {
    if (slot->is(TYPE_OBJECT)) {
      // in or select of the object and the Q_ON2's constant word, made
      // here: in's word bound to the object (see direct_pair), or with
      // QF_THEN_GET, and select's, the field's value. A field missing or
      // unset goes on with the steps.
      const QOp& in = pc[1];
      int32_t i;
      const Cell* x = word_field_value(*in.a, slot->w1, in.b->cell, &i);
      if (in.a->direct == D_SELECT) {
        if (x && !x->is(TYPE_UNSET)) [[likely]] {
          if (pc->flags & QF_SELECT_KEEP) {
            kept = x;
            kept_ctx = slot->w1;
            kept_index = i;
            // The Q_NPUSH after the select too, its number loaded from the
            // field's cell, not from a copy just written.
            if (num_load(*x, &acc)) [[likely]] {
              pc += 3;
              goto *steps[pc->code];
            }
          }
          v = *x;
          pc += 2;
          goto *steps[pc->code];
        }
      } else if (in.flags & QF_THEN_GET) {
        if (x && !x->is(TYPE_UNSET)) [[likely]] {
          v = *x;
          pc += 3;
          goto *steps[pc->code];
        }
      } else if (i >= 0) [[likely]] {
        if (x) {
          quiet.in_ctx = slot->w1;
          quiet.in_index = uint32_t(i);
          quiet.in_cell = x;
        }
        Cell word = in.b->cell;
        word.w1 = slot->w1;
        word.w3 = uint32_t(i);
        store_cell(&v, word);
        pc += 2;
        goto *steps[pc->code];
      }
    }
    // No select made here: the store after it finds its field.
    if (pc->flags & QF_SELECT_KEEP) kept = nullptr;
  }
  TypeId t = slot->type();
  if (t == TYPE_UNSET || t == TYPE_OP || is_callable(t)) QFAIL();
  v = *slot;
  QNEXT();
}
q_word_on: {
  const Cell* slot;
  QPLAIN_A(slot);
  v = *slot;
  pc++;
  goto q_on;
}
q_word_on2: {
  // The first argument's word, then the second's (two steps on), each
  // read as Q_WORD reads it; the call at the step after that.
  const Cell* first;
  QPLAIN_A(first);
  pc += 2;
  const Cell* second;
  QPLAIN_A(second);
  pair[0] = *first;
  pair[1] = *second;
  pc++;
  goto q_on2_pair;
}
q_call_set: {
  // The words were placed by use_base (see fuse_call_stores), the calls'
  // typesets take every series: a series (and an integer index) is all
  // there is to check before computing. The value is made whole in
  // registers, stored into the word at the step at and made the step's.
#define QCALL_STORED(value, at)                                                          \
  do {                                                                                   \
    const Cell made = (value);                                                           \
    const QOp* into = (at);                                                              \
    store_cell(const_cast<Cell*>((into->flags & QF_A ? base : base2) + into->ia), made); \
    store_cell(&v, made);                                                                \
    pc = into + 1;                                                                       \
    goto *steps[pc->code];                                                               \
  } while (0)
  // A called body's run stores through the steps it stands for, which
  // check what the store replaces (see leaf_store_taken).
  if constexpr (Guard) {
    if (pc->fop == 1) goto q_word_on2;
    goto q_word_on;
  }
  const Cell* s = (pc->flags & QF_A ? base : base2) + pc->ia;
  Cell r;
  if (pc->fop == 1) {
    const Cell* k = (pc[2].flags & QF_A ? base : base2) + pc[2].ia;
    // A string's char or none, as series_direct picks it, with no copy
    // of the arguments: every store takes either.
    if (s->is(TYPE_STRING) && k->is(TYPE_INTEGER)) [[likely]]
      QCALL_STORED(string_pick(*s, k->i2()), pc + 4);
    if (!picked_series(s->type()) || !k->is(TYPE_INTEGER)) [[unlikely]]
      goto q_word_on2;
    pair[0] = *s;
    pair[1] = *k;
    series_direct(*pc[3].a, pair, &r);
    // An element of a block may be what no store takes (see q_store).
    if (r.is(TYPE_UNSET) || r.is(TYPE_OP)) [[unlikely]]
      goto q_word_on2;
    QCALL_STORED(r, pc + 4);
  }
  const Node& on = *pc[1].a;
  TypeId t = s->type();
  if (on.direct == D_NEXT && (t == TYPE_STRING || is_any_block(t))) [[likely]] {
    // next, and for tail? t: next t (fop 2) tail? of its value, as
    // series_on computes each: the series' length read once for both.
    int64_t total;
    Cell moved = series_moved(*s, &total);
    if (pc->fop != 2) QCALL_STORED(moved, pc + 2);
    const QOp* into = pc + 3;
    store_cell(const_cast<Cell*>((into->flags & QF_A ? base : base2) + into->ia), moved);
    Cell tail = logic_cell(moved.index() >= total);
    store_cell(&held_value, tail);
    store_cell(&v, tail);
    pc = into + 2;
    goto *steps[pc->code];
  }
  if (pc->fop == 2) [[unlikely]]
    goto q_word_on;
  // first of a string (a body of pick checked before the passes).
  if (t == TYPE_STRING && on.direct == D_PICK_BODY && (pc[1].flags & QF_HELD)) [[likely]]
    QCALL_STORED(string_pick(*s, on.body_at), pc + 2);
  if (!series_on(on, *s, &r, pc[1].flags & QF_HELD) || r.is(TYPE_UNSET) || r.is(TYPE_OP)) [[unlikely]]
    goto q_word_on;
  QCALL_STORED(r, pc + 2);
}
q_pick_set: {
  // The words were placed by use_base, what the pick or the path depends
  // on checked before the passes (see fuse_picks): a string and its char
  // within the text is all there is to check. (Made in pass programs only.)
  if constexpr (Pass && !Guard) {
    const Cell* s = (pc->flags & QF_A ? base : base2) + pc->ia;
    if (s->is(TYPE_STRING)) [[likely]] {
      Buffer* b = node_buffer(s->node());
      uint32_t shift = b->unit_shift();
      uint64_t at = uint64_t(s->index() < 0 ? 0 : s->index()) + pc->ib;
      if (at < (b->used() >> shift)) [[likely]] {
        QCALL_STORED(char_cell(get_char(b->head_ptr() + (size_t(at) << shift), b->unit())), pc + pc->target);
      }
    }
  }
  if (pc->a->kind == K_MAP_GET) goto q_mapget;
  goto q_call_set;
}
q_pick_next:
  if constexpr (Pass && !Guard) {
    // Q_PICK_SET, then the Q_NEXT_SET of the same word after its store:
    // the char within the text, so one on is within it too.
    const Cell* s = (pc->flags & QF_A ? base : base2) + pc->ia;
    if (s->is(TYPE_STRING) && s->index() >= 0) [[likely]] {
      Buffer* b = node_buffer(s->node());
      uint32_t shift = b->unit_shift();
      uint64_t at = uint64_t(s->index()) + pc->ib;
      if (at < (b->used() >> shift)) [[likely]] {
        const Cell made = char_cell(get_char(b->head_ptr() + (size_t(at) << shift), b->unit()));
        const Cell moved{s->header, s->w1 + 1, s->w2, s->w3};
        const QOp* into = pc + pc->target;
        store_cell(const_cast<Cell*>((into->flags & QF_A ? base : base2) + into->ia), made);
        const QOp* to = into + 3;
        store_cell(const_cast<Cell*>((to->flags & QF_A ? base : base2) + to->ia), moved);
        store_cell(&v, moved);
        pc = to + 1;
        goto *steps[pc->code];
      }
    }
  }
  goto q_pick_set;
q_next_set: {
  // As Q_CALL_SET's next (see fuse_picks; made in pass programs only).
  if constexpr (Pass && !Guard) {
    const Cell* s = (pc->flags & QF_A ? base : base2) + pc->ia;
    if (TypeId t = s->type(); t == TYPE_STRING || is_any_block(t)) [[likely]] {
      int64_t total;
      if (pc->fop == 0) {
        Cell moved = series_moved(*s, &total);
        const QOp* into = pc + 2;
        store_cell(const_cast<Cell*>((into->flags & QF_A ? base : base2) + into->ia), moved);
        store_cell(&v, moved);
        pc = into + 1;
        goto *steps[pc->code];
      }
      Cell moved = series_moved(*s, &total);
      const QOp* into = pc + 3;
      store_cell(const_cast<Cell*>((into->flags & QF_A ? base : base2) + into->ia), moved);
      bool end = moved.index() >= total;
      Cell tail = logic_cell(end);
      store_cell(&v, tail);
      // until's pass ends with its test of this value, as Q_PASS ends it
      // (a pass that continue ended never gets here; until has no word).
      if (pc->fop >= 3 && st->until) {
        *st->result = tail;
        if (end) return QE_DONE;
        if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
          return QE_STOP;
        const QOp* first = prog + pc[5].target;
        if (pc->fop == 4 && moved.is(TYPE_STRING)) {
          // The next pass's first step, the Q_PICK_SET of the word stored
          // here, made on the series in hand.
          Buffer* b = node_buffer(moved.node());
          uint64_t at = uint64_t(moved.index()) + first->ib;
          if (at < uint64_t(total)) [[likely]] {
            uint32_t shift = b->unit_shift();
            QCALL_STORED(char_cell(get_char(b->head_ptr() + (size_t(at) << shift), b->unit())), first + first->target);
          }
        }
        pc = first;
        goto *steps[pc->code];
      }
      store_cell(&held_value, tail);
      pc = into + 2;
      goto *steps[pc->code];
    }
  }
  goto q_word_on;
}
q_tail: {
  const Cell* after;
  QSLOT_A(after, expect);
  if (after->is(TYPE_OP)) QFAIL();
  QNEXT();
}
q_nconst:
  if (pc->fop) held[below++] = acc;
  num_load(pc->a->cell, &acc);
  QNEXT();
q_nword: {
  if (pc->fop) held[below++] = acc;
  const Cell* slot;
  QSLOT_A(slot, cell);
  if (!num_load(*slot, &acc)) QFAIL();
  QNEXT();
}
q_opconst: {
  const Node& op = *pc->a;
  QOP_CHECK(op);
  if (pc->flags & QF_LEFT) {
    // The constant is the left operand: two integers computed here, as
    // num_op computes them.
    const Cell& k = pc->b->cell;
    if (acc.type == TYPE_INTEGER && k.is(TYPE_INTEGER)) [[likely]] {
      IntResult z = int_op(pc->fop, k.i2(), acc.i);
      if (z.ok) [[likely]] {
        acc.type = z.logic ? TYPE_LOGIC : TYPE_INTEGER;
        acc.i = z.value;
        QNEXT();
      }
    }
    Num l;
    if (!num_load(pc->b->cell, &l) || !num_op(pc->fop, l, num_cell(acc))) QFAIL();
    acc = l;
    QNEXT();
  }
  // (The operator of a's, or Q_KERNEL_K's call's: fop.)
  if (!num_op(pc->fop, acc, pc->b->cell)) QREMAINDER_BY(pc->fop, acc, pc->b->cell);
  QNEXT();
}
q_opword: {
  const Node& op = *pc->a;
  QOP_CHECK(op);
  const Cell* r;
  QSLOT_B(r);
  if (!num_op(op.arity, acc, *r)) QREMAINDER(acc, *r);
  QNEXT();
}
q_nwopk: {
  if (pc->fop) held[below++] = acc;
q_nwopk_pushed:
  const Node& op = *pc->a;
  QOP_CHECK(op);
  const Cell* w;
  QSLOT_B(w);
  if (!num_load(*w, &acc)) {
    int eq = plain_equality_op(op.arity, op.expect, *w, op.kid[0]->cell);
    if (eq < 0) QOTHER(*w, op.kid[0]->cell, acc = (Num{TYPE_LOGIC, int32_t(c.w1 != 0), 0.0}));
    acc = Num{TYPE_LOGIC, eq, 0.0};
    QNEXT();
  }
  if (!num_op(op.arity, acc, op.kid[0]->cell)) QREMAINDER(acc, op.kid[0]->cell);
  QNEXT();
}
q_int_branch: {
  // The words were placed and the operators checked (see fuse_branches):
  // two integers are all there is to check before computing.
  // Nothing is pending (fop holds the comparison's answers, as
  // Q_COMPARE_TEST's ia): the general step runs without pushing.
  const Cell* w = (pc->flags & QF_B ? base : base2) + pc->ib;
  if (!w->is(TYPE_INTEGER)) [[unlikely]]
    goto q_nwopk_pushed;
  int32_t x = w->i2();
  int32_t y = pc->a->kid[0]->cell.i2();
  // An operation that is no comparison is followed by one.
  if (pc->a->arity < FOP_EQ) {
    IntResult z = int_op(pc->a->arity, x, y);
    if (!z.ok) [[unlikely]]
      goto q_nwopk_pushed;
    x = z.value;
    y = pc[1].b->cell.i2();
  }
  const bool yes = (pc->fop >> ((x > y) + (x >= y))) & 1;
  const Cell c = logic_cell(yes);
  store_cell(&v, c);
  if (below) acc = held[--below];
  pc = prog + (yes ? pc->ia : pc->target);
  if constexpr (Pass) {
    if (pc->code == Q_ENTER) {
      st->conds[pc->fop] = c;
      pc++;
    }
  }
  goto *steps[pc->code];
}
q_op_wopk: {
  // (see fuse_arith) The pending number stays in acc: held is not touched.
  const Cell* w = (pc->flags & QF_B ? base : base2) + pc->ib;
  if (!w->is(TYPE_INTEGER)) [[unlikely]]
    goto q_nwopk;
  IntResult z = int_op(pc->a->arity, w->i2(), pc->a->kid[0]->cell.i2());
  if (!z.ok || !num_op(pc[1].a->arity, acc, integer_cell(z.value))) [[unlikely]]
    goto q_nwopk;
  pc += 2;
  goto *steps[pc->code];
}
q_nstore: {
  if constexpr (Guard) goto q_nvalue;
  const Cell c = num_cell(acc);
  if (below) acc = held[--below];
  const QOp& s = pc[1];
  store_cell(const_cast<Cell*>((s.flags & QF_A ? base : base2) + s.ia), c);
  store_cell(&v, c);
  pc += 2;
  goto *steps[pc->code];
}
q_add_set:
  if (add_set_here(*pc, base, base2, quiet, &v)) [[likely]] {
    pc += 2;
    goto *steps[pc->code];
  }
  goto q_wopk_set;
q_add_hold: {
  if constexpr (Pass) {
    if ((pc->flags & QF_THEN_PASS) && st->until) [[likely]] {
      // The steps below, and the pass's end as Q_PASS makes it for until
      // (no continue led there): the answer is the pass's value.
      Cell* w = base + pc->ib;
      const Cell* r = base + pc[3].ib;
      int32_t sum;
      if (w->type() == TYPE_INTEGER && r->type() == TYPE_INTEGER &&
          !__builtin_add_overflow(w->i2(), int32_t(pc->target), &sum)) [[likely]] {
        int32_t b = r->i2();
        bool yes = (pc->fop >> (uint32_t(sum > b) + uint32_t(sum >= b))) & 1;
        store_cell(w, integer_cell(sum));
        store_cell(&v, logic_cell(yes));
        store_cell(st->result, logic_cell(yes));
        if (yes) return QE_DONE;
        if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
          return QE_STOP;
        QGO(pc[6].target);
      }
    }
  }
  const Cell* w = (pc->flags & QF_B ? base : base2) + pc->ib;
  int32_t sum;
  if (w->type() == TYPE_INTEGER && !__builtin_add_overflow(w->i2(), int32_t(pc->target), &sum)) [[likely]] {
    if (pc->fop) {
      // The sum compared with an integer word and stored (see
      // held_compare): the three steps after the held ones made here.
      const QOp& c = pc[3];
      const Cell* r = (c.flags & QF_B ? base : base2) + c.ib;
      if (r->type() == TYPE_INTEGER) [[likely]] {
        int32_t b = r->i2();
        bool yes = (pc->fop >> (uint32_t(sum > b) + uint32_t(sum >= b))) & 1;
        store_cell(const_cast<Cell*>(w), integer_cell(sum));
        store_cell(&v, logic_cell(yes));
        acc = Num{TYPE_LOGIC, int32_t(yes), 0.0};
        pc += 6;
        goto *steps[pc->code];
      }
    }
    store_cell(&v, integer_cell(sum));
    store_cell(&held_value, integer_cell(sum));
    acc = Num{TYPE_INTEGER, sum, 0.0};
    pc += 3;
    goto *steps[pc->code];
  }
  goto q_wopk;
}
q_compare_test:
  if constexpr (Pass) {
    const Cell* w = (pc->flags & QF_B ? base : base2) + pc->ib;
    int32_t b;
    if (compare_right(*pc, base, base2, &b) && w->type() == TYPE_INTEGER) [[likely]] {
      int32_t a = w->i2();
      bool yes = (pc->ia >> (uint32_t(a > b) + uint32_t(a >= b))) & 1;
      store_cell(&v, logic_cell(yes));
      store_cell(st->result, logic_cell(yes));
      if (!yes) return QE_DONE;
      if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
        return QE_PASSED;
      pc += 2;
      goto *steps[pc->code];
    }
  }
  if (!(pc->flags & (QF_C | QF_C2))) goto q_wopk;
  goto q_wopw;
q_add_pass:
  if constexpr (Pass) {
    if (pc->flags & QF_RIGHT_IN_BASE) [[likely]] {
      // The word and the test's right word both read in the first place
      // (see QF_RIGHT_IN_BASE), no object's field: the sum stored and the
      // next test made on it, the step's value its answer (a while's
      // passes are never counted out: its last is the largest count);
      // anything else runs the steps below, from the start.
      int32_t sum;
      QSUM_TESTED(sum, {
        store_cell(&v, answer);
        store_cell(st->result, answer);
        if (!yes) return QE_DONE;
        pc = test + 2;
        goto *steps[pc->code];
      });
    }
    if (add_set_here(*pc, base, base2, quiet, &v)) [[likely]] {
      if (pc->flags & QF_SUM_TESTED) {
        // The pass's end and the next pass's test as Q_WHILE_PASS and
        // Q_COMPARE_TEST make them, the sum the test's left number.
        const QOp* test = prog + pc[2].target;
        int32_t b;
        if (compare_right(*test, base, base2, &b) && st->counter < st->last) [[likely]] {
          st->counter++;
          if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]] {
            *st->result = v;
            return QE_STOP;
          }
          int32_t a = v.i2();
          bool yes = (test->ia >> (uint32_t(a > b) + uint32_t(a >= b))) & 1;
          Cell answer = logic_cell(yes);
          store_cell(&v, answer);
          store_cell(st->result, answer);
          if (!yes) return QE_DONE;
          pc = test + 2;
          goto *steps[pc->code];
        }
      }
      pc += 2;
      goto q_while_pass;
    }
  }
  goto q_add_set;
q_add_pass_pick:
  if constexpr (Pass) {
    // Q_ADD_PASS of QF_RIGHT_IN_BASE, then the next pass's first step, the
    // Q_CALL_SET of a pick of a string by the word stored here (c: pick s
    // i), made on the sum in hand; anything else as Q_ADD_PASS.
    int32_t sum;
    QSUM_TESTED(sum, {
      store_cell(st->result, answer);
      if (!yes) {
        store_cell(&v, answer);
        return QE_DONE;
      }
      pc = test + 2;
      const Cell* s = (pc->flags & QF_A ? base : base2) + pc->ia;
      if (s->is(TYPE_STRING)) [[likely]] {
        QCALL_STORED(string_pick(*s, sum), pc + 4);
      }
      if (s->is(TYPE_BLOCK) && s->index() >= 0 && sum >= 1) {
        // A block's element within it that a store takes (see q_store).
        Buffer* bb = node_buffer(s->node());
        uint64_t at = uint64_t(s->index()) + uint64_t(sum) - 1;
        if (at < (bb->used() >> 4)) {
          const Cell& e = bb->cells()[at];
          if (!e.is(TYPE_UNSET) && !e.is(TYPE_OP)) [[likely]] {
            const QOp* into = pc + 4;
            Cell* to = const_cast<Cell*>((into->flags & QF_A ? base : base2) + into->ia);
            *to = e;
            v = e;
            pc = into + 1;
            goto *steps[pc->code];
          }
        }
      }
      store_cell(&v, answer);
      goto *steps[pc->code];
    });
  }
  goto q_add_pass;
q_while_pass:
  if constexpr (Pass) {
    *st->result = v;
    if (st->counter >= st->last) return QE_DONE;
    st->counter++;
    // Ctrl+C is taken where a body's run takes it, before the pass.
    if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
      return QE_STOP;
    pc = prog + pc->target;
    if (pc->code == Q_COMPARE_TEST) [[likely]]
      goto q_compare_test;
    goto *steps[pc->code];
  }
  QFAIL();
q_wopk_set: {
  const Node& op = *pc->a;
  QOP_CHECK(op);
  const Cell* w;
  QSLOT_B(w);
  const Cell& k = op.kid[0]->cell;
  if (w->type() == TYPE_INTEGER && k.type() == TYPE_INTEGER) [[likely]] {
    IntResult z = int_op(op.arity, w->i2(), k.i2());
    if (z.ok && (!pc->fop || quiet.store(pc->b->cell.w1, pc->b->cell.w3))) [[likely]] {
      store_cell(&v, z.logic ? logic_cell(z.value != 0) : integer_cell(z.value));
      *const_cast<Cell*>(w) = v;
      pc += 2;
      goto *steps[pc->code];
    }
  }
  goto q_wopk;
}
q_wopk: {
  const Node& op = *pc->a;
  QOP_CHECK(op);
  const Cell* w;
  QSLOT_B(w);
  const Cell& k = op.kid[0]->cell;
  TypeId t = w->type();
  // Two integers, or two chars compared: no number to load.
  if (t == k.type() && (t == TYPE_INTEGER || (t == TYPE_CHAR && op.arity >= FOP_EQ))) [[likely]] {
    IntResult z = int_op(op.arity, w->i2(), k.i2());
    if (z.ok) [[likely]] {
      store_cell(&v, z.logic ? logic_cell(z.value != 0) : integer_cell(z.value));
      QTEST_AFTER();
      QNEXT();
    }
  }
  Num n;
  if (!num_load(*w, &n)) {
    int eq = plain_equality_op(op.arity, op.expect, *w, k);
    if (eq < 0) QOTHER(*w, k, store_cell(&v, c));
    store_cell(&v, logic_cell(eq != 0));
    QNEXT();
  }
  if (!num_op(op.arity, n, k)) QREMAINDER(n, k);
  store_cell(&v, num_cell(n));
  QNEXT();
}
q_wopw: {
  const Node& op = *pc->a;
  QOP_CHECK(op);
  const Cell* w;
  QSLOT_B(w);
  const Cell* r;
  if (pc->flags & QF_C) [[likely]] {
    r = base + pc->target;
  } else if (pc->flags & QF_C2) {
    r = base2 + pc->target;
  } else {
    const Node& rn = *op.kid[0];
    r = slot_of(rn, rn.cell);
    if (!r) QFAIL();
  }
  TypeId t = w->type();
  // Two integers, or two chars compared (i <= n, the test of a counting
  // loop): no number to load.
  if (t == r->type() && (t == TYPE_INTEGER || (t == TYPE_CHAR && op.arity >= FOP_EQ))) [[likely]] {
    IntResult z = int_op(op.arity, w->i2(), r->i2());
    if (z.ok) [[likely]] {
      store_cell(&v, z.logic ? logic_cell(z.value != 0) : integer_cell(z.value));
      QTEST_AFTER();
      QNEXT();
    }
  }
  Num n;
  if (!num_load(*w, &n)) {
    // Logic, none, words: the equality's own answer (inword = false).
    // The right word was read in place, unchecked: a function there is
    // the walker's to call.
    TypeId rt = r->type();
    if (rt == TYPE_UNSET || rt == TYPE_OP || is_callable(rt)) QFAIL();
    int eq = plain_equality_op(op.arity, op.expect, *w, *r);
    if (eq < 0) QOTHER(*w, *r, store_cell(&v, c));
    store_cell(&v, logic_cell(eq != 0));
    QNEXT();
  }
  if (!num_op(op.arity, n, *r)) QREMAINDER(n, *r);
  store_cell(&v, num_cell(n));
  QNEXT();
}
q_direct: {
  // put and set are laid out only where their store is the step's last
  // effect.
  Cell r;
  if (pc->a->direct == D_PUT   ? !direct_put(f, *pc->a, &r, 1)
      : pc->a->direct == D_SET ? !direct_set(f, *pc->a, &r, 1)
                               : !direct_read(f, *pc->a, &r, 1))
    QFAIL();
  store_cell(&v, r);
  QNEXT();
}
q_direct_on:
  if (pc->flags & QF_TYPES_TAKEN ? !series_on(*pc->a, v, &held_value, pc->flags & QF_HELD)
                                 : !direct_on(f, *pc->a, v, &held_value, pc->flags & QF_HELD))
    QFAIL();
  QNEXT();
q_held:
  v = held_value;
  QNEXT();
q_put: {
  // As direct_put, on the map and the key kept and the value.
  const Node& n = *pc->a;
  nargs -= 2;
  const Cell& m = args[nargs];
  const Cell& key = args[nargs + 1];
  const Cell* ts = &f.typesets[n.typesets];
  int32_t at;
  if (!m.is(TYPE_MAP) || v.is(TYPE_UNSET) || !func::typeset_has(ts[0], TYPE_MAP) ||
      !func::typeset_has(ts[1], key.type()) || !func::typeset_has(ts[2], v.type()) || !memo_find(m, key, &memo, &at))
    QFAIL();
  Cell* slot = map::live_value(m, at);
  if (!slot) [[unlikely]] {
    // A key removed before, revived in its pair, or a key the map lacks,
    // its pair added where that allocates nothing: the map's keys changed,
    // so what the run's look-ups found may not hold.
    if (!map::revive_quiet(m, key, v) && !map::add_quiet(m, key, v)) QFAIL();
    memo.set = false;
    QNEXT();
  }
  *slot = v;
  QNEXT();
}
q_poke:
  // (Out of line: see poke_step.)
  nargs -= 2;
  if (!poke_step(f, *pc->a, &args[nargs], &v, &memo)) QFAIL();
  QNEXT();
q_path: {
  int32_t i;
  NodeId ctx;
  const Cell* x = pc->flags & QF_HELD ? path_value<true>(f, *pc->a, &ctx, &i) : path_value(f, *pc->a, &ctx, &i);
  // Unset fields and methods: the general way raises or calls.
  if (!x || x->is(TYPE_UNSET) || is_callable(x->type())) QFAIL();
  v = *x;
  QKEEP(x, ctx, i);
  QNEXT();
}
q_path_at: {
  int32_t i;
  NodeId ctx;
  QPATH_AT(x, ctx, i);
  if (!x || x->is(TYPE_UNSET) || is_callable(x->type())) QFAIL();
  v = *x;
  QKEEP(x, ctx, i);
  QNEXT();
}
q_npath: {
  if (pc->fop) held[below++] = acc;
  int32_t i;
  NodeId ctx;
  const Cell* x = pc->flags & QF_HELD ? path_value<true>(f, *pc->a, &ctx, &i) : path_value(f, *pc->a, &ctx, &i);
  if (!x || !num_load(*x, &acc)) QFAIL();
  QKEEP(x, ctx, i);
  QNEXT();
}
q_npath_at: {
  if (pc->fop) held[below++] = acc;
  int32_t i;
  NodeId ctx;
  QPATH_AT(x, ctx, i);
  if (!x || !num_load(*x, &acc)) QFAIL();
  QKEEP(x, ctx, i);
  QNEXT();
}
q_mapget_at: {
  Cell r;
  if (placed_path_read(f, *pc, base, base2, memo, pc->flags & QF_PAIR_KEEP ? &pair_kept : nullptr, &r)) {
    store_cell(&v, r);
    QNEXT();
  }
  goto q_mapget;
}
q_block_at: {
  // A block's element by a constant (target: its index from the head's
  // position), the head read in place.
  const Cell& h = (pc->flags & QF_A ? base : base2)[pc->ia];
  if (h.is(TYPE_BLOCK)) [[likely]] {
    Buffer* b = node_buffer(h.node());
    uint64_t at = uint64_t(h.index() < 0 ? 0 : h.index()) + pc->target;
    if (at < (b->used() >> 4)) [[likely]] {
      const Cell& x = b->cells()[at];
      if (!x.is(TYPE_UNSET) && !is_callable(x.type())) [[likely]] {
        if (pc->flags & QF_PAIR_KEEP) pair_kept.at = -1;
        v = x;
        QNEXT();
      }
    }
  } else if (Cell r; h.is(TYPE_STRING) && text_char_at(h, pc->target, &r)) {
    if (pc->flags & QF_PAIR_KEEP) pair_kept.at = -1;
    store_cell(&v, r);
    QNEXT();
  }
  goto q_mapget;
}
q_mapget: {
  Cell r;
  // A path of several steps (a/:i/:k): taken at once, no map's way to
  // make ready.
  if (pc->a->nrefs && pc->a->path_len > 2) {
    if (!(pc->flags & QF_PAIR_KEEP) && block_steps_read(f, *pc->a, &v)) [[likely]]
      QNEXT();
    if (!(pc->flags & QF_PAIR_KEEP ? steps_read_kept(f, *pc->a, &r, &steps_kept) : steps_read(f, *pc->a, &r)))
      QFAIL();
    store_cell(&v, r);
    QNEXT();
  }
  // b/2 through a block (items/1 of forall): read here, before the map's
  // way is made ready.
  if (pc->fop && block_path_read(f, *pc->a, &r)) {
    if (pc->flags & QF_PAIR_KEEP) pair_kept.at = -1;
    store_cell(&v, r);
    QNEXT();
  }
  if (!map_path_read(f, *pc->a, &r, &memo, pc->flags & QF_PAIR_KEEP ? &pair_kept : nullptr)) QFAIL();
  store_cell(&v, r);
  QNEXT();
}
q_return:
  if constexpr (Pass) QFAIL();
  *out = v;
  return QE_RETURN;
q_eqpush: {
  const Node& op = *pc->a;
  QOP_CHECK(op);
  const Node& b = *pc->b;
  const Cell* r;
  if (b.kind == K_CONST) {
    r = &b.cell;
  } else if (b.kind == K_WORD) {
    r = slot_of(b, b.cell);
  } else {
    int32_t i;
    NodeId ctx;
    r = path_value(f, b, &ctx, &i);
  }
  if (!r || r->is(TYPE_UNSET) || r->is(TYPE_OP) || is_callable(r->type())) QFAIL();
  Cell c;
  if (!cell_op(op.arity, v, *r, &c)) {
    int eq = plain_equality_op(op.arity, op.expect, v, *r);
    if (eq < 0) QFAIL();
    c = logic_cell(eq != 0);
  }
  if (pc->fop) held[below++] = acc;
  acc = Num{TYPE_LOGIC, int32_t(c.w1 != 0), 0.0};
  QNEXT();
}
q_cmparg: __attribute__((cold)); {
  int c = kept_comparison(*pc->a, args[--nargs], v);
  if (c < 0) QFAIL();
  if (pc->fop) held[below++] = acc;
  acc = Num{TYPE_LOGIC, c, 0.0};
  QNEXT();
}
q_arg:
  // Above the top, where the call's frame would hold it (the cell below
  // its base is the callee's copy).
  if (g_stack.end - g_stack.top <= ptrdiff_t(pc->target + 2) ||
      !func::typeset_has(f.typesets[pc->a->typesets + pc->target], v.type()))
    QFAIL();
  g_stack.top[1 + pc->target] = v;
  QNEXT();
q_leaf: {
  Cell r;
  // (A body a guarded run calls is guarded too.)
  if (!leaf_call(f, *pc->a, &r, pc->flags & QF_HELD, Guard || pc->fop, &quiet)) QFAIL();
  store_cell(&v, r);
  QNEXT();
}
q_setpath: {
  // As Q_STORE; a function stored too would undo a callee check made
  // once before the passes (a path may name any context's word).
  if (v.is(TYPE_UNSET) || v.is(TYPE_OP) || is_callable(v.type())) QFAIL();
  if (pc->flags & QF_KEPT) {
    // The field Q_NPATH read a number from.
    if (!quiet.store(kept_ctx, uint32_t(kept_index))) QFAIL();
    *const_cast<Cell*>(kept) = v;
    QNEXT();
  }
  if ((pc->flags & QF_SELECT_KEPT) && kept) {
    // The field the select before read a number from, taken once.
    if (!quiet.store(kept_ctx, uint32_t(kept_index))) QFAIL();
    *const_cast<Cell*>(kept) = v;
    kept = nullptr;
    QNEXT();
  }
  // A path of several steps (a/:i/:k: v), into the cell the read of the
  // same path found where it kept it.
  if (pc->a->nrefs && pc->a->path_len > 2) {
    if ((pc->flags & QF_PAIR_KEPT) && steps_kept.kind != StepsKept::NONE) {
      if (store_steps_kept(f, *pc->a, v, steps_kept, quiet)) {
        steps_kept.kind = StepsKept::NONE;
        QNEXT();
      }
      steps_kept.kind = StepsKept::NONE;
    }
    if (!steps_store(f, *pc->a, v)) QFAIL();
    QNEXT();
  }
  if ((pc->flags & QF_PAIR_KEPT) && pair_kept.at >= 0 && map_path_holds(f, *pc->a) && map_paren_holds(f, *pc->a)) {
    // The pair the Q_MAPGET of this path read (a key it found).
    Cell* slot = map::live_value(pair_kept.map, pair_kept.at);
    pair_kept.at = -1;
    if (slot) {
      *slot = v;
      QNEXT();
    }
  }
  int32_t i;
  NodeId ctx;
  const Cell* x = pc->flags & QF_HELD ? path_value<true>(f, *pc->a, &ctx, &i) : path_value(f, *pc->a, &ctx, &i);
  if (!x) {
    if (!map_path_store(f, *pc->a, v, &memo)) QFAIL();
    QNEXT();
  }
  if (replaces_check(*x) || !quiet.store(ctx, uint32_t(i))) QFAIL();
  *const_cast<Cell*>(x) = v;
  QNEXT();
}
q_oppop: {
  const Node& op = *pc->a;
  QOP_CHECK(op);
  Cell r = num_cell(acc);
  acc = held[--below];
  if (!num_op(op.arity, acc, r)) QREMAINDER(acc, r);
  QNEXT();
}
q_nvalue:
  store_cell(&v, num_cell(acc));
  if (below) acc = held[--below];
  QNEXT();
q_nreload:
  if (!num_load(num_cell(acc), &acc)) QFAIL();
  QNEXT();
q_npush:
  if (pc->fop) held[below++] = acc;
  if (!num_load(v, &acc)) QFAIL();
  QNEXT();
q_unchanged: {
  const Sub& s = f.subs[pc->target];
  NodeId node = s.cell.node();
  if (!unchanged(node, s.head, s.len, s.stamp, f.sub_cells.data() + s.cells)) QFAIL();
  QNEXT();
}
q_typeset:
  if (!func::typeset_has(f.typesets[pc->a->typesets], v.type())) QFAIL();
  QNEXT();
q_either:
  if (!type_taken(*pc, v.type())) QFAIL();
  if (!truthy(v)) QGO(pc->target);
  QNEXT();
q_ifnot:
  if (!type_taken(*pc, v.type())) QFAIL();
  if (truthy(v) != (pc->fop != 0)) QGO(pc->target);
  QNEXT();
q_jump:
  QGO(pc->target);
q_none:
  store_cell(&v, none_cell());
  QNEXT();
q_unset:
  store_cell(&v, unset_cell());
  QNEXT();
q_path_kernel: __attribute__((cold)); {
  // (Cold: the path call's checks and its kernel out of line; with
  // QF_HELD the checks were made before the passes.)
  Cell r;
  if (!path_kernel_here(f, *pc->a, &r, (pc->flags & QF_HELD) != 0)) [[unlikely]]
    QFAIL();
  store_cell(&v, r);
  QNEXT();
}
q_several:
  if constexpr (Pass) QFAIL();
  *several = &f.subs[pc->target];
  *out = v;
  return QE_SEVERAL;
q_short:
  if (truthy(v) == (pc->fop != 0)) {
    if (!pc->fop) store_cell(&v, none_cell());
    QGO(pc->target);
  }
  QNEXT();
q_conds_end:
  if (pc->fop) store_cell(&v, none_cell());
  QNEXT();
q_store: {
  const Node& k = *pc->a;
  // An operator stored would undo what a check before the passes found
  // (see hoist_checks): the general way stores it.
  if (v.is(TYPE_UNSET) || v.is(TYPE_OP)) QFAIL();
  const Cell* slot;
  QSLOT_A(slot, cell);
  if constexpr (Guard)
    if (!leaf_store_taken(v, *slot)) QFAIL();
  if ((k.flags & F_STORE_OBJECT) && !quiet.store(k.cell.w1, k.cell.w3)) QFAIL();
  *const_cast<Cell*>(slot) = v;
  QNEXT();
}
q_continue:
  store_cell(&v, unset_cell());
  // A while's pass ends as by its own step.
  if (pc->fop) goto q_while_pass;
  continued = true;
q_pass:
  if constexpr (Pass) {
    *st->result = v;
    if (st->counts) [[likely]] {
      if (st->counter >= st->last) return QE_DONE;
      st->counter++;
      if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
        return QE_STOP;
      if (Cell* slot = st->slot) {
        context::note_store(st->slot_ctx);
        store_cell(slot, integer_cell(int32_t(st->counter)));
      }
      QGO(pc->target);
    }
    if (st->until) {
      if (!continued) {
        if (v.is(TYPE_UNSET)) return QE_PASSED;
        if (truthy(v)) return QE_DONE;
      }
      continued = false;
    } else if (st->series) {
      // foreach's step (foreach_next), before the check for Ctrl+C as there.
      Cell* it = st->series;
      Buffer* b = node_buffer(it->node());
      uint32_t i = it->index() < 0 ? 0 : uint32_t(it->index());
      if (i >= b->length()) return QE_DONE;
      context::note_store(st->slot_ctx);
      if (st->kind == ElemKind::CHARS) [[likely]]
        *st->slot = char_cell(get_char(b->head_ptr() + (size_t(i) << b->unit_shift()), b->unit()));
      else if (st->kind == ElemKind::CELLS)
        *st->slot = b->cells()[i];
      else
        store_cell(st->slot, integer_cell(b->head_ptr()[i]));
      it->w1 = i + 1;
      // The pass then runs the general way, which looks at the word again.
      if (st->watch_op && st->slot->is(TYPE_OP)) [[unlikely]]
        return QE_STOP;
    } else if (st->kept) {
      // forall's step: its word still at the series it walks, one on. A
      // word changed otherwise is the loop's to report.
      Cell* w = st->slot;
      if (!is_series_type(w->type()) || w->node() != st->kept->node()) return QE_PASSED;
      int64_t at = (w->index() < 0 ? 0 : int64_t(w->index())) + 1;
      context::note_store(st->slot_ctx);
      w->w1 = uint32_t(at);
      if (at >= int64_t(node_buffer(w->node())->length())) return QE_DONE;
    } else if (st->test) {
      // The condition of the next pass, whose program reads the words the
      // pass stored. One that fails (or ends any other way) leaves it to
      // the loop, which runs it again: it has no effects.
      Cell c;
      if (run_while_test(*st->test, &c) != QE_DONE) return QE_DONE;
      if (c.is(TYPE_UNSET) || !truthy(c)) {
        *st->result = c;
        return QE_PASSED;
      }
      // (Where the next pass is left untouched, its condition's value.)
      if (st->test->stores) *st->result = c;
    } else {
      if (st->words) [[unlikely]] {
        // foreach's step of a words block, as the one word's above.
        QuickEnd end;
        if (!words_step(*st, &end)) return end;
      } else {
        if (st->counter >= st->last) return QE_DONE;
        st->counter++;
      }
    }
    // Ctrl+C is taken where a body's run takes it, before the pass.
    if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
      return QE_STOP;
    if (st->slot && !st->series && !st->kept && !st->words) {
      context::note_store(st->slot_ctx);
      store_cell(st->slot, integer_cell(int32_t(st->counter)));
    }
    QGO(pc->target);
  }
  QFAIL();
q_pass_pick:
  if constexpr (Pass) {
    // forall's step as Q_PASS makes it, then the next pass's first step,
    // a Q_PICK_SET, made here where it picks from the loop's word: the
    // series in hand. Any other loop's step is Q_PASS's.
    if (st->kept && !st->until && !st->series) {
      *st->result = v;
      Cell* w = st->slot;
      if (!is_series_type(w->type()) || w->node() != st->kept->node()) return QE_PASSED;
      int64_t at = (w->index() < 0 ? 0 : int64_t(w->index())) + 1;
      context::note_store(st->slot_ctx);
      w->w1 = uint32_t(at);
      Buffer* b = node_buffer(w->node());
      if (at >= int64_t(b->length())) return QE_DONE;
      if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
        return QE_STOP;
      const QOp* first = prog + pc->target;
      if ((first->flags & QF_A ? base : base2) + first->ia == w && w->is(TYPE_STRING)) [[likely]] {
        uint32_t shift = b->unit_shift();
        uint64_t k = uint64_t(at) + first->ib;
        if (k < (b->used() >> shift)) [[likely]] {
          QCALL_STORED(char_cell(get_char(b->head_ptr() + (size_t(k) << shift), b->unit())), first + first->target);
        }
      }
      pc = first;
      goto *steps[pc->code];
    }
  }
  goto q_pass;
q_break:
  if constexpr (Pass) {
    *st->result = unset_cell();
    return QE_BREAK;
  }
  QFAIL();
q_rest:
  if constexpr (Pass) st->at = uint32_t(pc - prog);
  return QE_REST;
q_general:
  if constexpr (Pass) {
    st->at = uint32_t(pc - prog);
    return QE_GENERAL;
  }
  QFAIL();
q_resume:
  if constexpr (Pass) {
    if (st->resume) {
      pc = prog + st->resume;
      st->resume = 0;
      // A guard's call made the general way: its value, then on after it.
      if (st->guarded) [[unlikely]] {
        v = st->guard_value;
        st->guarded = false;
      }
      goto *steps[pc->code];
    }
  }
  QNEXT();
q_enter:
  if constexpr (Pass) {
    st->conds[pc->fop] = v;
    QNEXT();
  }
  QFAIL();
q_range: {
  const Cell* w;
  QSLOT_B(w);
  const Node& lo = *pc->a;
  const Node& hi = f.nodes[pc->ia];
  const Cell& k = lo.kid[0]->cell;
  if (w->type() != k.type()) [[unlikely]]
    QNEXT();
  // Comparisons of two integers or two chars always answer; the usual
  // pair (fop 1) without the kernel's choice of operator.
  int32_t x = w->i2();
  bool in = pc->fop ? x >= k.i2() && x <= hi.kid[0]->cell.i2()
                    : int_op(lo.arity, x, k.i2()).value && int_op(hi.arity, x, hi.kid[0]->cell.i2()).value;
  store_cell(&v, in ? logic_cell(true) : none_cell());
  QGO(pc->target);
}
q_range_k: {
  const Cell* w;
  QSLOT_B(w);
  const Cell& k = pc->a->kid[0]->cell;
  if (w->type() != k.type()) [[unlikely]]
    QNEXT();
  int32_t x = w->i2();
  store_cell(&v, x >= k.i2() && x <= int32_t(pc->ia) ? logic_cell(true) : none_cell());
  QGO(pc->target);
}
q_inlined:
  if (!inline_holds(*pc->a, pc->ia)) QFAIL();
  QNEXT();
q_on_k:
  // (not and tail?, the commonest, here.)
  if (pc->a->direct == D_NOT || pc->a->direct == D_TAIL_Q) {
    Cell r;
    if (!type_taken(*pc, v.type())) QFAIL();
    if (pc->a->direct == D_NOT) {
      store_cell(&v, logic_cell(!truthy(v)));
      QNEXT();
    }
    if (!series_on(*pc->a, v, &r)) QFAIL();
    store_cell(&v, r);
    QNEXT();
  }
  if (!on_kept(*pc, &v)) QFAIL();
  QNEXT();
q_on2_k:
  if (pc->fop) {
    pair[0] = v;
    pair[1] = pc->b->cell;
  } else {
    pair[0] = args[--nargs];
    pair[1] = v;
  }
  if (!on2_kept(*pc, pair, &v, &quiet, &memo)) QFAIL();
  QNEXT();
q_range_in: {
  const Cell* w = (pc->flags & QF_B ? base : base2) + pc->ib;
  if (w->type() != pc->fop) [[unlikely]]
    QNEXT();
  int32_t x = w->i2();
  if (x >= int32_t(uint32_t(pc->need2)) && x <= int32_t(pc->ia)) {
    store_cell(&v, logic_cell(true));
    QGO(pc->target);
  }
  store_cell(&v, none_cell());
  QGO(uint32_t(pc->need2 >> 32));
}
q_when:
  if (v.is(TYPE_UNSET)) QFAIL();
  if (!truthy(v)) QGO(pc->target);
  QNEXT();
q_fail:
  QFAIL();
q_switch: {
  TypeId t = v.type();
  // (Texts too: their comparison reads the characters where they are.)
  if (!is_all_word(t) && t != TYPE_INTEGER && t != TYPE_CHAR && t != TYPE_LOGIC && t != TYPE_NONE &&
      t != TYPE_DATATYPE && t != TYPE_PAIR && !is_any_string(t))
    QFAIL();
  // (ia, ib: the call's choices in Form::choices and their number.)
  Cell found = switch_find(v, pc->b->cell);
  uint32_t j = 0;
  if (found.is(TYPE_BLOCK)) {
    while (j < pc->ib && !same_cell(f.subs[f.choices[pc->ia + j]].cell, found)) j++;
    if (j == pc->ib) QFAIL();
  } else {
    j = pc->ib;
  }
  pc += 1 + j;
  goto *steps[pc->code];
}
q_on: {
  const Node& n = *pc->a;
  if ((pc->flags & QF_TYPES_TAKEN) && n.direct == D_GET) {
    // get of a word, which its typeset takes.
    Cell r;
    if (!get_here(v, &r)) QFAIL();
    store_cell(&v, r);
    QNEXT();
  }
  if (n.direct == D_NOT) {
    if (!func::typeset_has(f.typesets[n.typesets], v.type())) QFAIL();
    store_cell(&v, logic_cell(!truthy(v)));
    QNEXT();
  }
  Cell r;
  if (pc->flags & QF_TYPES_TAKEN ? !series_on(n, v, &r, pc->flags & QF_HELD)
                                 : !direct_on(f, n, v, &r, pc->flags & QF_HELD))
    QFAIL();
  store_cell(&v, r);
  QNEXT();
}
q_hold:
  held_value = v;
  QNEXT();
q_pusharg:
  args[nargs++] = v;
  QNEXT();
q_on2:
  if ((pc->flags & QF_IN_KEPT) && in_kept) {
    // set of in's word into the field Q_IN_UPDATE kept, the value a
    // number its operator steps made.
    const Cell* x = in_kept;
    in_kept = nullptr;
    if (!func::typeset_has(f.typesets[pc->a->typesets + 1], v.type()) || replaces_check(*x) ||
        !quiet.store(in_kept_ctx, uint32_t(in_kept_index)))
      QFAIL();
    store_cell(const_cast<Cell*>(x), v);
    QNEXT();
  }
  if ((pc->flags & QF_THEN_GET) && v.is(TYPE_OBJECT)) {
    int32_t i;
    const Cell* x = word_field_value(*pc->a, v.w1, pc->b->cell, &i);
    // A field missing or unset: in's and get's own steps answer or fail.
    if (x && !x->is(TYPE_UNSET)) [[likely]] {
      v = *x;
      pc += 2;
      goto *steps[pc->code];
    }
  }
  if (pc->b) {
    pair[0] = v;
    pair[1] = pc->b->cell;
  } else {
    pair[0] = args[--nargs];
    pair[1] = v;
  }
q_on2_pair: {
  const Node& n = *pc->a;
  Cell* a = pair;
  Cell r;
  if (pc->flags & QF_TYPES_TAKEN) [[likely]] {
    if (n.direct != D_PICK) {
      if ((!pc->b && !func::typeset_has(f.typesets[n.typesets + 1], a[1].type())) || !direct_pair(n, a, &r, &quiet, &memo))
        QFAIL();
      store_cell(&v, r);
      QNEXT();
    }
    if (picked_series(a[0].type()) && a[1].is(TYPE_INTEGER)) [[likely]] {
      series_direct(n, a, &r);
      store_cell(&v, r);
      QNEXT();
    }
  }
  if (!func::typeset_has(f.typesets[n.typesets], a[0].type()) ||
      (!pc->b && !func::typeset_has(f.typesets[n.typesets + 1], a[1].type())) || !direct_pair(n, a, &r, &quiet, &memo))
    QFAIL();
  store_cell(&v, r);
  QNEXT();
}
q_store_held: {
  const Node& k = *pc->a;
  if (held_value.is(TYPE_UNSET) || held_value.is(TYPE_OP)) QFAIL();
  const Cell* slot;
  QSLOT_A(slot, cell);
  if constexpr (Guard)
    if (!leaf_store_taken(held_value, *slot)) QFAIL();
  if ((k.flags & F_STORE_OBJECT) && !quiet.store(k.cell.w1, k.cell.w3)) QFAIL();
  *const_cast<Cell*>(slot) = held_value;
  QNEXT();
}
q_path_holds:
  // (fop: a map's or a block's path, whose selector may be any.)
  if (!path_holds(f, *pc->a, !pc->fop)) QFAIL();
  QNEXT();
q_guard:
  // (try's and catch's marks go on at once.)
  if (pc->fop != 2 && (pc->fop != 1 || pc->ib) && !guard_step(*pc, &v)) [[unlikely]]
    QFAIL();
  QNEXT();
q_body_holds:
  // (Also Q_PATH_CALLEE's, with fop 1.)
  if (!(pc->fop ? path_callee_holds(f, *pc->a) : picked_body_holds(*pc->a))) QFAIL();
  QNEXT();
q_test:
  if constexpr (Pass) {
    // while's test: an unset value (its error), and the body's check for
    // Ctrl+C, left to the loop.
    *st->result = v;
    if (v.is(TYPE_UNSET)) return QE_PASSED;
    if (!truthy(v)) return QE_DONE;
    if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
      return QE_PASSED;
    QNEXT();
  }
  QFAIL();
q_key_select: {
  Cell r;
  if (!made_key_read(f, *pc->a, v, &r)) QFAIL();
  store_cell(&v, r);
  QNEXT();
}
q_edit:
  if constexpr (Pass) {
    Cell r;
    if (edit_in_pass(f, *pc->a, &r)) [[likely]] {
      store_cell(&v, r);
      // The text may be a key a map look-up of this run found.
      memo.set = false;
      QNEXT();
    }
    if (pc->fop == 2) goto q_out;
    if (pc->fop) goto q_general;
  }
  QFAIL();
q_out:
  if constexpr (Pass) {
    // (Out of line: a call out, then the places to find again; a
    // Q_CONTAINED's call too, see contained_step.)
    out_end = out_step(f, *pc, *st, &v, uint32_t(pc - prog) + 1);
    goto q_out_end;
  }
  QFAIL();
q_call_args: __attribute__((cold));
  if constexpr (Pass) {
    // (Out of line: see call_args_step.)
    nargs -= pc->fop;
    // (A statement whose last argument a Q_ARG_CALL made: nested_step.)
    out_end = pc->flags & QF_NESTED ? nested_step(f, *pc, *st, &v, uint32_t(pc - prog) + 1, &args[nargs])
                                    : call_args_step(f, *pc, *st, &v, uint32_t(pc - prog) + 1, &args[nargs]);
    goto q_out_end;
  }
  QFAIL();
q_arg_call: __attribute__((cold));
  if constexpr (Pass) {
    // (Out of line: see arg_call_step.)
    nargs -= pc->fop;
    const QOp* call = pc;
    out_end = arg_call_step(f, call, *st, &v, args, nargs, prog);
    if (call != pc) {
      // The statement made already: its arguments kept dropped, and on
      // after its call's step.
      nargs -= call->fop - 1;
      pc = call;
    }
    goto q_out_end;
  }
  QFAIL();
q_out_end: __attribute__((unused));
  if constexpr (Pass) {
    switch (out_end) {
      case OUT_ON:
        // The program's start again, then on at the next step; nothing
        // this run checked before holds any longer, and the places Q_BASE
        // found only while no buffer moved.
        memo.set = false;
        quiet = QuietMemo{};
        pc = base_moves == g_buffer_moves ? prog + 1 : prog;
        goto *steps[pc->code];
      case OUT_RAN: return QE_RAN;
      case OUT_NEXT:
        // A series appended to or edited may be a key a map look-up of
        // this run found.
        memo.set = false;
        QNEXT();
      case OUT_FAIL: break;
    }
  }
  QFAIL();
q_put_key:
  if constexpr (Pass) {
    uint64_t moves = g_buffer_moves;
    Cell r;
    if (st->body && put_in_pass(f, *pc->a, *st->body, &r)) [[likely]] {
      store_cell(&v, r);
      // A look-up of this run may have found the pair before the map grew.
      memo.set = false;
      if (moves == g_buffer_moves) [[likely]]
        QNEXT();
      // Buffers moved: the places the program's start found are found
      // again, its checks made again, and it goes on at the next step; the
      // loop's word's cell is found again too.
      st->resume = uint32_t(pc - prog) + 1;
      st->resume_after = pc->target;
      st->resume_mark = 0;
      if (st->slot && !slots_again(*st)) QFAIL();
      pc = prog;
      goto *steps[pc->code];
    }
    if (pc->fop) goto q_general;
  }
  QFAIL();
q_store_call: __attribute__((cold)); {
  // (Out of line: see store_call_step.)
  if (!store_call_step(f, *pc->a, args, &nargs, &v, &memo, &quiet, Guard)) QFAIL();
  QNEXT();
}
q_take_last: __attribute__((cold)); {
  // (Out of line: see take_last_step.)
  if (!take_last_step(f, *pc, &v, &quiet)) QFAIL();
  // The text may be a key a map look-up of this run found.
  memo.set = false;
  QNEXT();
}
#undef QTEST_AFTER
#undef QCALL_STORED
#undef QPLAIN_A
#undef QKEEP
#undef QSUM_TESTED
#undef QREMAINDER
#undef QPATH_AT
#undef QNEXT
#undef QGO
#undef QFAIL
}

template QuickEnd run_quick_t<false>(const Form& f, const QOp* prog, Cell* out, const Sub** several,
                                     PassState* st, QuietMemo* outer);

QuickEnd run_while_test(const WhileTest& t, Cell* out) {
  const Sub* unused = nullptr;
  return t.stores ? run_quick_t<false, true>(*t.f, t.prog, out, &unused, nullptr)
                  : run_quick_t<false>(*t.f, t.prog, out, &unused, nullptr);
}

#undef QSLOT_A
#undef QSLOT_B
#undef QOP_CHECK

}  // namespace detail

namespace {

// Where the words a program reads keep their values (see use_base): a
// context's values series, or a function's context whose values are the
// cells of its running call.
struct WordHome {
  NodeId id = 0;
  bool stack = false;
  bool operator==(const WordHome&) const = default;
};

// The word an op reads through a (which 0), through b (1), or Q_WOPW's
// right word (2): where its value is and the word; false when it reads
// none, or none found in place.
bool op_word(const QOp& q, int which, WordHome* home, const Cell** word, const Form* f) {
  bool b = which == 1;
  if (which == 2 && q.code != Q_WOPW) return false;
  if (q.code == Q_MAPGET) {
    // The head of a map's or a block's path of one selector, and its
    // get-word selector, read where a check before the passes found its
    // cells as compiled.
    if (which == 2 || !f || !(q.flags & QF_HELD)) return false;
    *word = &f->path_cells[q.a->path + which];
    if (which && !(*word)->is(TYPE_GET_WORD)) return false;
    if ((*word)->i3() < 0) return false;
    if (NodeId values = which ? q.a->sel_values : q.a->values) {
      *home = WordHome{values, false};
      return true;
    }
    NodeId ctx = (*word)->w1;
    if (!ctx || !context::is_stack(ctx)) return false;
    *home = WordHome{ctx, true};
    return true;
  }
  if (q.code == Q_PATH || q.code == Q_NPATH) {
    // The head of a word/word path read, whose cells a check before the
    // passes found as compiled, when it is a function's word (a global's
    // cell is kept in the path's node).
    if (which || !f || !(q.flags & QF_HELD) || q.a->values) return false;
    *word = &f->path_cells[q.a->path];
    NodeId ctx = (*word)->w1;
    if ((*word)->i3() < 0 || !ctx || !context::is_stack(ctx)) return false;
    *home = WordHome{ctx, true};
    return true;
  }
  if (q.code == Q_MAPGET) {
    // The head of a block path whose integer selector and cells a check
    // before the passes found as compiled (see fuse_picks).
    if (which || !f || !(q.flags & QF_HELD)) return false;
    *word = &f->path_cells[q.a->path];
    if ((*word)->i3() < 0) return false;
    if (q.a->values) {
      *home = WordHome{q.a->values, false};
      return true;
    }
    NodeId ctx = (*word)->w1;
    if (!ctx || !context::is_stack(ctx)) return false;
    *home = WordHome{ctx, true};
    return true;
  }
  const Node* n = which == 2 ? q.a->kid[0] : b ? q.b : q.a;
  switch (q.code) {
    case Q_OPWORD:
    case Q_NWOPK:
    case Q_WOPK:
    case Q_WOPW:
      break;
    case Q_RANGE:
    case Q_RANGE_K:
      if (!b) return false;
      break;
    case Q_CALLEE:
    case Q_WORD:
    case Q_NWORD:
    case Q_OPCONST:
    case Q_OPPOP:
    case Q_STORE:
    case Q_STORE_HELD:
    case Q_TAIL:
      if (b) return false;
      break;
    default:
      return false;
  }
  *word = q.code == Q_TAIL ? &n->expect : &n->cell;
  if ((*word)->i3() < 0) return false;
  if (n->values) {
    *home = WordHome{n->values, false};
    return true;
  }
  // A word of a function's context (an argument or a local): the cells of
  // its running call, as slot_in finds them.
  NodeId ctx = (*word)->w1;
  if (!ctx || !context::is_stack(ctx)) return false;
  *home = WordHome{ctx, true};
  return true;
}

// w: w op constant, laid out as Q_WOPK and the Q_STORE after it into the
// same word, made one step that skips the store where it computes the
// value itself (the store stays for a jump that lands on it).
void fuse_stores(std::vector<QOp>& prog) {
  for (size_t i = 0; i + 1 < prog.size(); i++) {
    QOp& q = prog[i];
    const QOp& s = prog[i + 1];
    if (q.code != Q_WOPK || s.code != Q_STORE) continue;
    const Cell& read = q.b->cell;
    const Cell& stored = s.a->cell;
    if (read.w1 != stored.w1 || read.w3 != stored.w3 || read.i3() < 0) continue;
    q.code = Q_WOPK_SET;
    q.fop = (s.a->flags & F_STORE_OBJECT) ? 1 : 0;
  }
}

// A word read by the call of one argument after it, or the two words
// read by the call of two arguments after them (pick s i, find b c), run
// as one step: the program's words are in their places by then (see
// use_base), and each part checks and fails as its own step would.
void fuse_calls(std::vector<QOp>& prog) {
  for (size_t i = 0; i + 1 < prog.size(); i++) {
    QOp& q = prog[i];
    if (q.code != Q_WORD) continue;
    if (prog[i + 1].code == Q_ON) {
      q.code = Q_WORD_ON;
    } else if (i + 3 < prog.size() && prog[i + 1].code == Q_PUSHARG && prog[i + 2].code == Q_WORD &&
               prog[i + 3].code == Q_ON2 && !prog[i + 3].b) {
      q.code = Q_WORD_ON2;
    }
  }
}

// A read of a series by a call computed in place stored into a word (see
// Q_CALL_SET), after fuse_calls: every word read in place, the calls'
// typesets taking every series, the store into no object's field.
void fuse_call_stores(std::vector<QOp>& prog) {
  auto placed = [](const QOp& q) { return (q.flags & (QF_A | QF_A2)) != 0; };
  auto series_call = [](const QOp& q, QCode code) {
    return q.code == code && (q.flags & QF_TYPES_TAKEN) &&
           (q.a->direct == D_TAIL_Q || q.a->direct == D_NEXT || q.a->direct == D_PICK_BODY);
  };
  auto plain_store = [&](size_t i) {
    return i < prog.size() && prog[i].code == Q_STORE && placed(prog[i]) && !(prog[i].a->flags & F_STORE_OBJECT);
  };
  for (size_t i = 0; i + 2 < prog.size(); i++) {
    QOp& q = prog[i];
    if (!placed(q)) continue;
    if (q.code == Q_WORD_ON && series_call(prog[i + 1], Q_ON)) {
      if (plain_store(i + 2)) {
        q.code = Q_CALL_SET;
        q.fop = 0;
      } else if (prog[i + 1].a->direct == D_NEXT && series_call(prog[i + 2], Q_DIRECT_ON) &&
                 prog[i + 2].a->direct == D_TAIL_Q && plain_store(i + 3) && i + 4 < prog.size() &&
                 prog[i + 4].code == Q_HELD) {
        q.code = Q_CALL_SET;
        q.fop = 2;
      }
    } else if (q.code == Q_WORD_ON2 && placed(prog[i + 2]) && prog[i + 3].a->direct == D_PICK &&
               (prog[i + 3].flags & QF_TYPES_TAKEN) && plain_store(i + 4)) {
      q.code = Q_CALL_SET;
      q.fop = 1;
    }
  }
}

// A string's char picked by a constant index from a word's series and
// stored into a word, both words read in place (c: first t, c: t/1 in a
// pass program), the pick's body or the path's cells checked before the
// passes: one Q_PICK_SET step, after fuse_call_stores, that keeps what the
// step it replaces needs to run as that step (see Q_PICK_SET).
void fuse_picks(const Form& f, std::vector<QOp>& prog) {
  auto placed = [](const QOp& q) { return (q.flags & (QF_A | QF_A2)) != 0; };
  auto plain_store = [&](size_t i) {
    return i < prog.size() && prog[i].code == Q_STORE && placed(prog[i]) && !(prog[i].a->flags & F_STORE_OBJECT);
  };
  for (size_t i = 0; i + 1 < prog.size(); i++) {
    QOp& q = prog[i];
    if (!placed(q)) continue;
    if (q.code == Q_CALL_SET && q.fop == 0 && prog[i + 1].a->direct == D_PICK_BODY &&
        (prog[i + 1].flags & QF_HELD) && prog[i + 1].a->body_at >= 1 && plain_store(i + 2)) {
      q.code = Q_PICK_SET;
      q.ib = uint32_t(prog[i + 1].a->body_at - 1);
      q.target = 2;
    } else if (q.code == Q_CALL_SET && (q.fop == 0 || q.fop == 2) && prog[i + 1].a->direct == D_NEXT) {
      q.code = Q_NEXT_SET;
      if (q.fop == 2 && i + 5 < prog.size() && prog[i + 5].code == Q_PASS) {
        // fop 4: the next pass begins with a pick of the series stored here.
        const QOp& first = prog[prog[i + 5].target];
        const QOp& store = prog[i + 3];
        uint8_t places = QF_A | QF_A2;
        bool picks = first.code == Q_PICK_SET || first.code == Q_PICK_NEXT;
        q.fop = picks && (first.flags & places) == (store.flags & places) && first.ia == store.ia ? 4 : 3;
      }
    } else if ((q.code == Q_MAPGET || q.code == Q_BLOCK_AT) && (q.flags & QF_HELD) && !(q.flags & QF_PAIR_KEEP) &&
               f.path_cells[q.a->path + 1].is(TYPE_INTEGER) && f.path_cells[q.a->path + 1].i2() >= 1 &&
               plain_store(i + 1)) {
      q.code = Q_PICK_SET;
      q.ib = uint32_t(f.path_cells[q.a->path + 1].i2() - 1);
      q.target = 1;
    }
  }
  // A pick whose store the next of its own word follows (c: first t
  // t: next t), into another word.
  const uint8_t places = QF_A | QF_A2;
  for (size_t i = 0; i < prog.size(); i++) {
    QOp& q = prog[i];
    size_t into = i + q.target;
    if (q.code != Q_PICK_SET || into + 3 >= prog.size()) continue;
    const QOp& store = prog[into];
    const QOp& next = prog[into + 1];
    if (next.code == Q_NEXT_SET && next.fop == 0 && (next.flags & places) == (q.flags & places) &&
        next.ia == q.ia && !((store.flags & places) == (q.flags & places) && store.ia == q.ia))
      q.code = Q_PICK_NEXT;
  }
}

// get of in's word of an object and a constant word, laid out as Q_ON2 and
// the Q_ON after it, read as the field's value in one step (the Q_ON stays
// for the word in when the object has no such field); the word whose
// object in (or select) takes, read by a Q_WORD right before, makes both.
void fuse_gets(std::vector<QOp>& prog) {
  for (size_t i = 0; i + 1 < prog.size(); i++) {
    QOp& q = prog[i];
    const QOp& g = prog[i + 1];
    if (q.code == Q_ON2 && q.b && q.a->direct == D_IN && q.b->cell.is(TYPE_WORD) && (q.flags & QF_TYPES_TAKEN) &&
        g.code == Q_ON && g.a->direct == D_GET && (g.flags & QF_TYPES_TAKEN))
      q.flags |= QF_THEN_GET;
  }
  for (size_t i = 0; i + 1 < prog.size(); i++) {
    QOp& w = prog[i];
    const QOp& q = prog[i + 1];
    if (w.code == Q_WORD && q.code == Q_ON2 && q.b && (q.flags & QF_TYPES_TAKEN) &&
        ((q.a->direct == D_IN && q.b->cell.is(TYPE_WORD)) || (q.a->direct == D_SELECT && is_word_form(q.b->cell.type()))))
      w.flags |= QF_THEN_IN;
  }
}

// W/F: N op select W 'F (N a number, W a word holding an object, F one
// constant word, only operator steps before the store, or the operator
// kernel's calls of a constant: add select W 'F 1), laid out as W's
// Q_WORD making select, Q_ON2, Q_NPUSH, operator steps and Q_NVALUE, then
// the path's Q_SETPATH: the Q_WORD keeps the field's cell where it makes
// the select, and the store goes into it (see QF_SELECT_KEEP). Where the
// word's value makes no select there, nothing is kept and the store finds
// its field. After fuse_gets.
void fuse_select_updates(const Form& f, std::vector<QOp>& prog) {
  for (size_t i = 0; i + 4 < prog.size(); i++) {
    QOp& w = prog[i];
    const QOp& sel = prog[i + 1];
    if (w.code != Q_WORD || !(w.flags & QF_THEN_IN) || sel.a->direct != D_SELECT || prog[i + 2].code != Q_NPUSH ||
        prog[i + 2].fop)
      continue;
    size_t j = i + 3;
    while (j < prog.size() &&
           (prog[j].code == Q_OPCONST || prog[j].code == Q_OPWORD || prog[j].code == Q_KERNEL_K))
      j++;
    if (j + 1 >= prog.size() || prog[j].code != Q_NVALUE || prog[j + 1].code != Q_SETPATH) continue;
    QOp& store = prog[j + 1];
    const Node& k = *store.a;
    if (k.path_len != 2 || (store.flags & (QF_KEPT | QF_PAIR_KEPT))) continue;
    const Cell& head = f.path_cells[k.path];
    const Cell& field = f.path_cells[k.path + 1];
    const Cell& word = w.a->cell;
    if (!head.is(TYPE_WORD) || !field.is(TYPE_WORD) || head.w1 != word.w1 || head.w3 != word.w3 ||
        head.w2 != word.w2 || field.w2 != sel.b->cell.w2)
      continue;
    w.flags |= QF_SELECT_KEEP;
    store.flags |= QF_SELECT_KEPT;
  }
}

// set in W 'F chain, the chain's first operand get in W 'F (W a word, 'F
// one constant word: set in o 'a (get in o 'a) + 1), laid out as W's
// Q_WORD making in, Q_PUSHARG, W's Q_WORD making in and get, Q_NPUSH, only
// operator steps (or kernel calls of a constant: set in o 'a add get in o
// 'a 1) and a Q_NVALUE, then set's Q_ON2: the first Q_WORD made a
// Q_IN_UPDATE, which reads the field's number once and keeps its cell for
// the set (QF_IN_KEPT), as a word/word path's update keeps its field. The
// steps it stands for stay for a jump landing on them and for a word or
// field it declines. After fuse_gets.
void fuse_in_updates(std::vector<QOp>& prog) {
  auto in_of = [](const QOp& q, bool then_get) {
    return q.code == Q_ON2 && q.b && q.a->direct == D_IN && ((q.flags & QF_THEN_GET) != 0) == then_get;
  };
  for (size_t i = 0; i + 8 < prog.size(); i++) {
    const QOp& w = prog[i];
    const QOp& w2 = prog[i + 3];
    if (w.code != Q_WORD || !(w.flags & QF_THEN_IN) || !in_of(prog[i + 1], false) || prog[i + 2].code != Q_PUSHARG ||
        w2.code != Q_WORD || !(w2.flags & QF_THEN_IN) || !same_cell(w.a->cell, w2.a->cell) ||
        !in_of(prog[i + 4], true) || !same_cell(prog[i + 1].b->cell, prog[i + 4].b->cell) ||
        prog[i + 5].code != Q_ON || prog[i + 6].code != Q_NPUSH || prog[i + 6].fop)
      continue;
    size_t k = i + 7;
    while (k < prog.size() &&
           (prog[k].code == Q_OPCONST || prog[k].code == Q_OPWORD || prog[k].code == Q_KERNEL_K))
      k++;
    if (k + 1 >= prog.size() || prog[k].code != Q_NVALUE) continue;
    QOp& set = prog[k + 1];
    if (set.code != Q_ON2 || set.b || set.a->direct != D_SET) continue;
    prog[i].code = Q_IN_UPDATE;
    set.flags |= QF_IN_KEPT;
  }
}

// Where a jump to step i goes on when the value there is known to be
// true (logic) or none: through the steps that only decide on it (any's
// and all's ends, jumps, an either or if whose typeset takes it), to the
// first step that does anything else.
uint32_t known_way(const std::vector<QOp>& prog, uint32_t i, bool truth) {
  for (uint32_t hops = 0; hops < 32 && i < prog.size(); hops++) {
    const QOp& q = prog[i];
    switch (q.code) {
      case Q_JUMP:
        i = q.target;
        break;
      case Q_SHORT:
        // any decides on a true value, all on none (which it keeps).
        i = truth == (q.fop != 0) ? q.target : i + 1;
        break;
      case Q_CONDS_END:
        // any's end makes its value none: not a true one.
        if (q.fop && truth) return i;
        i++;
        break;
      case Q_EITHER:
        if (!type_taken(q, truth ? TYPE_LOGIC : TYPE_NONE)) return i;
        i = truth ? i + 1 : q.target;
        break;
      case Q_IFNOT:
        if (!type_taken(q, truth ? TYPE_LOGIC : TYPE_NONE)) return i;
        i = truth != (q.fop != 0) ? q.target : i + 1;
        break;
      default:
        return i;
    }
  }
  return i;
}

// The ranges of a pass program (Q_RANGE of >= and <= over a word read in
// place, the usual all [c >= #"a" c <= #"z"]) with their bounds in the
// step and the way each answer goes on found once (Q_RANGE_IN).
void fuse_ranges(const Form& f, std::vector<QOp>& prog) {
  for (QOp& q : prog) {
    if ((q.code != Q_RANGE && q.code != Q_RANGE_K) || !q.fop || !(q.flags & (QF_B | QF_B2))) continue;
    const Cell& lo = q.a->kid[0]->cell;
    // (Q_RANGE_K's bound has lo's type: range_step takes no other.)
    TypeId hi_type = q.code == Q_RANGE_K ? lo.type() : f.nodes[q.ia].kid[0]->cell.type();
    uint32_t hi = q.code == Q_RANGE_K ? q.ia : f.nodes[q.ia].kid[0]->cell.w2;
    if ((!lo.is(TYPE_CHAR) && !lo.is(TYPE_INTEGER)) || hi_type != lo.type()) continue;
    uint32_t in = known_way(prog, q.target, true);
    uint32_t out = known_way(prog, q.target, false);
    if (in >= prog.size() || out >= prog.size()) continue;
    q.code = Q_RANGE_IN;
    q.fop = uint8_t(lo.type());
    q.ia = hi;
    q.need2 = uint64_t(lo.w2) | (uint64_t(out) << 32);
    q.target = in;
  }
}

// An either, if or unless whose condition is a comparison of an integer
// word and an integer constant, or of such a word's sum, difference,
// product or remainder by one and another (i % 3 = 0), where the
// operators were checked before the passes and the word is read in place:
// the first step computes the condition and chooses the way (Q_INT_BRANCH).
// The steps it stands for stay, for a jump landing on them and for any
// other value.
uint8_t compare_answers(uint32_t fop);
void fuse_branches(std::vector<QOp>& prog) {
  auto known = [](const QOp& q) {
    return (q.flags & QF_OP_KNOWN) && q.a->arity >= FOP_ADD && q.a->arity <= FOP_GE;
  };
  auto comparison = [](const QOp& q) { return q.a->arity >= FOP_EQ; };
  for (size_t i = 0; i + 3 < prog.size(); i++) {
    QOp& q = prog[i];
    if (q.code != Q_NWOPK || q.fop || !(q.flags & (QF_B | QF_B2)) || !known(q) ||
        !q.a->kid[0]->cell.is(TYPE_INTEGER))
      continue;
    size_t e = i + 1;
    if (!comparison(q)) {
      const QOp& c = prog[e];
      if (c.code != Q_OPCONST || (c.flags & QF_LEFT) || !known(c) || !comparison(c) ||
          !c.b->cell.is(TYPE_INTEGER))
        continue;
      e++;
    }
    if (e + 1 >= prog.size() || prog[e].code != Q_NVALUE) continue;
    const QOp& t = prog[++e];
    if ((t.code != Q_EITHER && t.code != Q_IFNOT) || !type_taken(t, TYPE_LOGIC)) continue;
    uint32_t next = uint32_t(e + 1);
    // either and if run their block on a true value, unless on a false one.
    bool run_on_true = t.code == Q_EITHER || t.fop;
    uint32_t on_true = run_on_true ? next : t.target;
    uint32_t on_false = t.code == Q_EITHER ? t.target : run_on_true ? t.target : next;
    q.code = Q_INT_BRANCH;
    q.fop = compare_answers(comparison(q) ? q.a->arity : prog[i + 1].a->arity);
    q.ia = on_true;
    q.target = on_false;
  }
}

// Arithmetic on a pending number and a paren of an integer word and an
// integer constant (acc + (i * 2)), where both operators were checked
// before the passes and the word is read in place, is one step
// (Q_OP_WOPK); a number stored into a word read in place, no object's
// field, is made and stored by one step (Q_NSTORE). The steps they stand
// for stay, for a jump landing on them and for any other value.
void fuse_arith(std::vector<QOp>& prog) {
  auto arith = [](const QOp& q) {
    return (q.flags & QF_OP_KNOWN) && q.a->arity >= FOP_ADD && q.a->arity <= FOP_DIV;
  };
  for (size_t i = 0; i + 1 < prog.size(); i++) {
    QOp& q = prog[i];
    const QOp& n = prog[i + 1];
    if (q.code == Q_NWOPK && q.fop && (q.flags & (QF_B | QF_B2)) && arith(q) &&
        q.a->kid[0]->cell.is(TYPE_INTEGER) && n.code == Q_OPPOP && arith(n))
      q.code = Q_OP_WOPK;
    else if (q.code == Q_NVALUE && n.code == Q_STORE && (n.flags & (QF_A | QF_A2)) &&
             !(n.a->flags & F_STORE_OBJECT))
      q.code = Q_NSTORE;
  }
}

// A word stored from itself plus or minus an integer constant (or that
// sum held for a paren's store), and while's test of two integer words
// compared, where their operators were checked before the passes and
// their words are read in place: steps of their own (Q_ADD_SET,
// Q_ADD_HOLD, Q_COMPARE_TEST) with what the general step looks up at each
// run found here.
// A comparison's answers when the left integer is below, equal to or
// above the right one: bits 0, 1 and 2 (fop: FOP_EQ to FOP_GE).
uint8_t compare_answers(uint32_t fop) {
  static const uint8_t answers[] = {0b010, 0b101, 0b001, 0b100, 0b011, 0b110};
  return answers[fop - FOP_EQ];
}

// The answers (as Q_COMPARE_TEST's) of a Q_ADD_HOLD at i whose sum the
// chain compares with a word and the paren's store then stores
// ((i: i + 1) = n: a Q_OPWORD of a comparison checked before the passes,
// the Q_NVALUE and the Q_STORE_HELD into the word the sum was read from,
// no object's field, each word read in place); 0 for any other.
uint8_t held_compare(const std::vector<QOp>& prog, size_t i) {
  if (i + 5 >= prog.size()) return 0;
  const QOp& q = prog[i];
  const QOp& c = prog[i + 3];
  const QOp& s = prog[i + 5];
  if (c.code != Q_OPWORD || !(c.flags & QF_OP_KNOWN) || !(c.flags & (QF_B | QF_B2)) || c.a->arity < FOP_EQ ||
      c.a->arity > FOP_GE || prog[i + 4].code != Q_NVALUE || s.code != Q_STORE_HELD ||
      (s.a->flags & F_STORE_OBJECT) || s.ia != q.ib ||
      !((q.flags & QF_B) ? (s.flags & QF_A) : (s.flags & QF_A2) && !(s.flags & QF_A)))
    return 0;
  return compare_answers(c.a->arity);
}

void fuse_counters(std::vector<QOp>& prog) {
  for (size_t i = 0; i < prog.size(); i++) {
    QOp& q = prog[i];
    if (!(q.flags & QF_OP_KNOWN) || !(q.flags & (QF_B | QF_B2))) continue;
    uint32_t fop = q.a->arity;
    bool held = q.code == Q_WOPK && i + 2 < prog.size() && prog[i + 1].code == Q_HOLD &&
                prog[i + 2].code == Q_NPUSH && !prog[i + 2].fop && !(q.flags & QF_THEN_TEST);
    if (q.code == Q_WOPK_SET || held) {
      const Cell& k = q.a->kid[0]->cell;
      if (!k.is(TYPE_INTEGER) || (fop != FOP_ADD && fop != FOP_SUB) || (fop == FOP_SUB && k.i2() == INT32_MIN))
        continue;
      q.code = held ? Q_ADD_HOLD : Q_ADD_SET;
      q.target = uint32_t(fop == FOP_ADD ? k.i2() : -k.i2());
      if (held) q.fop = held_compare(prog, i);
    } else if (q.code == Q_WOPW && (q.flags & QF_THEN_TEST) && (q.flags & (QF_C | QF_C2)) && fop >= FOP_EQ &&
               fop <= FOP_GE) {
      q.code = Q_COMPARE_TEST;
      q.ia = compare_answers(fop);
    } else if (q.code == Q_WOPK && (q.flags & QF_THEN_TEST) && fop >= FOP_EQ && fop <= FOP_GE &&
               q.a->kid[0]->cell.is(TYPE_INTEGER)) {
      // A word compared with an integer constant, kept in target.
      q.code = Q_COMPARE_TEST;
      q.ia = compare_answers(fop);
      q.target = q.a->kid[0]->cell.w2;
    }
  }
}

// A Q_MAPGET whose head use_base placed: Q_BLOCK_AT where its selector
// is a positive integer and its head holds no map when compiled (a
// function's local holds none then), else Q_MAPGET_AT.
void placed_map_path(QOp& q, const Form& f) {
  const Cell& sel = f.path_cells[q.a->path + 1];
  const Cell& hw = f.path_cells[q.a->path];
  const Cell* head = hw.w1 && hw.i3() >= 0 ? word_slot(hw) : nullptr;
  if (sel.is(TYPE_INTEGER) && sel.i2() >= 1 && !(head && head->is(TYPE_MAP))) {
    q.code = Q_BLOCK_AT;
    q.target = uint32_t(sel.i2() - 1);
  } else {
    q.code = Q_MAPGET_AT;
  }
}

// The program's words in the place most of them read (a values series, or
// the cells of a function's running call) are read from its cells found
// once, at the start (nothing a program does can move or shrink a series,
// or end or move the call whose body runs it). Only the steps from counted
// on choose the place: those before it (a pass program's checks made once
// before the passes) run once.
void use_base(std::vector<QOp>& prog, uint32_t counted = 0, const Form* f = nullptr) {
  // The places, in the order the steps first read them, with the reads of
  // the counted steps in each (a program reads from few places).
  struct Place {
    WordHome home;
    uint32_t count;
  };
  static std::vector<Place> places;
  places.clear();
  for (uint32_t qi = 0; qi < prog.size(); qi++)
    for (int b = 0; b < 3; b++) {
      WordHome home;
      const Cell* w;
      if (!op_word(prog[qi], b, &home, &w, f)) continue;
      size_t k = 0;
      while (k < places.size() && !(places[k].home == home)) k++;
      if (k == places.size()) places.push_back({home, 0});
      // (A path's head found there is worth two reads: the look-up its
      // node would make is longer than a word's.)
      if (qi >= counted)
        places[k].count +=
            prog[qi].code == Q_PATH || prog[qi].code == Q_NPATH || (prog[qi].code == Q_MAPGET && !b) ? 2 : 1;
    }
  // The two most read kept; of places read as often, the one read first.
  WordHome best[2];
  uint32_t best_count[2] = {0, 0};
  for (const Place& p : places) {
    if (p.count > best_count[0]) {
      best[1] = best[0];
      best_count[1] = best_count[0];
      best[0] = p.home;
      best_count[0] = p.count;
    } else if (p.count > best_count[1]) {
      best[1] = p.home;
      best_count[1] = p.count;
    }
  }
  uint32_t need[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    if (best_count[k] < 2) break;
    for (QOp& q : prog)
      for (int b = 0; b < 3; b++) {
        WordHome home;
        const Cell* w;
        uint8_t taken = b == 2 ? QF_C | QF_C2 : b ? QF_B | QF_B2 : QF_A | QF_A2;
        if ((q.flags & taken) || !op_word(q, b, &home, &w, f) || !(home == best[k])) continue;
        uint32_t i = uint32_t(w->i3());
        if (b == 2) {
          q.flags |= k ? QF_C2 : QF_C;
          q.target = i;
        } else if (b) {
          q.flags |= k ? QF_B2 : QF_B;
          q.ib = i;
        } else {
          q.flags |= k ? QF_A2 : QF_A;
          q.ia = i;
          if (q.code == Q_PATH) q.code = Q_PATH_AT;
          if (q.code == Q_NPATH) q.code = Q_NPATH_AT;
        }
        if (i + 1 > need[k]) need[k] = i + 1;
      }
  }
  for (QOp& q : prog)
    if (q.code == Q_MAPGET && (q.flags & (QF_A | QF_A2))) placed_map_path(q, *f);
  if (need[0]) {
    prog[0].ia = best[0].id;
    prog[0].fop = best[0].stack;
    prog[0].target = need[0];
  }
  if (need[1]) {
    prog[0].ib = best[1].id;
    if (best[1].stack) prog[0].flags |= QF_A2;
    prog[0].need2 = need[1];
  }
}

// The last expression of a body of several statements, when a word or a
// constant: its program, kept in its exit_quick (no other reader of that
// looks at a body's last expression), for its call run as a program's
// step (see leaf_body, statement_program).
[[gnu::noinline]] void last_word_program(Form& f, std::vector<QOp>& all) {
  int32_t x = -1;
  for (uint32_t p = f.head; p < f.len;) {
    x = f.expr_at[p - f.head];
    if (x < 0) return;
    const Node& n = f.nodes[uint32_t(x)];
    if (n.end == NO_END || n.end <= p) return;
    p = n.end;
  }
  if (x < 0) return;
  Node& n = f.nodes[uint32_t(x)];
  if ((n.kind != K_WORD && n.kind != K_CONST) || !(n.flags & F_QUIET) || n.quick || n.exit_quick) return;
  std::vector<QOp> one;
  QuickEmitter e{f, one};
  e.emit(Q_BASE);
  if (!e.cond(n, 0) || one.size() >= QUICK_MAX) return;
  e.emit(Q_END);
  use_base(one);
  uint32_t base = uint32_t(all.size());
  all.insert(all.end(), one.begin(), one.end());
  n.exit_quick = base + 1;
}

// The program of a body whose one expression is a statement calling a
// helper (see leaf_nested), or none.
std::vector<QOp> leaf_statement_program(Form& f) {
  std::vector<QOp> prog;
  if (f.single < 0) return prog;
  const Node& n = f.nodes[uint32_t(f.single)];
  if ((n.flags & F_PURE) || (n.kind != K_CALL && n.kind != K_PATH_CALL && n.kind != K_EXPR)) return prog;
  QuickEmitter e{f, prog};
  e.emit(Q_BASE);
  if (!e.leaf(n, 0) || prog.size() >= QUICK_MAX) {
    prog.clear();
    return prog;
  }
  e.emit(Q_END);
  use_base(prog);
  return prog;
}

}  // namespace

namespace detail {

// The programs of a form's top-level frameless shapes: those the runs at
void make_quick(Form& f) {
  static std::vector<QOp> all;
  static std::vector<QOp> one;
  f.quick_made = true;
  // (First: finding the helper's form may lay out its own programs here.)
  std::vector<QOp> nest = leaf_statement_program(f);
  all.clear();
  for (uint32_t i = 0; i < f.nodes.n; i++) {
    Node& n = f.nodes[i];
    if (!(n.flags & F_PURE)) continue;
    if (n.kind != K_CALL && n.kind != K_PATH_CALL && n.kind != K_SET_WORD && n.kind != K_SET_PATH && n.kind != K_EXPR)
      continue;
    one.clear();
    QuickEmitter e{f, one};
    e.emit(Q_BASE);
    bool ok = n.kind == K_CALL ? e.call(n, 0, true) : n.kind == K_PATH_CALL ? e.path_choice(n, 0, true) : e.expr(n, 0);
    if (!ok || one.size() >= QUICK_MAX) continue;
    e.emit(Q_END);
    use_base(one);
    fuse_stores(one);
    fuse_gets(one);
    fuse_in_updates(one);
    fuse_calls(one);
    fuse_call_stores(one);
    uint32_t base = uint32_t(all.size());
    all.insert(all.end(), one.begin(), one.end());
    n.quick = base + 1;
  }
  // A body's one expression that calls a helper as a statement: the
  // call's program, which the call of this body runs (see leaf_nested).
  if (!nest.empty()) {
    uint32_t base = uint32_t(all.size());
    all.insert(all.end(), nest.begin(), nest.end());
    f.nodes[uint32_t(f.single)].exit_quick = base + 1;
  }
  // A body's statements before its last expression: their programs in
  // which `return value` ends the body (see run_stepped).
  if (f.single < 0) {
    for (uint32_t p = f.head; p < f.len;) {
      int32_t x = f.expr_at[p - f.head];
      if (x < 0) break;
      Node& n = f.nodes[uint32_t(x)];
      if (n.end == NO_END || n.end >= f.len) break;
      p = n.end;
      if (!(n.flags & F_PURE) || (n.kind != K_CALL && n.kind != K_EXPR && n.kind != K_SET_WORD)) continue;
      one.clear();
      QuickEmitter e{f, one};
      e.returns = true;
      e.emit(Q_BASE);
      bool ok = n.kind == K_CALL ? e.call(n, 0, false) : e.expr(n, 0);
      if (!ok || one.size() >= QUICK_MAX) continue;
      e.emit(Q_END);
      use_base(one);
      fuse_stores(one);
      fuse_gets(one);
      fuse_in_updates(one);
      fuse_calls(one);
      fuse_call_stores(one);
      uint32_t base = uint32_t(all.size());
      all.insert(all.end(), one.begin(), one.end());
      n.exit_quick = base + 1;
    }
    last_word_program(f, all);
  }
  mark_stepped(f);
  if (all.empty()) return;
  f.quick = static_cast<QOp*>(::operator new(all.size() * sizeof(QOp)));
  std::memcpy(static_cast<void*>(f.quick), all.data(), all.size() * sizeof(QOp));
  f.quick_len = uint32_t(all.size());
  // Counted towards the next collection as the form's own bytes are; the
  // collection itself waits for the next allocation.
  g_mem.allocated_since_gc += f.quick_len * sizeof(QOp);
}

}  // namespace detail

namespace {

// --- a loop body's passes in one program ---------------------------------------------
//
// A counting loop whose body's expressions have programs runs its passes
// in one program: the expressions' steps one after the other, then a step
// that ends the pass (Q_PASS: its value to the loop's result cell, the
// counter up and into repeat's word, back to the first step). continue
// and break there end the pass and the loop. Nothing a pass does calls
// out, allocates or moves a series, so the program runs pass after pass
// without looking again at what the loop native, the block's run or the
// first step (Q_BASE) found. A check that fails ends the run at the
// expression it belongs to, the expressions before it done: the general
// way takes the pass up from there, as a body's run does after its
// frameless prefix. An expression without a program hands the rest of
// each pass to the general way (Q_REST).

// The last program laid out met a helper's call with no form.
bool g_laid_unformed = false;
// The program being laid out is a function's body's (see run_body_pass),
// whose one pass makes each step's checks once where they are as cheaply
// as before it.
bool g_laying_body = false;
// The checks of a pass program that no pass can make fail, moved before
// the passes (after Q_BASE): a literal block unchanged, the word after an
// expression no operator (no store makes one), and the callee or operator
// a word holds when no store of the program is into that word (the loop's
// own word is stored before these checks run), a word/word path's cells
// (no step stores into a path). A check that fails there
// leaves the pass to the general way before anything of it ran. Jumps and
// marks follow their steps. Answers the index of a pass's first step.
uint32_t hoist_checks(const Form& f, std::vector<QOp>& prog, std::vector<PassMark>& marks) {
  // A store through a path or by set may be into any context's word, but
  // never of an operator or a function nor over one (see replaces_check):
  // a callee or operator found here stays. A called body's stores are
  // bound the same way: its run (see leaf_call) declines them too.
  // A store through a path, a called body's among them, may be into a
  // block's element: a body of pick is checked where it is used then.
  bool into_blocks =
      std::any_of(prog.begin(), prog.end(), [](const QOp& q) { return q.code == Q_SETPATH || q.code == Q_LEAF; });
  // Only a store through a path of steps, or a called body's, may be into
  // a block that is a path's cells seen as a block (as block! p).
  bool into_paths = std::any_of(prog.begin(), prog.end(), [](const QOp& q) {
    return (q.code == Q_SETPATH && q.a->nrefs) || q.code == Q_LEAF;
  });
  // A map's look-up before step i.
  auto looked = [&](size_t i) {
    for (size_t j = 1; j < i; j++) {
      const QOp& q = prog[j];
      if (q.code == Q_MAPGET || q.code == Q_PUT ||
          (q.code == Q_ON2 && (q.a->direct == D_FIND || q.a->direct == D_SELECT)))
        return true;
    }
    return false;
  };
  auto stored = [&](const Cell& w) {
    for (const QOp& q : prog)
      if ((q.code == Q_STORE || q.code == Q_STORE_HELD) && q.a->cell.w1 == w.w1 && q.a->cell.w3 == w.w3) return true;
    return false;
  };
  std::vector<QOp> before{prog[0]};
  std::vector<uint8_t> drop(prog.size(), 0);
  // A statement the general way runs at every run of its step (a call
  // out, not made in place) runs the program's start again after it. With
  // two or more such steps (a pass may run several, or a chooser's blocks
  // each hold one), each step's checks stay where the step is, so that a
  // pass makes those of the steps it runs once, and the start is the
  // places found alone; with one, the start's checks once a pass cost no
  // more.
  // A function's body runs one pass, and a pass runs a step at its top
  // each time: their checks are made once a pass either way, so one such
  // step is enough to keep them where they are.
  const bool restarts = std::count_if(prog.begin(), prog.end(), [](const QOp& q) {
    return (q.code == Q_OUT && !q.fop) || q.code == Q_GENERAL;
  }) > (g_laying_body || std::any_of(prog.begin(), prog.end(), [](const QOp& q) {
    return q.code == Q_OUT && !q.fop && !q.b;
  }) ? 0 : 1);
  for (size_t i = 1; i < prog.size() && !restarts; i++) {
    QOp& q = prog[i];
    switch (q.code) {
      case Q_UNCHANGED:
      case Q_TAIL:
        before.push_back(q);
        drop[i] = 1;
        break;
      case Q_CALLEE:
        if (!stored(q.a->cell)) {
          before.push_back(q);
          drop[i] = 1;
        }
        break;
      case Q_PATH_CALLEE:
        // (No step of a pass changes a path's cells.)
        if (!stored(f.path_cells[q.a->path])) {
          before.push_back(q);
          drop[i] = 1;
        }
        break;
      case Q_PATH_KERNEL:
        // (shift/left b 4: its path and callee checked as Q_PATH_CALLEE
        // checks them, its kernel then computed at once.)
        if (!stored(f.path_cells[q.a->path])) {
          before.push_back(QOp{Q_PATH_CALLEE, 1, 0, 0, 0, 0, 0, q.a, nullptr});
          q.flags |= QF_HELD;
        }
        break;
      case Q_ON:
      case Q_DIRECT_ON:
        // A body of pick: its block, and the action its word holds.
        if (q.a->direct == D_PICK_BODY && !into_blocks && !stored(q.a->body_word)) {
          before.push_back(QOp{Q_BODY_HOLDS, 0, 0, 0, 0, 0, 0, q.a, nullptr});
          q.flags |= QF_HELD;
        }
        break;
      case Q_INLINED:
        // After its call's check, made there too; no step of a pass
        // changes a block.
        if (!stored(q.a->kind == K_PATH_CALL ? f.path_cells[q.a->path] : q.a->cell) && !into_blocks) {
          before.push_back(q);
          drop[i] = 1;
        }
        break;
      case Q_LEAF:
        // (A function's path call has its Q_PATH_CALLEE.)
        if (q.a->kind != K_PATH_CALL || !(q.a->flags & F_METHOD)) break;
        [[fallthrough]];
      case Q_PATH:
      case Q_NPATH:
      case Q_SETPATH:
        // A word/word path (a path of steps, or through a map, checks its
        // own way at each use).
        if (q.a->path_len == 2 && f.path_cells[q.a->path + 1].is(TYPE_WORD)) {
          before.push_back(QOp{Q_PATH_HOLDS, 0, 0, 0, 0, 0, 0, q.a, nullptr});
          q.flags |= QF_HELD;
        }
        break;
      case Q_MAPGET:
        // A path of one selector by an integer (b/1, a block's element
        // read at once), or through a map after a look-up of the run
        // whose pair it may find in the memo (either find m k [m/:k ...]):
        // its cells checked here (a paren's block is checked at each use),
        // its head and selector then read where use_base places them (see
        // Q_MAPGET_AT).
        if (!q.a->nrefs && !into_paths && (f.path_cells[q.a->path + 1].is(TYPE_INTEGER) || looked(i))) {
          before.push_back(QOp{Q_PATH_HOLDS, 1, 0, 0, 0, 0, 0, q.a, nullptr});
          q.flags |= QF_HELD;
        }
        break;
      case Q_OPCONST:
      case Q_OPWORD:
      case Q_OPPOP:
      case Q_NWOPK:
      case Q_WOPK:
      case Q_WOPW:
        if (!stored(q.a->cell)) {
          before.push_back(QOp{Q_CALLEE, 0, 0, 0, 0, 0, 0, q.a, nullptr});
          q.flags |= QF_OP_KNOWN;
        }
        break;
      default:
        break;
    }
  }
  // A called body's stores keep the callees and operators checked here
  // (see leaf_store_taken).
  if (std::any_of(before.begin(), before.end(), [](const QOp& q) { return q.code == Q_CALLEE || q.code == Q_PATH_CALLEE; }))
    for (QOp& q : prog)
      if (q.code == Q_LEAF) q.fop = 1;
  // A program that calls out between its runs makes these checks again
  // at each run, and goes on where the last run left it.
  if (std::any_of(prog.begin(), prog.end(),
                  [](const QOp& q) {
                    return q.code == Q_GENERAL || q.code == Q_PUT_KEY || q.code == Q_OUT || q.code == Q_CONTAINED ||
                           q.code == Q_CALL_ARGS || (q.code == Q_EDIT && q.fop) ||
                           (q.code == Q_GUARD && q.fop != 1);
                  }))
    before.push_back(QOp{Q_RESUME, 0, 0, 0, 0, 0, 0, nullptr, nullptr});
  // at[i]: the new index of step i, or of the first kept step after it.
  std::vector<uint32_t> at(prog.size() + 1);
  uint32_t k = uint32_t(before.size());
  for (size_t i = 1; i < prog.size(); i++) {
    at[i] = k;
    if (!drop[i]) k++;
  }
  at[prog.size()] = k;
  std::vector<QOp> out = before;
  for (size_t i = 1; i < prog.size(); i++) {
    if (drop[i]) continue;
    QOp q = prog[i];
    switch (q.code) {
      case Q_EITHER:
      case Q_WHEN:
      case Q_IFNOT:
      case Q_JUMP:
      case Q_SHORT:
      case Q_RANGE:
      case Q_RANGE_K:
        q.target = at[q.target];
        break;
      case Q_PASS:
      case Q_CONTINUE:
        q.target = uint32_t(before.size());
        break;
      default:
        break;
    }
    out.push_back(q);
  }
  for (PassMark& m : marks) m.step = at[m.step];
  prog.swap(out);
  return uint32_t(before.size());
}

// Whether the statement k of a while's body (expressions top, from head
// to len) is run between two runs of its pass program: a call, followed
// by the block's end or a store, which no operator can continue (the
// general way's run of it stops at its end).
bool general_statement(const QuickEmitter& e, const int32_t* top, uint32_t head, uint32_t len, const Node& k) {
  if (!e.general || k.kind != K_CALL) return false;
  if (k.end >= len) return true;
  int32_t next = top[k.end - head];
  return next >= 0 && e.f.nodes[uint32_t(next)].kind == K_SET_WORD;
}

// The statements of a block whose expressions are top (from head to len),
// laid out one after the other, each after its mark; true when the general
// way or a signal ends every pass there.
bool lay_statements(QuickEmitter& e, const int32_t* top, uint32_t head, uint32_t len, bool in_cond) {
  std::vector<QOp>& prog = e.out;
  std::vector<PassMark>& marks = *e.marks;
  for (uint32_t p = head; p < len;) {
    int32_t x = top[p - head];
    uint32_t start = uint32_t(prog.size());
    marks.push_back(PassMark{start, p, QuickEmitter::NO_PARENT, 0, nullptr, nullptr, in_cond});
    uint32_t mine = uint32_t(marks.size() - 1);
    if (x < 0) {
      e.emit(Q_REST);
      return true;
    }
    const Node& k = e.f.nodes[uint32_t(x)];
    QCode exit;
    if (const Node* c = e.exits ? exit_call(k, &exit) : nullptr) {
      e.emit(Q_CALLEE, c);
      e.emit(exit, nullptr, nullptr, 0, 1);
      return true;
    }
    e.mark = mine;
    // A put of a made key: a step of its own, which allocates (see
    // Q_PUT_KEY); in a while's pass, the loop's to run where it declines.
    if (!in_cond && k.kind == K_CALL && k.made_key && k.direct != D_SELECT && e.room()) {
      e.emit(Q_PUT_KEY, &k, nullptr, general_statement(e, top, head, len, k) ? 1 : 0, k.end);
      p = k.end;
      continue;
    }
    const bool unformed_before = e.unformed;
    bool ok = !(!in_cond && out_shape(k) && out_rather(k)) && e.statement(k, 0) && prog.size() < QUICK_MAX;
    // Text edits the program declines to write (a text to grow, a block)
    // are the general way's, run as a statement it cannot lay out would be.
    if (ok && prog[start].code == Q_EDIT && !in_cond) {
      // (Also where the value is a call or a chain over calls, `append s
      // pick t 1 + shift b 2`, which the edit would compute again or
      // decline at every pass: the call's step declines to the Q_OUT's
      // way, which runs any statement.)
      if ((out_shape(k) || (edit_computed(k) && k.end != NO_END)) && !contained_statement_shape(k) &&
          computed_call_of(e.f, k)) {
        // Where the edit declines, the call on the arguments the program
        // computes rather than the Q_OUT's.
        std::vector<QOp> edit(prog.begin() + start, prog.end());
        prog.resize(start);
        marks.resize(mine + 1);
        e.nums = 0;
        if (e.call_args(k, len, true)) {
          // (Not where the edit would decline at every pass; before the
          // call of its last argument, where it has one; nor where the
          // call's step appends the values it has in place.)
          auto nested = std::find_if(prog.begin() + start, prog.end(), [](const QOp& q) { return q.code == Q_ARG_CALL; });
          if (!edit_declines(k) && (nested != prog.end() || !(prog.back().flags & QF_APPEND_FIRST)))
            (nested != prog.end() ? *nested : prog.back()).flags |= QF_EDIT_FIRST;
          p = k.end;
          continue;
        }
        prog.resize(start);
        marks.resize(mine + 1);
        e.nums = 0;
        prog.insert(prog.end(), edit.begin(), edit.end());
      }
      if (out_shape(k)) {
        prog[start].fop = 2;
        prog[start].ia = len;
        if (contained_statement_shape(k)) prog[start].flags |= QF_CONTAINED;
      } else if (general_statement(e, top, head, len, k)) {
        prog[start].fop = 1;
      } else if (edit_declines(k) && k.end != NO_END && e.unformed == unformed_before) {
        // An edit of a helper's value (append out f x), which the step
        // would decline at every pass and leave the rest of the pass to
        // the general way: the general way's in place, as any statement
        // the program cannot lay out.
        prog.resize(start);
        e.emit(Q_OUT, &k, nullptr, out_fop(k), k.end);
        prog.back().ia = len;
        if (out_statement_shape(k)) prog.back().flags |= QF_ONE_CALL;
      }
    }
    if (!ok) {
      prog.resize(start);
      marks.resize(mine + 1);
      e.nums = 0;
      // A contained action's call on arguments the program computes (see
      // Q_CALL_ARGS).
      const uint8_t fop = out_fop(k);
      const bool made = fop == 1 || (fop == 3 && append_value_taken(k));
      if (!in_cond && !(out_shape(k) && (made || contained_statement_shape(k))) && e.call_args(k, len, true)) {
        p = k.end;
        continue;
      }
      prog.resize(start);
      marks.resize(mine + 1);
      e.nums = 0;
      // A call the general way makes, in place (see Q_OUT), and so any
      // other statement the program cannot lay out (`if f x [...]`, a
      // choice on a helper's value), as in a chosen block: the pass goes
      // on at the next step. (A helper's call met with no form leaves the
      // pass to the general way, so that the program is laid out again
      // once it has one.)
      if (!in_cond && (out_shape(k) || (k.end != NO_END && e.unformed == unformed_before)) && e.room()) {
        e.emit(Q_OUT, &k, nullptr, out_fop(k), k.end);
        prog.back().ia = len;
        if (out_statement_shape(k)) prog.back().flags |= QF_ONE_CALL;
        if (contained_statement_shape(k)) {
          if (!prog.back().fop)
            prog.back().code = Q_CONTAINED;
          else
            prog.back().flags |= QF_CONTAINED;
        }
        p = k.end;
        continue;
      }
      if (!in_cond && general_statement(e, top, head, len, k)) {
        e.emit(Q_GENERAL, nullptr, nullptr, 0, k.end);
        p = k.end;
        continue;
      }
      e.emit(Q_REST);
      return true;
    }
    p = k.end;
  }
  return false;
}

// Lays out the pass program of the block whose expressions are top (from
// head to len), after while's condition block when cond is given, into
// f's pass programs: its number plus 1, or NO_PASS when its first
// expression has no program.
uint32_t make_pass(Form& f, const int32_t* top, uint32_t head, uint32_t len, const Sub* cond = nullptr,
                   const QOp* test = nullptr, bool general = true, const Form* tf = nullptr) {
  static std::vector<QOp> prog;
  static std::vector<PassMark> marks;
  prog.clear();
  marks.clear();
  g_laid_unformed = false;
  if (!f.passes) f.passes = new PassPrograms;
  QuickEmitter e{f, prog};
  e.marks = &marks;
  e.locals = &f.passes->locals;
  e.general = general && (cond || test);
  e.body_len = len;
  e.emit(Q_BASE);
  // continue and break in while's condition are errors the general way
  // raises.
  bool ended = false;
  if (cond) {
    ended = lay_statements(e, &f.sub_top[cond->top], cond->head, cond->len, true);
    if (!ended) e.emit(Q_TEST);
  } else if (test) {
    // Another form's steps, each reading its node alone (a step that
    // fails there, before the first mark, leaves the pass to the general
    // way with nothing of it run). Its jumps keep their indexes: both
    // programs start with Q_BASE.
    for (const QOp* q = test + 1; q->code != Q_END; q++) {
      switch (q->code) {
        case Q_CALLEE: case Q_CONST: case Q_WORD: case Q_TAIL: case Q_NCONST: case Q_NWORD: case Q_OPCONST:
        case Q_OPWORD: case Q_OPPOP: case Q_NVALUE: case Q_NRELOAD: case Q_NPUSH: case Q_JUMP: case Q_NONE: case Q_UNSET:
        case Q_SHORT: case Q_CONDS_END: case Q_NWOPK: case Q_WOPK: case Q_WOPW: case Q_KERNEL_K:
        case Q_WORD_ON:
          break;
        case Q_ON:
          // (Its typeset's bits go into the step below.)
          if (q->a->direct == D_NOT || q->a->direct == D_TYPE_Q || series_one(q->a->direct) ||
              q->a->direct == D_SIGN_Q || q->a->direct == D_ABSOLUTE)
            break;
          return NO_PASS;
        case Q_ON2:
          // A series moved by a constant offset (skip t 1).
          if (series_offset(q->a->direct) && q->b) break;
          return NO_PASS;
        default:
          return NO_PASS;
      }
      QOp c = *q;
      // Only the places the body's program found are dropped.
      c.flags &= uint8_t(~(QF_A | QF_B | QF_A2 | QF_B2));
      // A word's read, then the call's step after it; the call computed
      // with its typeset's bits in the step: the typesets are tf's.
      if (c.code == Q_WORD_ON) c.code = Q_WORD;
      if (c.code == Q_ON || c.code == Q_ON2) {
        // (Q_ON2's offset is the step's constant, fop: its node is tf's.)
        uint64_t types = types_word(tf->typesets[c.a->typesets]);
        c.fop = c.code == Q_ON2 ? 1 : c.fop;
        c.code = c.code == Q_ON2 ? Q_ON2_K : Q_ON_K;
        c.flags = 0;
        c.ia = uint32_t(types >> 32);
        c.ib = uint32_t(types);
      }
      if (c.code == Q_WOPW) c.flags &= uint8_t(~(QF_C | QF_C2 | QF_THEN_TEST));
      if (c.code == Q_WOPK) c.flags &= uint8_t(~QF_THEN_TEST);
      prog.push_back(c);
      if (prog.size() >= QUICK_MAX) return NO_PASS;
    }
    e.emit(Q_TEST);
  }
  e.exits = true;
  // (After another form's condition, the body's first step.)
  size_t first = test ? prog.size() : 1;
  if (!ended) ended = lay_statements(e, top, head, len, false);
  g_laid_unformed = e.unformed;
  // A statement left to the general way between two runs gains only
  // where it is the one statement the program cannot take: each such
  // stop costs the program's start again.
  if (e.general) {
    size_t stops = 0;
    for (const QOp& q : prog) stops += q.code == Q_GENERAL || q.code == Q_REST;
    if (stops > 1) return make_pass(f, top, head, len, cond, test, false, tf);
  }
  // Only a body whose first expression runs here gains from the program.
  if (marks.empty() || prog[first].code == Q_REST) return NO_PASS;
  if (!ended) e.emit(Q_PASS, nullptr, nullptr, 0, 1);
  use_base(prog, hoist_checks(f, prog, marks), &f);
  fuse_stores(prog);
  fuse_gets(prog);
  fuse_in_updates(prog);
  fuse_select_updates(f, prog);
  fuse_calls(prog);
  fuse_call_stores(prog);
  fuse_picks(f, prog);
  for (size_t i = 0; i + 1 < prog.size(); i++)
    if ((prog[i].code == Q_WOPK || prog[i].code == Q_WOPW) && prog[i + 1].code == Q_TEST)
      prog[i].flags |= QF_THEN_TEST;
  fuse_counters(prog);
  fuse_ranges(f, prog);
  fuse_branches(prog);
  fuse_arith(prog);
  for (size_t i = 0; i + 6 < prog.size(); i++)
    if (prog[i].code == Q_ADD_HOLD && prog[i].fop && prog[i + 6].code == Q_PASS && !cond && !test &&
        (prog[i].flags & QF_B) && (prog[i + 3].flags & QF_B))
      prog[i].flags |= QF_THEN_PASS;
  // A while's pass (its condition's steps first) ends with no other
  // loop's step, and its counter's store may end it too.
  if (cond || test)
    for (size_t i = 0; i < prog.size(); i++) {
      if (prog[i].code == Q_CONTINUE) prog[i].fop = 1;
      if (prog[i].code != Q_PASS) continue;
      prog[i].code = Q_WHILE_PASS;
      if (i < 2 || prog[i - 2].code != Q_ADD_SET || prog[i - 1].code != Q_STORE) continue;
      QOp& add = prog[i - 2];
      add.code = Q_ADD_PASS;
      const QOp& test = prog[prog[i].target];
      if (test.code == Q_COMPARE_TEST && test.ib == add.ib && (test.flags & QF_B) == (add.flags & QF_B) &&
          (test.flags & QF_B2) == (add.flags & QF_B2) && (add.flags & (QF_B | QF_B2))) {
        add.flags |= QF_SUM_TESTED;
        // (The operator checked before the passes, a is not read again.)
        if ((add.flags & QF_B) && (test.flags & QF_C) && !add.fop && (add.flags & QF_OP_KNOWN)) {
          add.flags |= QF_RIGHT_IN_BASE;
          add.ia = test.target;
          // The next pass begins with a pick by the word stored here.
          size_t first = prog[i].target + 2;
          if (first + 4 < prog.size() && prog[first].code == Q_CALL_SET && prog[first].fop == 1 &&
              (prog[first + 2].flags & QF_A) && prog[first + 2].ia == add.ib)
            add.code = Q_ADD_PASS_PICK;
        }
      }
    }
  // A jump to the pass's end (the end of a chosen block) is that end.
  for (QOp& q : prog)
    if (q.code == Q_JUMP && (prog[q.target].code == Q_PASS || prog[q.target].code == Q_WHILE_PASS))
      q = prog[q.target];
  // A pass that begins with a pick (see Q_PASS_PICK).
  for (QOp& q : prog)
    if (q.code == Q_PASS && (prog[q.target].code == Q_PICK_SET || prog[q.target].code == Q_PICK_NEXT))
      q.code = Q_PASS_PICK;
  if (!f.passes) f.passes = new PassPrograms;
  PassPrograms& pp = *f.passes;
  uint32_t ops = uint32_t(pp.ops.size());
  // Jumps are by step index from the program's start; they stay so.
  pp.ops.insert(pp.ops.end(), prog.begin(), prog.end());
  pp.progs.push_back(PassProgram{ops, uint32_t(pp.marks.size()), uint32_t(marks.size()), cond != nullptr});
  pp.progs.back().early = e.unformed && !test;
  pp.progs.back().guards = std::any_of(prog.begin(), prog.end(), [](const QOp& q) { return q.code == Q_GUARD; });
  // Holders by their index among all the form's marks.
  for (PassMark& m : marks)
    if (m.parent != QuickEmitter::NO_PARENT) m.parent += uint32_t(pp.marks.size());
  pp.marks.insert(pp.marks.end(), marks.begin(), marks.end());
  g_mem.allocated_since_gc += prog.size() * sizeof(QOp);
  return uint32_t(pp.progs.size());
}

// The loop's word's cell, and the other words' of foreach's block, found
// again where buffers moved; false where one is no longer there.
[[gnu::noinline]] bool slots_again(PassState& st) {
  if (!(st.slot = counter_slot(*st.word))) return false;
  if (PassWords* pw = st.words) {
    pw->slots[0] = st.slot;
    for (uint32_t k = 1; k < pw->count; k++)
      if (!(pw->slots[k] = counter_slot(pw->words[k]))) return false;
  }
  return true;
}

// foreach's step over its series for a words block (foreach_next_block,
// or a map's foreach_step): true where the words took the next elements
// and the pass goes on; false with how the passes end: QE_DONE at the tail
// (a map's words none then, as its step leaves them), QE_STOP where a
// check made once reads a word that took an operator (the pass then runs
// the general way), QE_RAN (its status OK) where the words block changed,
// the loop then taking the next elements itself.
[[gnu::noinline]] bool words_step(PassState& st, QuickEnd* end) {
  const PassWords& pw = *st.words;
  if (series_stamp(pw.block) != pw.stamp) [[unlikely]] {
    st.ran = Status::OK;
    *end = QE_RAN;
    return false;
  }
  Cell* it = pw.series;
  const uint32_t n = pw.count;
  Cell v[PASS_WORDS];
  if (pw.map) {
    const bool any = map::foreach_values(it, n, v);
    for (uint32_t k = 0; k < n; k++) {
      context::note_store(pw.words[k].w1);
      *pw.slots[k] = v[k];
    }
    if (!any) {
      *end = QE_DONE;
      return false;
    }
  } else {
    Buffer* b = node_buffer(it->node());
    const uint32_t i = it->index() < 0 ? 0 : uint32_t(it->index());
    const uint32_t len = b->length();
    if (i >= len) {
      *end = QE_DONE;
      return false;
    }
    for (uint32_t k = 0; k < n; k++) {
      const uint32_t at = i + k;
      Cell e = none_cell();
      if (at < len) {
        if (st.kind == ElemKind::CELLS) e = b->cells()[at];
        else if (st.kind == ElemKind::CHARS)
          e = char_cell(get_char(b->head_ptr() + (size_t(at) << b->unit_shift()), b->unit()));
        else e = integer_cell(b->head_ptr()[at]);
      }
      context::note_store(pw.words[k].w1);
      *pw.slots[k] = e;
    }
    it->w1 = i + n;
  }
  // The pass then runs the general way, which looks at the words again.
  if (st.watch_op)
    for (uint32_t k = 0; k < n; k++)
      if (pw.slots[k]->is(TYPE_OP)) {
        *end = QE_STOP;
        return false;
      }
  return true;
}

// The store of repeat's counter into its word, found once for a run of
// passes: the word's value cell when the loop's store is that store alone
// (a context without change handling, or one whose change flag is then
// set, as assign_word sets it); null when it must go the general way.
// Each store tells the context (PassState::slot_ctx).
Cell* counter_slot(const Cell& word) {
  Cell w = word;
  w.set_type(TYPE_WORD);
  const Cell* slot = word_slot(w);
  if (!slot) return nullptr;
  NodeId ctx = w.w1;
  if (context::kind(ctx) != context::KIND_OBJECT || context::is_stack(ctx)) [[likely]] {
    context::note_store(ctx);
    return const_cast<Cell*>(slot);
  }
  return quiet_object_store(ctx, w.w3) ? word_slot_for_store(w) : nullptr;
}

// The checks made once before the passes that read the loop's word, which
// the loop stores into at every pass: Q_CALLEE when one looks for a callee
// or an operator there (or for the action a body of pick names, or for a
// path call's callee in its head), Q_TAIL when one looks only that no operator is
// there, Q_END when none reads it.
QCode checks_loop_word(const Form& f, const PassPrograms& pp, const PassProgram& prog, const Cell& word) {
  const QOp* q = &pp.ops[prog.ops];
  uint32_t first = pp.marks[prog.marks].step;
  uint32_t sym = symbol::resolve(word.w2);
  QCode found = Q_END;
  for (uint32_t i = 1; i < first; i++) {
    if (q[i].code != Q_CALLEE && q[i].code != Q_TAIL && q[i].code != Q_BODY_HOLDS && q[i].code != Q_PATH_CALLEE)
      continue;
    const Cell& w = q[i].code == Q_TAIL          ? q[i].a->expect
                    : q[i].code == Q_BODY_HOLDS  ? q[i].a->body_word
                    : q[i].code == Q_PATH_CALLEE ? f.path_cells[q[i].a->path]
                                                 : q[i].a->cell;
    if ((w.w1 == word.w1 && w.w3 == word.w3) || symbol::resolve(w.w2) == sym) {
      if (q[i].code != Q_TAIL) return Q_CALLEE;
      found = Q_TAIL;
    }
  }
  return found;
}

// foreach's words from its words block (words long) over series for a run
// of passes into pw, each word's cell found as counter_slot finds it; false
// where one goes the general way (a word no cell holds, one a check made
// once reads for a callee, a block whose stamp changes tell nothing).
[[gnu::noinline]] bool pass_words(const Form& f, const PassPrograms& pp, PassProgram& prog,
                                  const Cell& block, uint32_t words, Cell* series, PassWords* pw, PassState* st) {
  pw->count = words;
  pw->map = series->is(TYPE_MAP);
  pw->block = block.node();
  pw->stamp = series_stamp(pw->block);
  if (pw->stamp == STAMP_WORN || words > PASS_WORDS) return false;
  const int64_t at = block.index() < 0 ? 0 : block.index();
  if (at + words > int64_t(node_buffer(pw->block)->length())) return false;
  // The checks' answer for these words, as the last call found it while
  // the block is unchanged (see PassProgram::seen_words).
  const bool seen = prog.seen_block && prog.seen_words == pw->block && prog.seen_words_stamp == pw->stamp &&
                    prog.seen_words_at == uint32_t(at);
  QCode all = seen ? prog.seen_words_read : Q_END;
  if (all == Q_CALLEE) return false;
  const uint64_t moves = g_buffer_moves;
  for (uint32_t k = 0; k < words; k++) {
    const Cell w = node_buffer(pw->block)->cells()[at + k];
    if (!is_word_form(w.type())) return false;
    if (!seen) {
      QCode read = checks_loop_word(f, pp, prog, w);
      if (read != Q_END && all != Q_CALLEE) all = read;
    }
    pw->words[k] = w;
    if (!(pw->slots[k] = counter_slot(w))) return false;
  }
  if (!seen) {
    prog.seen_block = true;
    prog.seen_words = pw->block;
    prog.seen_words_stamp = pw->stamp;
    prog.seen_words_at = uint32_t(at);
    prog.seen_words_read = all;
    if (all == Q_CALLEE) return false;
  }
  const bool watch = all == Q_TAIL;
  if (moves != g_buffer_moves) return false;
  // (No series in st: a pass ends in the words' step, see Q_PASS.)
  pw->series = series;
  st->series = nullptr;
  st->words = pw;
  st->watch_op = watch;
  st->slot = pw->slots[0];
  st->word = &pw->words[0];
  st->slot_ctx = pw->words[0].w1;
  st->kind = elem_kind(series->type());
  return true;
}

// The statement of Q_GENERAL at step at of f's pass program slot, for the
// general way to run alone, at the body's own level (see Passes::stop).
void left_general(const Form& f, uint32_t slot, uint32_t at, Passes& p) {
  const PassPrograms& pp = *f.passes;
  const PassProgram& prog = pp.progs[slot - 1];
  const PassMark* marks = &pp.marks[prog.marks];
  uint32_t i = 0;
  while (i + 1 < prog.nmarks && marks[i + 1].step <= at) i++;
  p.pos = marks[i].pos;
  p.mark = 0;
  p.in_cond = false;
  p.stop = pp.ops[prog.ops + at].target;
  p.resume = at + 1;
  p.resume_form = &f;
  p.resume_slot = slot;
}

// The pass a statement run the general way left (see Passes::stop) goes on
// the general way after it, from after.
inline PassEnd left_to_general(Passes& p, uint32_t after) {
  p.resume = 0;
  p.pos = after;
  p.mark = 0;
  p.in_cond = false;
  return PassEnd::REST;
}

// A pass the general way takes up at the mark `at` of pp, inside blocks
// of calls: the conditions they were chosen by.
PassEnd inside_level(const PassPrograms& pp, Passes& p, const PassState& st, uint32_t at) {
  const PassMark* m = &pp.marks[at];
  for (uint32_t d = 0; d < m->depth; d++) p.conds[d] = st.conds[d];
  while (m->depth > 0) m = &pp.marks[m->parent];
  p.pos = m->pos;
  p.in_cond = m->in_cond;
  p.mark = at + 1;
  return PassEnd::REST;
}

// A pass a statement run the general way ended (see Q_OUT), with its
// status: the loop goes on as after a rest of the pass.
inline PassEnd ran_whole(Passes& p, Status s) {
  p.status = s;
  p.walked = true;
  p.resume = 0;
  return PassEnd::RAN;
}

}  // namespace

namespace detail {

uint32_t test_pass(Form& f, const Form& tf, const QOp* test) {
  if (f.test_prog == test && f.test_released == g_forms_released) return f.test_pass == NO_PASS ? 0 : f.test_pass;
  // Each making adds to the form's programs: a body whose condition keeps
  // changing goes on with the condition's program run on its own.
  if (f.test_builds >= 4) return 0;
  f.test_builds++;
  f.test_pass = make_pass(f, f.expr_at.data(), f.head, f.len, nullptr, test, true, &tf);
  f.test_prog = test;
  f.test_released = g_forms_released;
  return f.test_pass == NO_PASS ? 0 : f.test_pass;
}

// A helper called in a block no pass had chosen yet when the body's pass
// program was laid out had no form then (a body compiles on its second
// call), and the program left its call to the general way: where the
// passes leave such a program, the second time the body's program is laid
// out again, a few times at most, into the same slot (the marks the
// general way goes on from stay where they were).
constexpr uint8_t LAY_OUT_AGAIN = 3;
[[gnu::noinline]] void lay_out_again(Form& f, uint32_t& slot, const int32_t* top, uint32_t head, uint32_t len,
                                     const Sub* cond) {
  PassProgram& was = f.passes->progs[slot - 1];
  if (++was.left < 2) return;
  was.early = false;
  const uint8_t again = uint8_t(was.again + 1);
  if (again > LAY_OUT_AGAIN) return;
  uint32_t made = make_pass(f, top, head, len, cond);
  if (made == NO_PASS) return;
  f.passes->progs[made - 1].again = again;
  slot = made;
}

// The program of a body that has none yet, or NO_PASS, or, where a
// helper's call without a form kept it from being laid out, the slot that
// asks again at the next pass (see NO_PASS_YET).
[[gnu::noinline]] uint32_t first_pass(Form& f, uint32_t slot, const int32_t* top, uint32_t head, uint32_t len,
                                      const Sub* cond) {
  if (slot == NO_PASS) return NO_PASS;
  const uint32_t tries = slot ? NO_PASS - slot : PASS_TRIES;
  uint32_t made = make_pass(f, top, head, len, cond);
  if (made != NO_PASS || !g_laid_unformed) return made;
  return NO_PASS - (tries - 1);
}

PassEnd pass_ready(Form& f) {
  if (!f.pass || f.pass >= NO_PASS_YET) [[unlikely]] {
    f.pass = first_pass(f, f.pass, f.expr_at.data(), f.head, f.len, nullptr);
    if (f.pass >= NO_PASS_YET) return f.pass == NO_PASS ? PassEnd::NEVER : PassEnd::BEFORE;
  }
  return f.passes->progs[f.pass - 1].with_cond ? PassEnd::NEVER : PassEnd::PASSED;
}

[[gnu::always_inline]] inline PassEnd pass_end(Form& f, uint32_t& slot, const int32_t* top, uint32_t head,
                                               uint32_t len, Passes& p, const Sub* cond, const PassState& st,
                                               QuickEnd e, uint32_t after);

// A run of the program prog that failed (QE_FAIL) at a step of a guard's
// block (between its two Q_GUARDs), in a statement at the body's top: the
// guard's call made the general way, in the native's frames, so that an
// error the block raises is caught there (guard_in_pass); the program is
// then to run again, its start first, and go on at the guard's end with
// that value (where the start fails, the general way takes the statement
// up again from its start: the block's steps store at most one value that
// they do not read, so a second run of it changes nothing seen). False
// where the step is another's, or the pass ended in the call (*e QE_RAN).
[[gnu::noinline]] may_gc bool guard_failed(Form& f, const PassProgram& prog, PassState& st, QuickEnd* e) {
  const PassPrograms& pp = *f.passes;
  const QOp* ops = &pp.ops[prog.ops];
  if (!st.body || st.resume) return false;
  // The guard's first step before the failed one, with no guard's end
  // between (guards' blocks hold no guard).
  uint32_t begin = st.at;
  while (begin > 0 && ops[begin].code != Q_GUARD) begin--;
  if (ops[begin].code != Q_GUARD || ops[begin].fop == 1 || (begin == st.at && ops[begin].fop == 2)) return false;
  uint32_t end = st.at;
  while (ops[end].code != Q_GUARD || ops[end].fop != 1) end++;
  // The statement at the body's top holding it.
  const PassMark* marks = &pp.marks[prog.marks];
  uint32_t i = 0;
  if (!prog.nmarks || marks[0].step > begin) return false;
  while (i + 1 < prog.nmarks && marks[i + 1].step <= begin) i++;
  if (marks[i].depth != 0 || marks[i].in_cond) return false;
  uint64_t moves = g_buffer_moves;
  Cell r;
  Status s = Status::OK;
  GuardEnd g = guard_in_pass(f, *ops[begin].a, *st.body, ops[begin].ia, &r, &s);
  if (g == GUARD_RAN) {
    st.ran = s;
    *e = QE_RAN;
    return false;
  }
  st.resume = end + 1;
  st.resume_after = marks[i].pos;
  st.resume_mark = 0;
  if (g == GUARD_AGAIN || (moves != g_buffer_moves && st.slot && !slots_again(st))) return false;
  st.guard_value = r;
  st.guarded = true;
  return true;
}

// Passes of the body whose expressions are top, from p.counter on (foreach:
// its element taken), through its pass program (slot: where its number is
// kept).
PassEnd run_pass_program(Form& f, uint32_t& slot, const int32_t* top, uint32_t head, uint32_t len, Passes& p,
                         const Sub* cond, const WhileTest* test) {
  if (!slot || slot >= NO_PASS_YET) [[unlikely]] {
    slot = first_pass(f, slot, top, head, len, cond);
    if (slot >= NO_PASS_YET) return slot == NO_PASS ? PassEnd::NEVER : PassEnd::BEFORE;
  }
  if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
    return PassEnd::BEFORE;
  const PassPrograms& pp = *f.passes;
  PassProgram& prog = f.passes->progs[slot - 1];
  if (prog.with_cond != (cond != nullptr)) return PassEnd::NEVER;
  PassState st{nullptr, p.counter, p.last, p.result, 0, p.series, ElemKind::NONE};
  st.body = p.body;
  if (cond) {
    st.cond_node = cond->cell.node();
    st.cond_stamp = cond->stamp;
  } else if (test) {
    st.cond_node = test->f->node;
    st.cond_stamp = test->f->stamp;
  } else {
    st.cond_node = p.cond_node;
    st.cond_stamp = p.cond_stamp;
  }
  st.until = p.until;
  st.test = test;
  st.early = prog.early;
  // A pass left between two runs (see Passes::stop) goes on only in the
  // program that left it; p.stop: where the general way goes on instead.
  uint32_t after = p.stop;
  p.stop = 0;
  if (p.resume) {
    if (p.resume_form != &f || p.resume_slot != slot) return left_to_general(p, after);
    st.resume = p.resume;
  }
  p.resume = 0;
  PassWords words;
  if (p.words) {
    if (!pass_words(f, pp, prog, *p.word, p.words, p.series, &words, &st)) return PassEnd::NEVER;
  } else if (p.word) {
    // A counter or a char is never an operator; an element of a block
    // may be one (see Q_PASS).
    const Cell& w = *p.word;
    if (!prog.seen || prog.seen_w1 != w.w1 || prog.seen_w2 != w.w2 || prog.seen_w3 != w.w3) [[unlikely]] {
      prog.seen_read = checks_loop_word(f, pp, prog, w);
      prog.seen_w1 = w.w1;
      prog.seen_w2 = w.w2;
      prog.seen_w3 = w.w3;
      prog.seen = true;
    }
    QCode read = prog.seen_read;
    if (read == Q_CALLEE) return PassEnd::NEVER;
    st.watch_op = read == Q_TAIL;
    st.slot = counter_slot(*p.word);
    if (!st.slot) return PassEnd::NEVER;
    st.word = p.word;
    st.slot_ctx = p.word->w1;
    if (p.series) st.kind = elem_kind(p.series->type());
    else if (p.kept) st.kept = p.kept;
    else *st.slot = integer_cell(int32_t(p.counter));
  }
  st.counts = !st.until && !st.series && !st.kept && !st.test && !st.words;
  Cell v;
  QuickEnd e = run_quick_t<true>(f, &pp.ops[prog.ops], &v, nullptr, &st);
  while (e == QE_FAIL && pp.progs[slot - 1].guards && guard_failed(f, pp.progs[slot - 1], st, &e)) [[unlikely]] {
    e = run_quick_t<true>(f, &pp.ops[pp.progs[slot - 1].ops], &v, nullptr, &st);
  }
  while (e == QE_GENERAL && p.rest) {
    // The statement the general way runs, in the loop's place, then the
    // program goes on after it while the forms it reads hold.
    left_general(f, slot, st.at, p);
    uint64_t released = g_forms_released;
    Cell* top = g_stack.top;
    p.status = p.rest(p.rest_ctx, *p.body, p);
    if (p.status != Status::OK || p.walked) p.resume = 0;
    // Forms released meanwhile may be this one: a form made later at its
    // place is never taken for it, and the general way goes on after the
    // statement. A trace it turned on sees the rest of the pass the
    // walker's way.
    if (released != g_forms_released) p.resume_form = nullptr;
    if (p.status != Status::OK || p.walked || released != g_forms_released || trace::g_trace.on) return PassEnd::RAN;
    // The block's result cell the rest left: nothing of the pass reads it.
    g_stack.top = top;
    st.resume = p.resume;
    st.resume_after = 0;
    st.resume_mark = 0;
    after = p.stop;
    p.resume = 0;
    p.stop = 0;
    // (The statement may have added programs to the form.)
    e = run_quick_t<true>(f, &pp.ops[pp.progs[slot - 1].ops], &v, nullptr, &st);
  }
  p.counter = st.counter;
  return pass_end(f, slot, top, head, len, p, cond, st, e, after);
}

// The loop a run of its first passes from its call left as e (or a check
// before them, st null: e QE_STOP where foreach's first pass, its element
// taken, runs the general way, else the program is never to run its
// passes): the Passes run_pass_program leaves,
// made here, for the native to take the loop up from.
[[gnu::noinline]] may_gc Status loop_left(Form& f, const Sub& s, const Cell* word, int64_t last, const Cell* body,
                                          const LoopCall& call, const PassState* st, QuickEnd e) {
  // A signal other than break and continue (return, exit, throw) or an
  // error from a statement the general way ran leaves the loop as the
  // native's run of that pass would: nothing of the loop's is left to do.
  if (e == QE_RAN && st->ran != Status::OK && st->ran != Status::BREAK && st->ran != Status::CONTINUE) {
    program_ran(s.pass_fails, false);
    return st->ran;
  }
  // A break (its step, or a statement the general way ran that broke,
  // break/return's value in the loop's result cell) ends the loop here as
  // after its last pass: the stacks above its frame restored as after a
  // signal, repeat's value the pass's number, while's value unset, and
  // forall's word where the break left it.
  if (e == QE_BREAK || (e == QE_RAN && st->ran == Status::BREAK)) {
    program_ran(s.pass_fails, false);
    if (e == QE_RAN) call.lf->caught();
    if (call.native == NAT_REPEAT) call.base[nat::repeat::VALUE] = integer_cell(int32_t(st->counter));
    call.lf->end();
    if (call.native == NAT_WHILE) call.base[RESULT] = unset_cell();
    return Status::OK;
  }
  Passes p{word, st ? st->counter : 1, last, &call.lf->result(), call.it};
  p.body = body;
  p.words = call.words;
  if (call.others) [[unlikely]] {
    if (call.native == NAT_FORALL) {
      p.series = nullptr;
      p.kept = call.it;
    }
    p.until = call.until;
    if (call.cond) {
      p.cond = &call.base[nat::while_::COND];
      p.rest = call.runner->rest;
      p.rest_ctx = call.runner->ctx;
    }
  }
  PassEnd end = e == QE_STOP ? PassEnd::BEFORE : PassEnd::NEVER;
  if (st) end = pass_end(f, s.pass, &f.sub_top[s.top], s.head, s.len, p, call.cond, *st, e, 0);
  program_ran(s.pass_fails, end == PassEnd::BEFORE);
  return loop_taken_up(call.native, call.base, *call.lf, call.it, *call.runner, end, p);
}

bool run_words_program(Form& f, const Sub& s, const Cell* word, int64_t last,
                                                const Cell* body, const LoopCall& call, Status* out) {
  PassProgram& prog = f.passes->progs[s.pass - 1];
  PassState st{nullptr, 1, last, &call.lf->result(), 0, call.it, ElemKind::NONE};
  st.body = body;
  st.early = prog.early;
  PassWords words;
  if (!pass_words(f, *f.passes, prog, *word, call.words, call.it, &words, &st)) [[unlikely]] {
    if (!foreach_next_block(*word, call.words, call.it)) return true;
    *out = loop_left(f, s, word, last, body, call, nullptr, QE_DONE);
    return false;
  }
  QuickEnd e;
  if (!words_step(st, &e)) {
    if (e == QE_DONE) return true;
    *out = loop_left(f, s, word, last, body, call, nullptr, QE_STOP);
    return false;
  }
  Cell v;
  e = run_quick_t<true>(f, &f.passes->ops[prog.ops], &v, nullptr, &st);
  if (e == QE_DONE) [[likely]] {
    program_ran(s.pass_fails, false);
    return true;
  }
  *out = loop_left(f, s, word, last, body, call, &st, e);
  return false;
}

// run_pass_program's way for a loop of one word or none, without a
// test or a pass left, its state made at once. Others: while, until or
// forall, else repeat, loop or foreach, whose entry has nothing of theirs.
template <bool Others>
bool run_loop_program(Form& f, const Sub& s, const Cell* word, int64_t* counter, int64_t last, const Cell* body,
                      const LoopCall& call, Status* out) {
  PassProgram& prog = f.passes->progs[s.pass - 1];
  const bool forall = Others && call.native == NAT_FORALL;
  PassState st{nullptr, *counter, last, &call.lf->result(), 0, forall ? nullptr : call.it, ElemKind::NONE};
  st.body = body;
  st.early = prog.early;
  if constexpr (Others) {
    if (const Sub* cond = call.cond) {
      st.cond_node = cond->cell.node();
      st.cond_stamp = cond->stamp;
    }
    st.until = call.until;
  }
  if (word) {
    if (!prog.seen || prog.seen_w1 != word->w1 || prog.seen_w2 != word->w2 || prog.seen_w3 != word->w3)
        [[unlikely]] {
      prog.seen_read = checks_loop_word(f, *f.passes, prog, *word);
      prog.seen_w1 = word->w1;
      prog.seen_w2 = word->w2;
      prog.seen_w3 = word->w3;
      prog.seen = true;
    }
    st.slot = prog.seen_read == Q_CALLEE ? nullptr : counter_slot(*word);
    if (!st.slot) [[unlikely]] {
      // foreach's element taken as the native takes it, for its pass.
      if (call.it && !forall && !foreach_next(*word, call.it)) return true;
      *out = loop_left(f, s, word, last, body, call, nullptr, QE_DONE);
      return false;
    }
    st.watch_op = prog.seen_read == Q_TAIL;
    st.word = word;
    st.slot_ctx = word->w1;
    if (forall) {
      // forall's word stays where it is: its step moves it on.
      st.kept = call.it;
    } else if (Cell* it = call.it) {
      // foreach's first element, taken as its step (Q_PASS) takes the
      // others: nothing calls out before the first pass.
      st.kind = elem_kind(it->type());
      Buffer* b = node_buffer(it->node());
      uint32_t i = it->index() < 0 ? 0 : uint32_t(it->index());
      if (i >= b->length()) return true;
      if (st.kind == ElemKind::CHARS)
        *st.slot = char_cell(get_char(b->head_ptr() + (size_t(i) << b->unit_shift()), b->unit()));
      else if (st.kind == ElemKind::CELLS)
        *st.slot = b->cells()[i];
      else
        *st.slot = integer_cell(b->head_ptr()[i]);
      it->w1 = i + 1;
      // The pass then runs the general way, which looks at the word again.
      if (st.watch_op && st.slot->is(TYPE_OP)) [[unlikely]] {
        *out = loop_left(f, s, word, last, body, call, nullptr, QE_STOP);
        return false;
      }
    } else {
      *st.slot = integer_cell(int32_t(*counter));
    }
  }
  st.counts = !call.it && !(Others && call.until);
  Cell v;
  QuickEnd e = run_quick_t<true>(f, &f.passes->ops[prog.ops], &v, nullptr, &st);
  while (e == QE_FAIL && f.passes->progs[s.pass - 1].guards && guard_failed(f, f.passes->progs[s.pass - 1], st, &e))
      [[unlikely]] {
    e = run_quick_t<true>(f, &f.passes->ops[f.passes->progs[s.pass - 1].ops], &v, nullptr, &st);
  }
  if (e == QE_DONE) [[likely]] {
    *counter = st.counter;
    program_ran(s.pass_fails, false);
    return true;
  }
  if (e == QE_BREAK) {
    // break's step: the loop ends as after its last pass (see loop_left),
    // forall's word where the break left it.
    *counter = st.counter;
    program_ran(s.pass_fails, false);
    if (!forall) return true;
    call.lf->end();
    *out = Status::OK;
    return false;
  }
  *out = loop_left(f, s, word, last, body, call, &st, e);
  return false;
}

may_gc Status nested_taken_up(Form& f, const Sub& s, PassState& st, QuickEnd e, const LoopCall& call) {
  // The state the passes ran with, its cells now the frames' (the first
  // element or the count already in the word's cell).
  Cell* base = call.base;
  st.result = &call.lf->result();
  st.series = call.it;
  st.word = &base[nat::repeat::WORD];
  st.body = &base[nat::repeat::BODY];
  return loop_left(f, s, st.word, st.last, st.body, call, &st, e);
}

template bool run_loop_program<false>(Form& f, const Sub& s, const Cell* word, int64_t* counter, int64_t last,
                                      const Cell* body, const LoopCall& call, Status* out);
template bool run_loop_program<true>(Form& f, const Sub& s, const Cell* word, int64_t* counter, int64_t last,
                                     const Cell* body, const LoopCall& call, Status* out);

// A function's body whose pass program a run of it left before its end
// (see run_body_pass): the general way takes it up where the pass was left,
// or, where nothing of it ran, false for run_whole.
[[gnu::noinline]] may_gc bool body_pass_left(Form& f, const Cell& body, Cell* result, const PassState& st,
                                             QuickEnd e, Status* status) {
  Passes p{nullptr, st.counter, 1, result};
  p.body = &body;
  PassEnd end = pass_end(f, f.pass, f.expr_at.data(), f.head, f.len, p, nullptr, st, e, 0);
  program_ran(f.pass_fails, end == PassEnd::BEFORE);
  // A pass ended by a Ctrl+C met after it, counted, ran whole: the next
  // block's run takes the Ctrl+C.
  if (end == PassEnd::BEFORE && p.counter > 1) end = PassEnd::END;
  switch (end) {
    case PassEnd::END: *status = Status::OK; return true;
    case PassEnd::RAN: *status = p.status; return true;
    case PassEnd::REST: {
      // (Its result cell this one.)
      g_stack.top = result;
      *status = run_body_rest(body, p, false);
      return true;
    }
    default: return false;
  }
}

// Whether every step of the pass program slot goes on in place: no
// statement the general way runs out at every run (a Q_OUT not made in
// place), none left to it (Q_GENERAL, Q_REST).
[[gnu::noinline]] uint8_t steps_in_place(const PassPrograms& pp, uint32_t slot) {
  const size_t end = slot < pp.progs.size() ? pp.progs[slot].ops : pp.ops.size();
  for (size_t i = pp.progs[slot - 1].ops; i < end; i++) {
    const QOp& q = pp.ops[i];
    if (q.code == Q_GENERAL || q.code == Q_REST) return 2;
  }
  return 1;
}

may_gc bool run_body_pass(Form& f, const Cell& body, Cell* result, Status* status) {
  if (!f.pass || f.pass >= NO_PASS_YET) [[unlikely]] {
    g_laying_body = true;
    f.pass = first_pass(f, f.pass, f.expr_at.data(), f.head, f.len, nullptr);
    g_laying_body = false;
    if (f.pass >= NO_PASS_YET) return false;
  }
  if (platform::g_interrupt_pending.load(std::memory_order_relaxed)) [[unlikely]]
    return false;
  PassProgram& prog = f.passes->progs[f.pass - 1];
  if (!prog.in_place) [[unlikely]]
    prog.in_place = steps_in_place(*f.passes, f.pass);
  if (prog.in_place != 1 || prog.with_cond) return false;
  PassState st{nullptr, 1, 1, result, 0, nullptr, ElemKind::NONE};
  st.body = &body;
  st.early = prog.early;
  st.counts = true;
  Cell v;
  QuickEnd e = run_quick_t<true>(f, &f.passes->ops[prog.ops], &v, nullptr, &st);
  if (e == QE_DONE) [[likely]] {
    program_ran(f.pass_fails, false);
    *status = Status::OK;
    return true;
  }
  return body_pass_left(f, body, result, st, e, status);
}

// What a run of the program that ended as e leaves the loop: the end
// run_passes answers, p's position and levels for the general way to take
// the pass up at (after: where it goes on after a pass left, or 0).
[[gnu::always_inline]] inline PassEnd pass_end(Form& f, uint32_t& slot, const int32_t* top, uint32_t head,
                                               uint32_t len, Passes& p, const Sub* cond, const PassState& st,
                                               QuickEnd e, uint32_t after) {
  const PassPrograms& pp = *f.passes;
  const PassProgram& ran = pp.progs[slot - 1];
  switch (e) {
    case QE_DONE: return PassEnd::END;
    case QE_BREAK: return PassEnd::BREAK;
    case QE_PASSED: return PassEnd::PASSED;
    case QE_GENERAL:
      left_general(f, slot, st.at, p);
      return PassEnd::REST;
    case QE_RAN: return ran_whole(p, st.ran);
    case QE_FAIL:
    case QE_REST: {
      // Before the pass left went on; after its last statement, the pass
      // ran whole.
      const uint32_t first_mark = ran.marks, nmarks = ran.nmarks;
      if (st.resume) {
        // (A method's body formed since: see out_end_early. The marks the
        // general way goes on from stay where they were.)
        if (st.early && ran.early) [[unlikely]]
          lay_out_again(f, slot, top, head, len, cond);
        if (st.resume_mark) [[unlikely]]
          return inside_level(pp, p, st, first_mark + st.resume_mark - 1);
        uint32_t at = st.resume_after ? st.resume_after : after;
        return at >= len ? ran_whole(p, Status::OK) : left_to_general(p, at);
      }
      // (Past this, ran and the program's steps may have moved.)
      if (ran.early) [[unlikely]]
        lay_out_again(f, slot, top, head, len, cond);
      // At the expression the step belongs to; before the first, nothing
      // of the pass ran.
      const PassMark* marks = &pp.marks[first_mark];
      if (st.at < marks[0].step) return PassEnd::BEFORE;
      uint32_t i = 0;
      while (i + 1 < nmarks && marks[i + 1].step <= st.at) i++;
      const PassMark* m = &marks[i];
      if (m->depth == 0) {
        p.pos = m->pos;
        p.mark = 0;
        p.in_cond = m->in_cond;
        // At the first statement nothing of the pass ran.
        return m->pos == marks[0].pos && m->in_cond == marks[0].in_cond ? PassEnd::BEFORE : PassEnd::REST;
      }
      return inside_level(pp, p, st, first_mark + i);
    }
    default: return PassEnd::BEFORE;
  }
}

}  // namespace detail

}  // namespace vel::interp
