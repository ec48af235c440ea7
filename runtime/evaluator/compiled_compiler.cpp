// Compiled forms of blocks: the compiler, which makes a block's form from
// its cells and the current values of its words, and the table of forms
// (made, kept by block, freed when their block dies or changes).
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "action_frames.h"
#include "collector.h"
#include "datatypes/core_words.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "evaluator/apply.h"
#include "evaluator/args_cache.h"
#include "evaluator/arith.h"
#include "evaluator/compiled.h"
#include "evaluator/compiled_form.h"
#include "evaluator/library_bodies.h"
#include "families.h"
#include "memory.h"
#include "native_frames.h"
#include "roots.h"
#include "routine_frames.h"

namespace vel::interp {

using namespace detail;

namespace {

// A block compiled this many times (it keeps changing) stays with the walker.
constexpr uint32_t MAX_GENERATIONS = 8;

// Literal blocks compiled in place inside each other, at most.
constexpr uint32_t MAX_SUB_DEPTH = 8;

// A form's arrays while the compiler adds to them (the same names as in
// Form), and the compiler's scratch space. One draft is reused from
// compile to compile, so its vectors keep their capacity.
struct Draft {
  std::vector<Cell> snapshot;
  std::vector<Node> nodes;
  std::vector<uint32_t> kids;
  std::vector<int32_t> expr_at;
  std::vector<Cell> typesets;
  std::vector<PathRef> refs;
  std::vector<Cell> path_cells;
  std::vector<Cell> held;
  std::vector<Sub> subs;
  std::vector<Cell> sub_cells;
  std::vector<int32_t> sub_top;
  std::vector<uint32_t> choices;
  // Scratch: a literal block's cells and expressions, one pair per depth
  // of blocks compiled in place (sub at depth d uses level d + 1, and
  // finishes before the next sub at depth d starts); a path's elements.
  std::vector<Cell> sub_snap[MAX_SUB_DEPTH + 1];
  std::vector<int32_t> sub_tops[MAX_SUB_DEPTH + 1];
  std::vector<Cell> path_elems;

  void clear() {
    snapshot.clear();
    nodes.clear();
    kids.clear();
    expr_at.clear();
    typesets.clear();
    refs.clear();
    path_cells.clear();
    held.clear();
    subs.clear();
    sub_cells.clear();
    sub_top.clear();
    choices.clear();
  }
};

// The node numbers of an expression's children while it is compiled: on
// the machine stack up to a handful, as nearly all are.
class IdList {
 public:
  IdList() = default;
  IdList(std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) push_back(id);
  }
  IdList(const IdList&) = delete;
  IdList& operator=(const IdList&) = delete;
  void push_back(uint32_t id) {
    if (n_ < INLINE) inline_[n_] = id;
    else {
      if (n_ == INLINE) more_.assign(inline_, inline_ + INLINE);
      more_.push_back(id);
    }
    n_++;
  }
  size_t size() const { return n_; }
  const uint32_t* begin() const { return n_ <= INLINE ? inline_ : more_.data(); }
  const uint32_t* end() const { return begin() + n_; }
  uint32_t operator[](size_t i) const { return begin()[i]; }

 private:
  static constexpr uint32_t INLINE = 8;
  uint32_t inline_[INLINE];
  uint32_t n_ = 0;
  std::vector<uint32_t> more_;
};

}  // namespace

namespace detail {

std::vector<Form*> g_forms{nullptr};  // by id; id 0 is none
uint64_t g_forms_released = 1;
std::vector<uint32_t> g_free_ids;
// VEL_COMPILE=eager compiles every block on its first evaluation, so that a
// test run takes the compiled path everywhere; VEL_COMPILE=walker compiles
// none, so that the differential test has the walker's answers to compare.
bool g_eager = false;
bool g_walker_only = false;
// The start's own code runs once a start: while it runs (start_code_begin
// to the first block it was not given), no block is marked or compiled.
bool g_start_code = false;
bool g_start_loaded = false;
uint32_t g_start_blocks_left = 0;
// VEL_COMPILE=verify (with eager, VEL_COMPILE=eager,verify) keeps each
// form's cells and stops the process when a block's cells differ from them
// under an unchanged stamp: a writer that forgot to bump it.
bool g_verify = false;

void verify_unchanged(NodeId node, uint32_t head, uint32_t len, const Cell* snap) {
  Buffer* b = node_buffer(node);
  uint32_t now_len = b->used() >> 4;
  if (now_len != len) {
    std::fprintf(stderr, "compiled forms: block %u changed length under an unchanged stamp: %u, was %u\n", unsigned(node),
                 unsigned(now_len), unsigned(len));
    std::abort();
  }
  const Cell* now = b->cells() + head;
  for (uint32_t i = 0; i < len - head; i++)
    if (std::memcmp(now + i, snap + i, sizeof(Cell)) != 0) {
      std::fprintf(stderr, "compiled forms: block %u changed under an unchanged stamp at %u: %08x %08x %08x %08x, was %08x %08x %08x %08x\n",
                   unsigned(node), unsigned(i), now[i].header, now[i].w1, now[i].w2, now[i].w3, snap[i].header, snap[i].w1,
                   snap[i].w2, snap[i].w3);
      std::abort();
    }
}

void verify_sub(const Form& f, const Sub& s) {
  verify_unchanged(s.cell.node(), s.head, s.len, f.sub_cells.data() + s.cells);
}

void verify_form(const Form& f) { verify_unchanged(f.node, f.head, f.len, f.snapshot.data()); }

// The forms running now, innermost last: g_running[0, g_forms_top). A run
// takes its entry back on the way out; stack_restore drops the entries of
// the runs an error unwound, so no cleanup waits in the runner's frames.
std::vector<Form*> g_running;

bool is_running(const Form* f) {
  for (uint32_t i = 0; i < g_forms_top && i < g_running.size(); i++)
    if (g_running[i] == f) return true;
  return stepped_running(f);
}

}  // namespace detail

namespace {

// ---------------------------------------------------------------------------
// The compiler: one pass over the snapshot, asking the words' current
// values what each expression is.

struct Compiler {
  Draft& f;
  const Cell* cells;  // the snapshot, indexed by block position - head
  uint32_t head, len;
  uint32_t depth;     // of literal blocks compiled in place
  uint32_t nesting = 0;  // of expressions inside expressions
  // Words met without a value (the walker's to read): a loop body that
  // holds them was compiled before its loop set its words.
  uint32_t unset_words = 0;
  // Words met holding none: a function's locals, most, before its body
  // sets them.
  uint32_t none_words = 0;

  static constexpr uint32_t MAX_DEPTH = MAX_SUB_DEPTH;
  // Deeper expressions are left to the walker, whose stacks bound them.
  static constexpr uint32_t MAX_NESTING = 1000;

  // The expressions of a block from head to len, by position; the end
  // reached.
  may_gc uint32_t expressions(std::vector<int32_t>& top) {
    uint32_t p = head;
    while (p < len) {
      uint32_t e = expr(p, false);
      top[p - head] = int32_t(e);
      p = end_of(e);
      if (p == NO_END) break;
    }
    return p;
  }

  // A literal block compiled in place: its index in Form::subs, or -1.
  // blk is a copy: a cell of f.nodes would move as compiling adds nodes.
  // empty: an empty block is taken too (a branch's, whose run gives
  // unset as eval_block's does: see run_sub_here and branch_block).
  may_gc int32_t sub(Cell blk, bool empty = false) {
    if (depth >= MAX_DEPTH) return -1;
    NodeId bn = blk.node();
    uint32_t blen = node_buffer(bn)->used() >> 4;
    uint32_t bhead = blk.index() < 0 ? 0 : uint32_t(blk.index());
    if (bhead > blen || (bhead == blen && !empty)) return -1;
    uint32_t stamp = series_stamp(bn);
    if (stamp == STAMP_WORN) return -1;
    node_buffer(bn)->flags |= BUF_CODE;
    if (bhead == blen) {
      f.subs.push_back(Sub{blk, bhead, blen, uint32_t(f.sub_cells.size()), uint32_t(f.sub_top.size()), -1, stamp});
      f.subs.back().library = node_buffer(bn)->flags & BUF_LIBRARY;
      return int32_t(f.subs.size() - 1);
    }
    std::vector<Cell>& snap = f.sub_snap[depth + 1];
    std::vector<int32_t>& top = f.sub_tops[depth + 1];
    snap.assign(node_buffer(bn)->cells() + bhead, node_buffer(bn)->cells() + blen);
    top.assign(blen - bhead, -1);
    Compiler c{f, snap.data(), bhead, blen, depth + 1};
    c.expressions(top);
    unset_words += c.unset_words;
    none_words += c.none_words;
    Sub s{blk, bhead, blen, uint32_t(f.sub_cells.size()), uint32_t(f.sub_top.size()), -1, stamp};
    s.library = node_buffer(bn)->flags & BUF_LIBRARY;
    if (top[0] >= 0 && end_of(uint32_t(top[0])) == blen) s.single = top[0];
    if (g_verify) f.sub_cells.insert(f.sub_cells.end(), snap.begin(), snap.end());
    f.sub_top.insert(f.sub_top.end(), top.begin(), top.end());
    f.subs.push_back(s);
    return int32_t(f.subs.size() - 1);
  }

  const Cell& at(uint32_t pos) const { return cells[pos - head]; }

  uint32_t add(const Node& n, const IdList& kids) {
    Node m = n;
    m.kids = uint32_t(f.kids.size());
    m.count = uint16_t(kids.size());
    f.kids.insert(f.kids.end(), kids.begin(), kids.end());
    f.nodes.push_back(m);
    return uint32_t(f.nodes.size() - 1);
  }
  uint32_t leaf(Kind kind, uint32_t pos, const Cell& cell, uint32_t end) {
    Node n{};
    n.kind = kind;
    n.start = pos;
    n.end = end;
    n.cell = cell;
    if (kind == K_WORD || kind == K_GET_WORD) n.values = values_of(cell);
    return add(n, {});
  }

  // The values series of a word's context when it is not a stack context:
  // made with the context and never replaced, so a node can keep it.
  static NodeId values_of(const Cell& w) {
    if (!w.w1 || w.i3() < 0) return 0;
    const Cell& cc = node_buffer(w.w1)->cells()[0];
    return (cc.header & context::STACK_VALUES) ? 0 : cc.w2;
  }
  uint32_t walk(uint32_t pos, uint32_t end) { return leaf(K_WALK, pos, at(pos), end); }
  uint32_t end_of(uint32_t node) const { return f.nodes[node].end; }

  // An expression: a term, then the operators the walker would apply.
  may_gc uint32_t expr(uint32_t pos, bool no_infix) {
    if (nesting >= MAX_NESTING) return walk(pos, NO_END);
    nesting++;
    uint32_t e = expr_at_depth(pos, no_infix);
    nesting--;
    return e;
  }

  may_gc uint32_t expr_at_depth(uint32_t pos, bool no_infix) {
    uint32_t t = term(pos);
    if (no_infix) return t;
    if (end_of(t) == NO_END) {
      if (f.nodes[t].kind == K_WALK) f.nodes[t].flags |= F_INFIX;
      return t;
    }
    IdList kids{t};
    uint32_t p = end_of(t);
    while (p < len && at(p).is(TYPE_WORD)) {
      const Cell* v = word_slot(at(p));
      if (!v || !v->is(TYPE_OP)) break;
      TypeId src = func::op_source_type(*v);
      // An operator made from a function: the chain's first one only, its
      // two arguments evaluated as a call's (see infix_call_node); one
      // after it ends the chain, the walker applying it.
      const bool made = src == TYPE_FUNCTION && kids.size() == 1 && infix_function(*v);
      // A shift made from the library's routine: the kernel's operator,
      // its routine called where the kernel declines (see infix_call).
      const FastOp shift = src == TYPE_ROUTINE ? routine_fop(*v) : FOP_NONE;
      if ((src != TYPE_NATIVE && src != TYPE_ACTION && !made && shift == FOP_NONE) || p + 1 >= len) break;
      Cell op = *v;
      f.held.push_back(op);
      uint32_t r = expr(p + 1, true);
      Node n{};
      n.kind = K_OP;
      n.start = p;
      n.end = end_of(r);
      n.cell = at(p);
      n.values = values_of(n.cell);
      n.expect = op;
      n.arity = shift != FOP_NONE ? shift : fast_op(op);
      // The library's modulo (//): the kernel's operator while its body
      // holds (kernel_fop_holds, at each use), the function's call (its
      // node) wherever the kernel declines.
      if (made) {
        n.arity = kernel_body_holds(*func::more_cell(op, func::MORE_OP_SOURCE));
        n.refs = infix_call_node(t, r, p, op) + 1;
      }
      kids.push_back(add(n, {r}));
      p = end_of(r);
      if (p == NO_END) break;
    }
    bool word_follows = p != NO_END && p < len && at(p).is(TYPE_WORD);
    if (kids.size() == 1 && !word_follows) return t;
    if (kids.size() == 1 && f.nodes[t].kind == K_SET_WORD) {
      // The set-word looks at the word after it itself: its expression
      // already did, so only the store can have changed it.
      Node& sw = f.nodes[t];
      sw.flags |= F_TAIL_CHECK;
      sw.expect = at(p);
      sw.tail_values = values_of(sw.expect);
      return t;
    }
    Node n{};
    n.kind = K_EXPR;
    n.flags = word_follows ? F_TAIL_CHECK : 0;
    n.start = pos;
    n.end = p;
    if (word_follows) {
      // The word after the expression, looked up at run time.
      n.expect = at(p);
      n.values = values_of(n.expect);
    }
    // Operators between constants, words and parens of such operators
    // only: the runner may compute them without pushing (an op node's
    // operand is its child in f.kids).
    auto plain = [&](uint32_t k) {
      const Node& m = f.nodes[k];
      if (m.kind == K_CONST || m.kind == K_WORD) return true;
      // A paren holding one such chain.
      if (m.kind != K_PAREN || !m.refs || f.subs[m.refs - 1].single < 0) return false;
      const Node& e = f.nodes[uint32_t(f.subs[m.refs - 1].single)];
      return e.kind == K_EXPR && (e.flags & F_ARITH) && !(e.flags & F_TAIL_CHECK);
    };
    bool arith = kids.size() >= 2 && plain(t) && (!f.nodes[kids[1]].refs || kernel_infix(f.nodes[kids[1]]));
    bool parens = f.nodes[t].kind == K_PAREN;
    for (size_t j = 1; arith && j < kids.size(); j++) {
      uint32_t operand = f.kids[f.nodes[kids[j]].kids];
      arith = plain(operand);
      parens |= f.nodes[operand].kind == K_PAREN;
    }
    if (arith) n.flags |= parens ? F_ARITH | F_PARENS : F_ARITH;
    return add(n, kids);
  }

  // An operator whose function takes two arguments evaluated as values,
  // with no refinements: the walker calls it as the function, its left
  // operand the first argument (see eval_infix).
  may_gc static bool infix_function(const Cell& op) {
    Cell fn = *func::more_cell(op, func::MORE_OP_SOURCE);
    if (!fn.is(TYPE_FUNCTION) || (fn.header & func::FN_TRACE)) return false;
    uint32_t shape = args_cache(fn).w3;
    return (shape & SHAPE_SIMPLE) && !(shape & SHAPE_REFINEMENTS) && shape_arity(shape) == 2;
  }

  // Such an operator after the term t, its right operand r, as a call of
  // the function on the two: a node of its own, no expression's child,
  // which only a program reads, to lay out the function's body in place
  // (see QuickEmitter::leaf). Its callee is the operator, which its word
  // must still hold; the function is its source, whose body, context and
  // spec the operator shares. Anything else runs the walker's call.
  may_gc uint32_t infix_call_node(uint32_t t, uint32_t r, uint32_t pos, const Cell& op) {
    Node c{};
    c.kind = K_CALL;
    c.start = pos;
    c.cell = at(pos);
    Cell fn = *func::more_cell(op, func::MORE_OP_SOURCE);
    (void)callee(c, fn);
    c.expect = op;
    c.values = values_of(c.cell);
    c.end = end_of(r);
    return add(c, {t, r});
  }

  may_gc uint32_t term(uint32_t pos) {
    Cell c = at(pos);
    switch (c.type()) {
      case TYPE_WORD: {
        const Cell* slot = word_slot(c);
        if (!slot) {
          unset_words++;
          return walk(pos, NO_END);
        }
        Cell v = *slot;
        TypeId t = v.type();
        if (is_callable(t)) return call(pos, v);
        if (t == TYPE_UNSET) unset_words++;
        if (t == TYPE_NONE) none_words++;
        if (t == TYPE_UNSET || t == TYPE_OP) return walk(pos, NO_END);
        return leaf(K_WORD, pos, c, pos + 1);
      }
      case TYPE_GET_WORD: {
        // A get-word whose word holds a plain value reads as that word
        // does, and so joins frameless runs and pass programs; a value that
        // turns into a function, an operator or unset misses, and the
        // walker gets the word's value as the get-word asks.
        const Cell* slot = word_slot(c);
        TypeId t = slot ? slot->type() : TYPE_UNSET;
        if (slot && t != TYPE_UNSET && t != TYPE_OP && !is_callable(t)) {
          c.header = TYPE_WORD;
          return leaf(K_WORD, pos, c, pos + 1);
        }
        return leaf(K_GET_WORD, pos, c, pos + 1);
      }
      case TYPE_LIT_WORD:
        c.header = TYPE_WORD;
        return leaf(K_CONST, pos, c, pos + 1);
      case TYPE_LIT_PATH:
        c.header = TYPE_PATH;
        c.w3 = 0;
        return leaf(K_CONST, pos, c, pos + 1);
      case TYPE_PAREN: {
        c.set_type(TYPE_BLOCK);
        int32_t s = sub(c);
        uint32_t k = leaf(K_PAREN, pos, c, pos + 1);
        f.nodes[k].refs = uint32_t(s + 1);
        return k;
      }
      case TYPE_SET_WORD:
      case TYPE_SET_PATH: {
        if (pos + 1 >= len) return walk(pos, NO_END);
        uint32_t k = expr(pos + 1, false);
        Node n{};
        n.kind = c.is(TYPE_SET_WORD) ? K_SET_WORD : K_SET_PATH;
        n.start = pos;
        n.end = end_of(k);
        n.cell = c;
        if (n.kind == K_SET_WORD && c.w1 && c.i3() >= 0) {
          n.values = values_of(c);
          if (context::kind(c.w1) != context::KIND_OBJECT || context::is_stack(c.w1)) n.flags = F_STORE;
          else if (n.values) n.flags = F_STORE_OBJECT;
        }
        if (n.kind == K_SET_PATH) {
          // word/word: kept to store into an object's field directly;
          // word/word, word/:word, word/integer and word/(word) into a map's key.
          Buffer* pb = node_buffer(c.node());
          uint32_t first = c.index() < 0 ? 0 : uint32_t(c.index());
          uint32_t plen = pb->used() >> 4;
          const Cell* elems = pb->cells() + first;
          if (plen == first + 2 && elems[0].is(TYPE_WORD) && map_selector(elems[1], n)) {
            n.values = values_of(elems[0]);
            n.path = uint32_t(f.path_cells.size());
            n.path_len = 2;
            // A head that is no map now goes through the steps while it
            // holds none (an object's field is stored before them).
            if (!elems[1].is(TYPE_PAREN) && !map_head(elems[0])) n.nrefs = 1;
            map_path_cells(elems);
            if (n.nrefs) step_caches(n);
          } else if (plen > first && steps_shape(elems, plen - first)) {
            n.values = values_of(elems[0]);
            n.path = uint32_t(f.path_cells.size());
            n.path_len = plen - first;
            n.nrefs = n.path_len - 1;
            f.path_cells.insert(f.path_cells.end(), elems, elems + n.path_len);
            step_caches(n);
          }
        }
        return add(n, {k});
      }
      case TYPE_PATH:
        return path_call(pos);
      case TYPE_GET_PATH:
        return walk(pos, pos + 1);
      case TYPE_OP:
      case TYPE_NATIVE:
      case TYPE_ACTION:
      case TYPE_FUNCTION:
      case TYPE_ROUTINE:
        return walk(pos, NO_END);
      case TYPE_ISSUE:
        // #system before a block is refused by the walker.
        if (pos + 1 < len && at(pos + 1).is(TYPE_BLOCK)) return walk(pos, pos + 1);
        return leaf(K_CONST, pos, c, pos + 1);
      default:
        return leaf(K_CONST, pos, c, pos + 1);
    }
  }

  // The natives that on integers and floats neither fail, call out,
  // allocate nor change anything (see D_CALLED), their refinements unused.
  static bool called_native(uint32_t id, uint32_t arity) {
    switch (id) {
      case NAT_MIN:
      case NAT_MAX:
      case NAT_SHIFT:
      case NAT_ARCTANGENT2: return arity == 2;
      case NAT_SIGN_Q:
      case NAT_NAN_Q:
      case NAT_SQUARE_ROOT:
      case NAT_EXP:
      case NAT_LOG_2:
      case NAT_LOG_10:
      case NAT_LOG_E:
      case NAT_SINE:
      case NAT_COSINE:
      case NAT_TANGENT:
      case NAT_ARCSINE:
      case NAT_ARCCOSINE:
      case NAT_ARCTANGENT: return arity == 1;
      default: return false;
    }
  }

  // What the runner computes itself of a call of fn (an action made with
  // another spec keeps its id: its arity and refinements are checked).
  static uint8_t direct_of(const Cell& fn, uint32_t arity, uint16_t flags) {
    if (fn.is(TYPE_NATIVE)) {
      if (fn.w1 == NAT_NOT && arity == 1) return D_NOT;
      if (fn.w1 == NAT_IN && arity == 2) return D_IN;
      if (fn.w1 == NAT_GET && arity == 1) return D_GET;
      if (fn.w1 == NAT_SET && arity == 2) return D_SET;
      if ((fn.w1 == NAT_NEGATIVE_Q || fn.w1 == NAT_POSITIVE_Q || fn.w1 == NAT_ZERO_Q) && arity == 1 &&
          !(flags & F_REFINEMENTS))
        return D_SIGN_Q;
      return called_native(fn.w1, arity) ? D_CALLED : D_NONE;
    }
    if (!fn.is(TYPE_ACTION)) return D_NONE;
    // A call named by a word uses none of find's refinements.
    if (fn.w1 == ACT_FIND) return arity == 2 ? D_FIND : D_NONE;
    if (fn.w1 == ACT_SELECT) return arity == 2 ? D_SELECT : D_NONE;
    if (fn.w1 == ACT_PUT) return arity == 3 ? D_PUT : D_NONE;
    if (fn.w1 == ACT_REMOVE) return arity == 1 ? D_REMOVE : D_NONE;
    if (fn.w1 == ACT_TAKE) return arity == 1 ? D_TAKE : D_NONE;
    // round without /to (a call named by a word) on its frame, its other
    // refinements unused.
    if (fn.w1 == ACT_ROUND) return arity == 1 ? D_CALLED : D_NONE;
    if (flags & F_REFINEMENTS) return D_NONE;
    switch (fn.w1) {
      case ACT_POWER: return arity == 2 ? D_CALLED : D_NONE;
      case ACT_POKE: return arity == 3 ? D_POKE : D_NONE;
      case ACT_CLEAR: return arity == 1 ? D_CLEAR : D_NONE;
      case ACT_TAIL_Q: return arity == 1 ? D_TAIL_Q : D_NONE;
      case ACT_PICK: return arity == 2 ? D_PICK : D_NONE;
      case ACT_NEXT: return arity == 1 ? D_NEXT : D_NONE;
      case ACT_TAIL: return arity == 1 ? D_TAIL : D_NONE;
      case ACT_MAKE: return arity == 2 ? D_MAKE : D_NONE;
      case ACT_TO: return arity == 2 ? D_TO : D_NONE;
      case ACT_ABSOLUTE: return arity == 1 ? D_ABSOLUTE : D_NONE;
      case ACT_EVEN_Q:
      case ACT_ODD_Q: return arity == 1 ? D_SIGN_Q : D_NONE;
      case ACT_SKIP: return arity == 2 ? D_SKIP : D_NONE;
      case ACT_AT: return arity == 2 ? D_AT : D_NONE;
      case ACT_LENGTH_Q: return arity == 1 ? D_LENGTH_Q : D_NONE;
      case ACT_INDEX_Q: return arity == 1 ? D_INDEX_Q : D_NONE;
      case ACT_BACK: return arity == 1 ? D_BACK : D_NONE;
      case ACT_HEAD_Q: return arity == 1 ? D_HEAD_Q : D_NONE;
      case ACT_HEAD: return arity == 1 ? D_HEAD : D_NONE;
      default: return D_NONE;
    }
  }

  // A type predicate's call, computed in place (D_TYPE_Q). A typeset
  // predicate reads its word's value in the global context at each call,
  // as the routine does; a word the context lacks leaves the call alone.
  may_gc void type_predicate(Node& n, const Cell& fn) {
    func::TypeTest t = func::routine_type_test(fn);
    if (t.type >= 0) {
      n.type_test = uint32_t(t.type);
    } else if (t.typeset) {
      int32_t i = context::find_word(context::g_global, symbol::make(t.typeset));
      if (i < 0) return;
      n.type_test = TEST_TYPESET | uint32_t(i);
    } else {
      return;
    }
    n.direct = D_TYPE_Q;
  }

  // A function of one argument whose body is `pick arg k` (k an integer)
  // with the word naming the pick action: marked D_PICK_BODY, so that the
  // runner picks in place where nothing can fail (no frame of the
  // function or of pick would ever be seen). A traced function keeps its
  // calls.
  may_gc void picked_body(Node& n, const Cell& fn) {
    if (!fn.is(TYPE_FUNCTION) || (fn.header & func::FN_TRACE) || n.arity != 1 || n.locals != 0 ||
        (n.flags & F_REFINEMENTS))
      return;
    const Cell body = *func::more_cell(fn, func::MORE_BODY);
    if (!body.is(TYPE_BLOCK) || body.index() != 0) return;
    Buffer* b = node_buffer(body.node());
    if ((b->used() >> 4) != 3) return;
    const Cell word = b->cells()[0], arg = b->cells()[1], at = b->cells()[2];
    if (!word.is(TYPE_WORD) || !arg.is(TYPE_WORD) || !at.is(TYPE_INTEGER)) return;
    if (arg.w1 != func::context_of(fn) || arg.i3() != 0) return;
    NodeId values = values_of(word);
    if (!values) return;
    const Cell* slot = slot_in(values, word);
    if (!slot || !slot->is(TYPE_ACTION) || slot->w1 != ACT_PICK) return;
    b->flags |= BUF_CODE;
    const Cell pick = *slot;
    // pick called by a word takes two arguments and no refinement.
    Cell cache = args_cache(pick);
    if (!(cache.w3 & SHAPE_SIMPLE) || shape_arity(cache.w3) != 2) return;
    // An action made with another spec keeps its id: its typesets must
    // take what is picked in place (the action's cell is compared at each
    // call, so they stay its).
    const Cell series = node_buffer(cache.node())->cells()[0];
    if (!func::typeset_has(node_buffer(cache.node())->cells()[1], TYPE_INTEGER) ||
        !func::typeset_has(series, TYPE_STRING))
      return;
    for (uint32_t t = 0; t < TYPE_COUNT; t++)
      if (is_any_block(t) && !func::typeset_has(series, TypeId(t))) return;
    n.direct = D_PICK_BODY;
    n.body_node = body.node();
    n.body_stamp = series_stamp(body.node());
    n.body_at = at.i2();
    n.body_values = values;
    n.body_word = word;
    n.body_pick = pick;
  }

  // The callee's plain arguments: typesets, then one expression each.
  may_gc bool callee(Node& n, const Cell& fn) {
    Cell cache = args_cache(fn);
    uint32_t shape = cache.w3;
    if (!(shape & SHAPE_SIMPLE)) return false;
    n.expect = fn;
    n.arity = shape_arity(shape);
    n.locals = shape_locals(shape);
    n.cache = cache.node();
    n.flags = (fn.is(TYPE_FUNCTION) ? F_FUNCTION : 0) | ((shape & SHAPE_REFINEMENTS) ? F_REFINEMENTS : 0);
    n.typesets = uint32_t(f.typesets.size());
    for (uint32_t i = 0; i < n.arity; i++) f.typesets.push_back(node_buffer(n.cache)->cells()[i]);
    if (shape & SHAPE_REFINEMENTS) unused_cells(n);
    n.kernel_op = n.arity == 2 && !n.locals && !(n.flags & F_REFINEMENTS) ? uint8_t(fast_op_of(fn.type(), fn.w1)) : uint8_t(FOP_NONE);
    // (A power and the bitwise actions are the kernel's out of line only,
    // for their operators: called by name, their native call is as quick.)
    if (n.kernel_op >= FOP_POW && n.kernel_op <= FOP_XOR) n.kernel_op = FOP_NONE;
    // The library's mod and modulo (its local aside): the kernel's while
    // their bodies hold (kernel_fop_holds), their calls where it declines.
    if (fn.is(TYPE_FUNCTION) && n.arity == 2 && !(n.flags & F_REFINEMENTS)) n.kernel_op = uint8_t(kernel_body_holds(fn));
    // An action made with another spec keeps its id: its frame is checked.
    n.append = fn.is(TYPE_ACTION) && fn.w1 == ACT_APPEND && n.arity == 2 && n.unused == 5 &&
                       n.unused_logic == (act::append::SHAPE.refinements >> 2)
                   ? APPEND_PLAIN
                   : APPEND_NONE;
    f.held.push_back(fn);
    return true;
  }

  // The cells push_unused_refinements would push after n's arguments.
  static void unused_cells(Node& n) {
    Buffer* cb = node_buffer(n.cache);
    uint32_t count = 0, logic = 0;
    for (uint32_t i = n.arity, end = cb->used() >> 4; i < end; i++) {
      const Cell& e = cb->cells()[i];
      bool refinement = e.is(TYPE_REFINEMENT);
      if (!refinement && !(e.is(TYPE_TYPESET) && func::arg_mode(e) != func::ARG_RETURN)) continue;
      if (count == 32) {
        n.unused = NO_UNUSED;
        return;
      }
      if (refinement) logic |= 1u << count;
      count++;
    }
    n.unused = uint8_t(count);
    n.unused_logic = logic;
  }

  // Argument expressions from p, as many as given; the position after them.
  may_gc uint32_t arguments(uint32_t p, uint32_t count, IdList& kids) {
    for (uint32_t i = 0; i < count; i++) {
      if (p == NO_END || p >= len) return NO_END;
      uint32_t k = expr(p, false);
      kids.push_back(k);
      p = end_of(k);
    }
    return p;
  }

  // The arguments whose fast way (a constant; operators on numbers, which
  // give numbers or logic values) can only give what their typesets take.
  uint32_t known_arguments(const Node& n, const IdList& kids) const {
    uint32_t known = 0;
    for (uint32_t i = 0; i < kids.size() && i < 32; i++) {
      const Node& k = f.nodes[kids[i]];
      const Cell& ts = f.typesets[n.typesets + i];
      bool ok = k.kind == K_CONST ? func::typeset_has(ts, k.cell.type())
                                  : k.kind == K_EXPR && (k.flags & F_ARITH) && func::typeset_has(ts, TYPE_INTEGER) &&
                                        func::typeset_has(ts, TYPE_FLOAT) && func::typeset_has(ts, TYPE_LOGIC);
      if (ok) known |= 1u << i;
    }
    return known;
  }

  // An argument that is a literal block (its expression may end in a word
  // that the runner checks is still no operator): the block.
  bool literal_block(uint32_t k, Cell* out) const {
    const Node* m = &f.nodes[k];
    if (m->kind == K_EXPR && m->count == 1) m = &f.nodes[f.kids[m->kids]];
    if (m->kind != K_CONST || !m->cell.is(TYPE_BLOCK)) return false;
    *out = m->cell;
    return true;
  }

  // The loop natives the runner runs with their literal blocks in place:
  // the argument that is the body, and the condition block of while.
  static bool loop_blocks(const Cell& fn, int32_t* body, int32_t* cond) {
    *cond = -1;
    if (!fn.is(TYPE_NATIVE)) return false;
    switch (fn.w1) {
      case NAT_WHILE: *cond = 0; *body = 1; return true;
      case NAT_UNTIL:
      case NAT_FOREVER: *body = 0; return true;
      case NAT_LOOP:
      case NAT_FORALL: *body = 1; return true;
      case NAT_REPEAT:
      case NAT_FOREACH: *body = 2; return true;
      default: return false;
    }
  }

  // A loop native's call: its arguments (a leading literal argument taken
  // as the walker takes a word or block there), its blocks compiled in
  // place when they are literal.
  may_gc uint32_t loop_call(uint32_t pos, const Cell& fn, int32_t body, int32_t cond) {
    Cell cache = args_cache(fn);
    NodeId cn = cache.node();
    uint32_t entries = node_buffer(cn)->used() >> 4;
    Node n{};
    n.kind = K_CALL;
    n.flags = F_LOOP;
    n.start = pos;
    n.cell = at(pos);
    n.expect = fn;
    n.cache = cn;
    n.arity = entries;
    n.values = values_of(n.cell);
    n.typesets = uint32_t(f.typesets.size());
    bool lit = false;
    for (uint32_t i = 0; i < entries; i++) {
      Cell e = node_buffer(cn)->cells()[i];
      func::ArgMode mode = e.is(TYPE_TYPESET) ? func::arg_mode(e) : func::ARG_RETURN;
      if (mode == func::ARG_LIT && i == 0) lit = true;
      else if (mode != func::ARG_NORMAL) return walk(pos, NO_END);
      f.typesets.push_back(e);
    }
    IdList kids;
    uint32_t p = pos + 1;
    if (lit) {
      // Parens, get-words and get-paths there are evaluated: the walker's.
      if (p >= len) return walk(pos, NO_END);
      TypeId t = at(p).type();
      if (t == TYPE_PAREN || t == TYPE_GET_WORD || t == TYPE_GET_PATH || !func::typeset_has(f.typesets[n.typesets], t))
        return walk(pos, NO_END);
      kids.push_back(leaf(K_CONST, p, at(p), p + 1));
      p++;
    }
    n.end = arguments(p, entries - (lit ? 1 : 0), kids);
    n.known = known_arguments(n, kids);
    // A block whose words have no value yet (the loop's own word, mostly)
    // is left to run as a form of its own, made once they have one.
    Cell b;
    uint32_t before = unset_words;
    if (uint32_t(body) < kids.size() && literal_block(kids[uint32_t(body)], &b)) n.refs = uint32_t(sub(b) + 1);
    if (uint32_t(cond) < kids.size() && literal_block(kids[uint32_t(cond)], &b)) n.nrefs = uint32_t(sub(b) + 1);
    if (unset_words != before) {
      n.refs = n.nrefs = 0;
      n.loop_unset = true;
    }
    f.held.push_back(fn);
    return add(n, kids);
  }

  may_gc uint32_t call(uint32_t pos, const Cell& fn) {
    int32_t body, cond;
    if (loop_blocks(fn, &body, &cond)) return loop_call(pos, fn, body, cond);
    Node n{};
    n.kind = K_CALL;
    n.start = pos;
    n.cell = at(pos);
    if (!callee(n, fn)) return walk(pos, NO_END);
    n.values = values_of(n.cell);
    if (fn.is(TYPE_NATIVE) && fn.w1 == NAT_CONTINUE && n.arity == 0 && !(n.flags & F_REFINEMENTS))
      n.flags |= F_CONTINUE;
    n.direct = direct_of(fn, n.arity, n.flags);
    if (n.direct == D_SIGN_Q)
      n.type_test = !fn.is(TYPE_ACTION) ? fn.w1 : fn.w1 == ACT_EVEN_Q ? SIGN_EVEN : SIGN_ODD;
    if (!n.direct && n.kernel_op != FOP_NONE) n.direct = D_KERNEL;
    if (fn.is(TYPE_ROUTINE) && n.arity == 1 && !(n.flags & F_REFINEMENTS)) type_predicate(n, fn);
    if (!n.direct) picked_body(n, fn);
    IdList kids;
    n.end = arguments(pos + 1, n.arity, kids);
    n.known = known_arguments(n, kids);
    // either, if and unless with literal blocks run the chosen one in place.
    bool branch = fn.is(TYPE_NATIVE) && !(n.flags & F_REFINEMENTS) && kids.size() == n.arity &&
                  ((fn.w1 == NAT_EITHER && n.arity == 3) || ((fn.w1 == NAT_IF || fn.w1 == NAT_UNLESS) && n.arity == 2));
    Cell blocks[2];
    for (uint32_t i = 1; branch && i < n.arity; i++) branch = literal_block(kids[i], &blocks[i - 1]);
    if (branch) {
      int32_t yes = sub(blocks[0], true);
      int32_t no = n.arity == 3 ? sub(blocks[1], true) : -1;
      if (yes >= 0 && (n.arity == 2 || no >= 0)) {
        n.flags |= F_BRANCH;
        n.refs = uint32_t(yes + 1);
        n.nrefs = uint32_t(no + 1);
      }
    }
    // any and all with a literal block run its expressions in place.
    bool conds = fn.is(TYPE_NATIVE) && !(n.flags & F_REFINEMENTS) && n.arity == 1 && kids.size() == 1 &&
                 (fn.w1 == NAT_ANY || fn.w1 == NAT_ALL) && literal_block(kids[0], &blocks[0]);
    if (conds) {
      int32_t s = sub(blocks[0]);
      if (s >= 0) {
        n.flags |= F_CONDS;
        n.refs = uint32_t(s + 1);
      }
    }
    // switch and case with a literal block: the blocks in it, and case's
    // expressions, run in place.
    guarded(n, fn, kids);
    bool choice = fn.is(TYPE_NATIVE) && (fn.w1 == NAT_SWITCH || fn.w1 == NAT_CASE) && kids.size() == n.arity;
    uint32_t at = fn.w1 == NAT_SWITCH ? 1 : 0;
    if (choice && at < kids.size() && literal_block(kids[at], &blocks[0])) choices(n, blocks[0], fn.w1 == NAT_CASE);
    return add(n, kids);
  }

  // try and catch with a literal block: the block runs in place, inside
  // the native's frames (see run_guard); also a function's of attempt's
  // shape (guard_shape) over its one argument while its body holds, for
  // the value of a block that cannot fail (see guard_value).
  may_gc void guarded(Node& n, const Cell& fn, const IdList& kids) {
    Cell blk;
    bool native = fn.is(TYPE_NATIVE) && (fn.w1 == NAT_TRY || fn.w1 == NAT_CATCH);
    uint32_t shape = !native && fn.is(TYPE_FUNCTION) && kids.size() == 1 ? guard_shape(fn) : 0;
    if (!(native || shape) || kids.size() == 0 || !literal_block(kids[0], &blk)) return;
    n.guard_shape = shape;
    // A block whose words have no value yet, or hold none (a local the
    // body sets before it, such as the function a catch calls), runs as a
    // form of its own, made when it runs with their values.
    uint32_t unset_before = unset_words, none_before = none_words;
    int32_t s = sub(blk);
    if (s < 0 || unset_words != unset_before || none_words != none_before) return;
    n.guard = uint32_t(s + 1);
    // Constants their typesets take, the last also before a word that
    // ends its expression (`v: attempt [x / y] v`), which must still be
    // no operator (see guard_value).
    n.guard_quiet = kids.size() < 32;
    for (uint32_t i = 0; i < kids.size() && n.guard_quiet; i++) {
      const Node& k = f.nodes[kids[i]];
      const Node& c = k.kind == K_EXPR && k.count == 1 && (k.flags & (F_ARITH | F_TAIL_CHECK)) == F_TAIL_CHECK
                          ? f.nodes[f.kids[k.kids]]
                          : k;
      n.guard_quiet = c.kind == K_CONST && func::typeset_has(f.typesets[n.typesets + i], c.cell.type());
    }
  }

  // The blocks inside a block of switch or case compiled in place (the
  // first few), and case's block as code.
  static constexpr uint32_t MAX_CHOICES = 32;
  may_gc void choices(Node& n, Cell blk, bool code) {
    if (code) {
      int32_t s = sub(blk);
      if (s < 0) return;
      n.refs = uint32_t(s + 1);
    }
    n.flags |= F_CHOICE;
    uint32_t at, count;
    choice_blocks(blk, &at, &count);
    n.path = at;
    n.path_len = count;
  }

  // The subs of the blocks inside a block of switch or case (the first
  // few), appended to Form::choices from at.
  may_gc void choice_blocks(Cell blk, uint32_t* at, uint32_t* count) {
    IdList found;
    NodeId bn = blk.node();
    uint32_t i = blk.index() < 0 ? 0 : uint32_t(blk.index());
    for (; i < (node_buffer(bn)->used() >> 4) && found.size() < MAX_CHOICES; i++) {
      Cell c = node_buffer(bn)->cells()[i];
      if (!c.is(TYPE_BLOCK)) continue;
      // (An empty one too: it gives unset, as a branch's; see branch_block.)
      int32_t s = sub(c, true);
      if (s >= 0) found.push_back(uint32_t(s));
    }
    *at = uint32_t(f.choices.size());
    *count = uint32_t(found.size());
    f.choices.insert(f.choices.end(), found.begin(), found.end());
  }

  // switch/default with literal blocks: a choice as switch's (its blocks'
  // subs in choice_at), the default block's sub in path_case, chosen where
  // no value matches (see QuickEmitter::choice).
  may_gc void path_switch(Node& n, const IdList& kids) {
    Cell cases, other;
    if (n.nrefs != 1 || f.refs[n.refs].nargs != 1 || n.arity != 2 || kids.size() != 3 || n.locals ||
        !literal_block(kids[1], &cases) || !literal_block(kids[2], &other))
      return;
    int32_t d = sub(other, true);
    if (d < 0) return;
    n.path_case = uint32_t(d + 1);
    n.flags |= F_CHOICE;
    choice_blocks(cases, &n.choice_at, &n.choice_len);
  }

  // case with refinements (case/all) and a literal block: the block as
  // code, whose conditions run in place while the native runs inside the
  // frame the general way makes (see run_path_case). Its blocks run as
  // the native runs them, each through its own form.
  // A pass program lays it out as a choice (F_CHOICE, the blocks in it
  // in choice_at), each condition and block taken up where the general way
  // must (see QuickEmitter::all_choice).
  may_gc void path_case(Node& n, const IdList& kids) {
    Cell blk;
    if (kids.size() == 0 || !literal_block(kids[0], &blk)) return;
    int32_t code = sub(blk);
    if (code < 0) return;
    n.path_case = uint32_t(code + 1);
    if (n.nrefs != 1 || f.refs[n.refs].nargs != 0 || n.arity != 1 || kids.size() != 1 || n.locals) return;
    n.flags |= F_CHOICE;
    choice_blocks(blk, &n.choice_at, &n.choice_len);
  }

  // A path of a word and steps the runner takes in place (see
  // steps_read): words, get-words and integers, through a value a step may
  // be taken of now, or a function's local that its body sets later.
  static bool steps_shape(const Cell* elems, uint32_t len) {
    if (len < 2 || len > MAX_STEPS + 1 || !elems[0].is(TYPE_WORD)) return false;
    for (uint32_t k = 1; k < len; k++)
      if (!elems[k].is(TYPE_WORD) && !elems[k].is(TYPE_GET_WORD) && !elems[k].is(TYPE_INTEGER)) return false;
    const Cell* slot = word_slot(elems[0]);
    switch (slot ? slot->type() : TYPE_UNSET) {
      case TYPE_OBJECT:
      case TYPE_MAP:
      case TYPE_BLOCK:
      case TYPE_STRING:
      case TYPE_PAIR:
      case TYPE_POINT2D:
      case TYPE_POINT3D:
      case TYPE_TIME:
      case TYPE_DATE:
      case TYPE_TUPLE:
      case TYPE_EVENT:
        return true;
      case TYPE_NONE:
      case TYPE_UNSET:
        return elems[0].w1 && context::is_stack(elems[0].w1);
      default:
        return false;
    }
  }
  static bool map_head(const Cell& w) {
    const Cell* slot = word_slot(w);
    return slot && slot->is(TYPE_MAP);
  }

  // A map path's selector taken in place: a word, a get-word, an integer,
  // or a paren of one word (kept in the node with its block's stamp), the
  // values series of a word read kept too.
  static bool map_selector(const Cell& e, Node& n) {
    if (e.is(TYPE_GET_WORD)) n.sel_values = values_of(e);
    if (e.is(TYPE_WORD) || e.is(TYPE_GET_WORD) || e.is(TYPE_INTEGER)) return true;
    if (!e.is(TYPE_PAREN)) return false;
    Buffer* b = node_buffer(e.node());
    uint32_t at = e.index() < 0 ? 0 : uint32_t(e.index());
    if ((b->used() >> 4) != at + 1 || !b->cells()[at].is(TYPE_WORD) || series_stamp(e.node()) == STAMP_WORN)
      return false;
    n.sel_stamp = series_stamp(e.node());
    n.sel_values = values_of(b->cells()[at]);
    return true;
  }
  // Each step's cache after a path of steps' cells: a word's field cache
  // (see step_field), a get-word's values series (see step_selector).
  void step_caches(const Node& n) {
    size_t at = f.path_cells.size();
    f.path_cells.resize(at + n.path_len);
    for (uint32_t k = 1; k < n.path_len; k++) {
      const Cell& e = f.path_cells[n.path + k];
      if (e.is(TYPE_GET_WORD)) f.path_cells[at + k].w1 = values_of(e);
    }
  }
  // The path's cells for a map path node, then a paren selector's word.
  void map_path_cells(const Cell* elems) {
    f.path_cells.insert(f.path_cells.end(), elems, elems + 2);
    if (elems[1].is(TYPE_PAREN)) {
      uint32_t at = elems[1].index() < 0 ? 0 : uint32_t(elems[1].index());
      f.path_cells.push_back(node_buffer(elems[1].node())->cells()[at]);
    }
  }

  // A path whose head word names a function, followed by refinement words.
  may_gc uint32_t path_call(uint32_t pos) {
    Cell p = at(pos);
    NodeId pnode = p.node();
    uint32_t plen = node_buffer(pnode)->used() >> 4;
    uint32_t first = p.index() < 0 ? 0 : uint32_t(p.index());
    if (first >= plen || !node_buffer(pnode)->cells()[first].is(TYPE_WORD)) return walk(pos, NO_END);
    // The draft's scratch: nothing below compiles another path before the
    // last use of elems (the arguments come after it).
    std::vector<Cell>& elems = f.path_elems;
    elems.assign(node_buffer(pnode)->cells() + first, node_buffer(pnode)->cells() + plen);
    const Cell* slot = word_slot(elems[0]);
    if (!slot) return walk(pos, NO_END);
    Cell fn = *slot;
    // object/field[/refinement...] where the field holds a function: a
    // method call, checked as the walker would find it.
    uint32_t fn_at = 0;
    if (fn.is(TYPE_OBJECT) && elems.size() >= 2 && elems[1].is(TYPE_WORD)) {
      int32_t i = object::path_field(fn, elems[1]);
      const Cell* field = i < 0 ? nullptr : context::value_at(fn.w1, uint32_t(i));
      if (field && (field->is(TYPE_FUNCTION) || field->is(TYPE_NATIVE) || field->is(TYPE_ACTION))) {
        fn = *field;
        fn_at = 1;
      }
    }
    // A path through a value: its end is a guess the parent checks. A
    // word/word path through an object reads the field directly.
    if (!fn_at && !is_callable(fn.type())) {
      Node n{};
      // A function's local that its body sets later (`m: make map! []`
      // before a loop over m/:w) holds none while the body is compiled: its
      // path is taken as a map's, which checks the head at each use.
      bool local = (fn.is(TYPE_NONE) || fn.is(TYPE_UNSET)) && context::is_stack(elems[0].w1);
      bool map_step = elems.size() == 2 && (((fn.is(TYPE_MAP) || local) && map_selector(elems[1], n)) ||
                                            ((fn.is(TYPE_BLOCK) || fn.is(TYPE_STRING)) &&
                                             (elems[1].is(TYPE_INTEGER) ||
                                              (elems[1].is(TYPE_GET_WORD) && map_selector(elems[1], n)))));
      bool field_step = fn.is(TYPE_OBJECT) && elems.size() == 2 && elems[1].is(TYPE_WORD);
      // Any other path of steps the runner may take in place.
      bool steps = !map_step && !field_step && steps_shape(elems.data(), uint32_t(elems.size()));
      if (!map_step && !field_step && !steps) return walk(pos, pos + 1);
      n.kind = map_step || steps ? K_MAP_GET : K_PATH_GET;
      n.start = pos;
      n.end = pos + 1;
      n.cell = p;
      n.values = values_of(elems[0]);
      n.path = uint32_t(f.path_cells.size());
      if (steps) {
        n.path_len = uint32_t(elems.size());
        n.nrefs = n.path_len - 1;
        f.path_cells.insert(f.path_cells.end(), elems.begin(), elems.end());
        step_caches(n);
      } else {
        n.path_len = 2;
        map_path_cells(elems.data());
        // A local that holds none yet may come to hold an object, a block
        // or a scalar as well as a map: its other steps are taken too.
        if (local && !elems[1].is(TYPE_PAREN)) {
          n.nrefs = 1;
          step_caches(n);
        }
      }
      return add(n, {});
    }
    if (fn.is(TYPE_ROUTINE)) return walk(pos, NO_END);
    Node n{};
    n.kind = K_PATH_CALL;
    n.start = pos;
    n.cell = p;
    if (!callee(n, fn)) return walk(pos, NO_END);
    n.values = values_of(elems[0]);
    if (fn_at) n.flags |= F_METHOD;
    n.refs = uint32_t(f.refs.size());
    n.nrefs = uint32_t(elems.size() - 1 - fn_at);
    // Each refinement's logic cell in the frame, found as the walker finds
    // it; its arguments must be plain ones.
    NodeId cache = n.cache;
    uint32_t entries = node_buffer(cache)->used() >> 4;
    IdList used_slots;
    for (size_t k = 1 + fn_at; k < elems.size(); k++) {
      if (!elems[k].is(TYPE_WORD)) return walk(pos, NO_END);
      int32_t found_slot = -1;
      int32_t found = find_refinement(cache, symbol::resolve(elems[k].w2), &found_slot);
      if (found < 0) return walk(pos, NO_END);
      for (uint32_t u : used_slots)
        if (u == uint32_t(found_slot)) return walk(pos, NO_END);
      used_slots.push_back(uint32_t(found_slot));
      uint32_t nargs = 0;
      for (uint32_t i = uint32_t(found) + 1; i < entries; i++) {
        Cell e = node_buffer(cache)->cells()[i];
        if (!e.is(TYPE_TYPESET) || func::arg_mode(e) == func::ARG_RETURN) break;
        if (func::arg_mode(e) != func::ARG_NORMAL) return walk(pos, NO_END);
        f.typesets.push_back(e);
        nargs++;
      }
      f.refs.push_back(PathRef{uint32_t(found_slot), uint32_t(found), nargs});
    }
    n.path = uint32_t(f.path_cells.size());
    n.path_len = uint32_t(elems.size());
    f.path_cells.insert(f.path_cells.end(), elems.begin(), elems.end());
    uint32_t total = n.arity;
    for (uint32_t r = 0; r < n.nrefs; r++) total += f.refs[n.refs + r].nargs;
    IdList kids;
    n.end = arguments(pos + 1, total, kids);
    n.known = known_arguments(n, kids);
    // set/any stores as set does whatever value set takes: the store is
    // made in place (direct_set), and an unset value or a function goes
    // the general way.
    if (fn.is(TYPE_NATIVE) && fn.w1 == NAT_SET && !fn_at && n.arity == 2 && n.nrefs == 1 &&
        f.refs[n.refs].nargs == 0 && symbol::resolve(elems[1].w2) == sym(SymId::ANY))
      n.direct = D_SET;
    // shift/left and shift/logical: the kernel's shifts (see path_kernel).
    if (!fn_at && fn.is(TYPE_NATIVE) && fn.w1 == NAT_SHIFT && n.arity == 2 && n.nrefs == 1 &&
        f.refs[n.refs].nargs == 0 && kids.size() == 2) {
      uint32_t slot = f.refs[n.refs].slot;
      n.kernel_op = slot == nat::shift::LEFT ? FOP_SHL : slot == nat::shift::LOGICAL ? FOP_LSHR : FOP_NONE;
    }
    if (!fn_at) guarded(n, fn, kids);
    if (!fn_at && fn.is(TYPE_NATIVE) && fn.w1 == NAT_CASE) path_case(n, kids);
    if (!fn_at && fn.is(TYPE_NATIVE) && fn.w1 == NAT_SWITCH) path_switch(n, kids);
    return add(n, kids);
  }
};

// ---------------------------------------------------------------------------
// The table

// A function of the library whose body is `fast arg ...` (cells cells),
// fast the routine named name and arg its first argument: the body's block
// and stamp, fast's word with its values and the routine kept in n; false
// for any other function. A traced function keeps its calls.
bool routine_body(Node& n, const Cell& fn, std::string_view name, uint32_t cells) {
  if (!fn.is(TYPE_FUNCTION) || (fn.header & func::FN_TRACE)) return false;
  const Cell body = *func::more_cell(fn, func::MORE_BODY);
  if (!body.is(TYPE_BLOCK) || body.index() != 0) return false;
  Buffer* b = node_buffer(body.node());
  if ((b->used() >> 4) != cells) return false;
  const Cell word = b->cells()[0], arg = b->cells()[1];
  if (!word.is(TYPE_WORD) || !arg.is(TYPE_WORD) || arg.w1 != func::context_of(fn) || arg.i3() != 0) return false;
  NodeId values = Compiler::values_of(word);
  if (!values) return false;
  const Cell* slot = slot_in(values, word);
  if (!slot || !slot->is(TYPE_ROUTINE) || !func::more_cell(*slot, func::MORE_CODE)->is(TYPE_INTEGER) ||
      uint32_t(func::more_cell(*slot, func::MORE_CODE)->i2()) != func::routine_find(name))
    return false;
  n.body_node = body.node();
  n.body_stamp = series_stamp(body.node());
  n.body_values = values;
  n.body_word = word;
  n.body_pick = *slot;
  return true;
}

// Whether a typeset takes each type of a list.
static bool takes_all(const Cell& typeset, std::initializer_list<TypeId> types) {
  for (TypeId t : types)
    if (!func::typeset_has(typeset, t)) return false;
  return true;
}

// A lean call of append or insert of its two arguments alone, its frame
// laid out as the library's action has it (an action made with another
// spec keeps its id): text_edits may write its value at a text's tail.
// Not append of rejoin's value, which joined_append_value takes.
static uint8_t text_edit_of(const Form& f, const Node& n) {
  if (!n.lean || n.kind != K_CALL || n.count != 2 || n.arity != 2 || !n.expect.is(TYPE_ACTION)) return TEXT_NONE;
  uint8_t edit = TEXT_NONE;
  if (n.expect.w1 == ACT_APPEND && (n.append == APPEND_PLAIN || n.append == APPEND_FORMED))
    edit = TEXT_APPEND;
  else if (n.expect.w1 == ACT_INSERT && n.unused == 5 && n.unused_logic == (act::insert::SHAPE.refinements >> 2))
    edit = TEXT_INSERT;
  if (!edit) return TEXT_NONE;
  const auto plain = {TYPE_INTEGER, TYPE_CHAR, TYPE_STRING};
  bool types = func::typeset_has(f.typesets[n.typesets], TYPE_STRING) && takes_all(f.typesets[n.typesets + 1], plain);
  const Node& t = *n.kid[1];
  const Node& k = t.kind == K_EXPR && t.count == 1 ? *t.kid[0] : t;
  if (k.kind == K_CALL && k.lean && k.count == 1 && k.arity == 1 && k.expect.is(TYPE_ACTION) &&
      k.expect.w1 == ACT_FORM) {
    edit |= TEXT_FORMED;
    types = types && takes_all(f.typesets[k.typesets], plain);
  }
  return edit | (types ? TEXT_TYPES : 0);
}

// A lean call of put of three arguments, or a call of select of two
// computed in place, whose key is written as text edits (see text_edits)
// of a call of copy, `put m append copy "k" i v`, `select m append copy
// "k" i`: the key may be a text made for the call alone (see
// made_key_call, made_key_select).
static bool made_key_of(const Node& n) {
  if (n.kind != K_CALL || !n.expect.is(TYPE_ACTION)) return false;
  bool put = n.lean && n.count == 3 && n.arity == 3 && n.expect.w1 == ACT_PUT;
  bool select = n.direct == D_SELECT && n.count == 2 && n.arity == 2 && n.expect.w1 == ACT_SELECT;
  if (!put && !select) return false;
  auto term = [](const Node* t) { return t->kind == K_EXPR && t->count == 1 ? t->kid[0] : t; };
  const Node* e = term(n.kid[1]);
  if (e->kind != K_CALL || !e->text_edit) return false;
  for (;;) {
    const Node* s = term(e->kid[0]);
    if (s->kind != K_CALL) return false;
    if (!s->text_edit) return s->expect.is(TYPE_ACTION) && s->expect.w1 == ACT_COPY;
    e = s;
  }
}

// append n whose value is written as a call of the library's rejoin (t
// the value's node), its body `fast block :joined` with fast the rejoin
// routine, kept in n with joined's cell in fast's values (body_at), so
// that joined_append_value can tell at each run that the call would make
// its string in the routine (see append_joined).
bool joined_body(Node& n, const Node& t) {
  const Node& k = t.kind == K_EXPR && t.count == 1 ? *t.kid[0] : t;
  if (k.kind != K_CALL || k.arity != 1 || k.locals != 0 || k.count != 1 || (k.flags & F_REFINEMENTS) ||
      !routine_body(n, k.expect, rtn::rejoin::NAME, 3))
    return false;
  const Cell rest = node_buffer(n.body_node)->cells()[2];
  if (!rest.is(TYPE_GET_WORD) || rest.w1 != n.body_word.w1 || rest.i3() < 0) return false;
  n.body_at = rest.i3();
  return true;
}

// A call of the library's repend, its body `fast series :value only
// :reduced` with fast the repend routine: kept in n for repend_in_place.
bool repend_body(Node& n) {
  if (n.kind != K_CALL || n.arity != 2 || n.count != 2 || n.locals != 0 ||
      !routine_body(n, n.expect, rtn::repend::NAME, 5))
    return false;
  const Cell value = node_buffer(n.body_node)->cells()[2];
  return value.is(TYPE_GET_WORD) && value.w1 == func::context_of(n.expect) && value.i3() == 1;
}

// Freed form blocks by size, in steps of FORM_STEP bytes, for the next
// forms of that size: handed back to malloc one by one after a collection,
// they made it trim its heap with a system call every few frees.
constexpr size_t FORM_STEP = 64;
constexpr size_t FORM_CLASSES = 128;
constexpr size_t MAX_KEPT_FORM_BYTES = size_t(8) << 20;
struct FreeForm {
  FreeForm* next;
};
FreeForm* g_kept_forms[FORM_CLASSES];
size_t g_kept_form_bytes = 0;

void* form_block(size_t bytes) {
  size_t c = bytes / FORM_STEP;
  if (c < FORM_CLASSES && g_kept_forms[c]) {
    FreeForm* f = g_kept_forms[c];
    g_kept_forms[c] = f->next;
    g_kept_form_bytes -= bytes;
    return f;
  }
  return ::operator new(bytes);
}

// A form's own allocations and its destructor; the block itself is left.
void destroy(Form* f) {
  ::operator delete(f->quick);
  delete f->passes;
  f->~Form();
}

void release(Form* f) {
  g_forms_released++;
  g_forms[f->id] = nullptr;
  g_free_ids.push_back(f->id);
  size_t bytes = f->bytes;
  destroy(f);
  size_t c = bytes / FORM_STEP;
  if (c < FORM_CLASSES && g_kept_form_bytes + bytes <= MAX_KEPT_FORM_BYTES) {
    auto* k = reinterpret_cast<FreeForm*>(f);
    k->next = g_kept_forms[c];
    g_kept_forms[c] = k;
    g_kept_form_bytes += bytes;
  } else {
    ::operator delete(f);
  }
}

// The forms still in use when the process ends are freed after everything
// else has run (this object is made after g_forms, so it goes first), so
// that a leak checker sees only what was really lost.
struct FormsAtExit {
  ~FormsAtExit() {
    for (Form*& f : g_forms) {
      if (!f) continue;
      destroy(f);
      ::operator delete(f);
      f = nullptr;
    }
  }
} g_forms_at_exit;

Draft g_draft;
bool g_drafting = false;  // g_draft is in use (a compile inside a compile takes its own)

// Marks the draft in use for one compile.
struct DraftUse {
  Draft* local = nullptr;
  Draft& d;
  DraftUse() : local(g_drafting ? new Draft : nullptr), d(local ? *local : g_draft) {
    if (!local) g_drafting = true;
    d.clear();
  }
  ~DraftUse() {
    if (local) delete local;
    else g_drafting = false;
  }
  DraftUse(const DraftUse&) = delete;
  DraftUse& operator=(const DraftUse&) = delete;
};

constexpr size_t PACK_ALIGN = 16;
inline size_t pack_round(size_t n) { return (n + PACK_ALIGN - 1) & ~(PACK_ALIGN - 1); }

template <class T>
size_t packed_bytes(const std::vector<T>& v) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= PACK_ALIGN);
  return pack_round(v.size() * sizeof(T));
}

template <class T>
void pack(Packed<T>& to, const std::vector<T>& from, uint8_t*& at) {
  to.p = reinterpret_cast<T*>(at);
  to.n = uint32_t(from.size());
  if (!from.empty()) std::memcpy(at, from.data(), from.size() * sizeof(T));
  at += packed_bytes(from);
}

Room block_room(const Form& f, const int32_t* top, uint32_t size, uint32_t depth);

Room sub_room(const Form& f, uint32_t sub, uint32_t depth) {
  if (sub == 0 || sub > f.subs.size()) return Room{};
  const Sub& s = f.subs[sub - 1];
  // A native's frame and its own cells around the block it runs.
  return room_sum(block_room(f, &f.sub_top[s.top], s.len - s.head, depth + 1), Room{8, 4});
}

Room node_room(const Form& f, const Node& n, uint32_t size, uint32_t depth) {
  Room r{3, 2};
  switch (n.kind) {
    case K_WALK:
    case K_MAP_GET: {
      uint64_t cells = n.end == NO_END || n.end < n.start ? size : n.end - n.start;
      // The walker's terms, whatever they call: refinements and locals.
      r = room_sum(r, Room{room_add(64, cells * 4), room_add(16, cells * 2)});
      break;
    }
    case K_PAREN: r = room_sum(r, sub_room(f, n.refs, depth)); break;
    case K_PATH_CALL:
      r = room_sum(r, Room{room_add(72, uint64_t(n.arity) + n.locals), 4});
      r = room_sum(r, sub_room(f, n.guard, depth));
      r = room_sum(r, sub_room(f, n.path_case, depth));
      for (uint32_t i = 0; (n.flags & F_CHOICE) && i < n.choice_len; i++)
        r = room_sum(r, sub_room(f, f.choices[n.choice_at + i] + 1, depth));
      break;
    case K_CALL: {
      uint64_t unused = n.unused == NO_UNUSED ? 64 : n.unused;
      r = room_sum(r, Room{room_add(8, uint64_t(n.arity) + n.locals + unused), 4});
      // A body picked in place: what the walker takes running it; a
      // library body run in place (rejoin's under append, repend's), its
      // routine's call too.
      if (n.direct == D_PICK_BODY) r = room_sum(r, Room{24, 6});
      if (n.append == APPEND_JOINED || n.append == APPEND_REPEND) r = room_sum(r, Room{32, 8});
      Room blocks{};
      if (n.flags & (F_BRANCH | F_CONDS | F_LOOP)) blocks = room_max(sub_room(f, n.refs, depth), sub_room(f, n.nrefs, depth));
      if (n.flags & F_CHOICE) {
        blocks = sub_room(f, n.refs, depth);
        for (uint32_t i = 0; i < n.path_len; i++)
          blocks = room_max(blocks, sub_room(f, f.choices[n.path + i] + 1, depth));
      }
      r = room_sum(r, room_max(blocks, sub_room(f, n.guard, depth)));
      break;
    }
    default: break;
  }
  for (uint32_t i = 0; i < n.count; i++) r = room_sum(r, node_room(f, *n.kid[i], size, depth));
  return r;
}

Room block_room(const Form& f, const int32_t* top, uint32_t size, uint32_t depth) {
  // Literal blocks nest at most MAX_SUB_DEPTH deep; the guard is for safety.
  if (depth > MAX_SUB_DEPTH + 1) return Room{ROOM_LIMIT, ROOM_LIMIT};
  Room r{};
  for (uint32_t i = 0; i < size; i++)
    if (top[i] >= 0) r = room_max(r, node_room(f, f.nodes[uint32_t(top[i])], size, depth));
  // The expression's value above the result cell, and the frames of a
  // pass taken up by the general way.
  return room_sum(r, Room{4, 2});
}

// The form of a complete draft, in one block.
Form* pack_form(const Draft& d, bool keep_snapshot) {
  size_t bytes = pack_round(sizeof(Form)) + (keep_snapshot ? packed_bytes(d.snapshot) : 0) + packed_bytes(d.nodes) +
                 packed_bytes(d.kids) + pack_round(d.kids.size() * sizeof(const Node*)) + packed_bytes(d.expr_at) +
                 packed_bytes(d.typesets) + packed_bytes(d.refs) + packed_bytes(d.path_cells) + packed_bytes(d.held) +
                 packed_bytes(d.subs) + packed_bytes(d.sub_cells) + packed_bytes(d.sub_top) + packed_bytes(d.choices);
  static_assert(PACK_ALIGN <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && FORM_STEP % PACK_ALIGN == 0);
  bytes = (bytes + FORM_STEP - 1) & ~(FORM_STEP - 1);
  auto* block = static_cast<uint8_t*>(form_block(bytes));
  auto* f = new (block) Form;
  f->bytes = bytes;
  uint8_t* at = block + pack_round(sizeof(Form));
  if (keep_snapshot) pack(f->snapshot, d.snapshot, at);
  pack(f->nodes, d.nodes, at);
  pack(f->kids, d.kids, at);
  pack(f->expr_at, d.expr_at, at);
  pack(f->typesets, d.typesets, at);
  pack(f->refs, d.refs, at);
  pack(f->path_cells, d.path_cells, at);
  pack(f->held, d.held, at);
  pack(f->subs, d.subs, at);
  pack(f->sub_cells, d.sub_cells, at);
  pack(f->sub_top, d.sub_top, at);
  pack(f->choices, d.choices, at);
  // The nodes no longer move: link each to its children.
  f->links.p = reinterpret_cast<const Node**>(at);
  f->links.n = f->kids.n;
  for (uint32_t i = 0; i < f->kids.n; i++) f->links[i] = &f->nodes[f->kids[i]];
  for (uint32_t i = 0; i < f->nodes.n; i++) f->nodes[i].kid = f->links.data() + f->nodes[i].kids;
  Room r = block_room(*f, f->expr_at.data(), uint32_t(f->expr_at.size()), 0);
  f->room_cells = r.cells;
  f->room_frames = r.frames;
  return f;
}

// to's datatype, a constant or a word alone, holding now one that to
// never computes in place (to string! v: only integer!, float! and char!
// are): a call that would be tried without a frame and declined at every
// run, as its values are now. A word given another datatype later runs
// the action, as any such call's declines do.
static bool to_elsewhere(const Node& a) {
  const Node* k = a.kind == K_EXPR && a.count == 1 && !(a.flags & F_ARITH) ? a.kid[0] : &a;
  const Cell* v = k->kind == K_CONST ? &k->cell : k->kind == K_WORD ? word_slot(k->cell) : nullptr;
  return v && v->is(TYPE_DATATYPE) && v->w1 != TYPE_INTEGER && v->w1 != TYPE_FLOAT && v->w1 != TYPE_CHAR;
}

// The shapes the frameless runs take, from the nodes alone: F_QUIET for
// constants, words, operator chains, any or all over such, and either, if
// or unless with such a condition and blocks of one such expression;
// F_PURE for those, stores of them (or of a case or switch choosing among
// blocks of one such expression: stored_choice), either, if or unless
// with such a condition, and case and switch with literal blocks.
uint16_t pure_shape(const Form& f, const Node& n) {
  auto quiet = [](const Node& k) { return (k.flags & F_QUIET) != 0; };
  switch (n.kind) {
    case K_CONST:
    case K_WORD: return F_QUIET | F_PURE;
    case K_EXPR:
      if ((n.flags & F_ARITH) ||
          (n.count == 1 && (n.kid[0]->kind == K_CONST || n.kid[0]->kind == K_WORD || n.kid[0]->kind == K_MAP_GET ||
                            n.kid[0]->kind == K_PATH_GET)))
        return F_QUIET | F_PURE;
      if (path_chain(n) || call_chain(n)) return F_QUIET | F_PURE;
      // One store, at the chain's end (see store_chain).
      if (store_chain(f, n)) return F_PURE;
      // A call that a word follows.
      if (n.count == 1 && (n.kid[0]->kind == K_CALL || n.kid[0]->kind == K_PATH_CALL))
        return n.kid[0]->flags & (F_QUIET | F_PURE);
      return 0;
    case K_SET_WORD: {
      // Also a store computed in place over arguments without effects
      // (put, poke, remove, clear): the call's store, then the word's.
      const Node& v = *n.kid[0];
      bool stored_call = v.kind == K_CALL && (v.flags & F_PURE) &&
                         (v.direct == D_PUT || v.direct == D_POKE || series_edit(v.direct));
      return (n.flags & (F_STORE | F_STORE_OBJECT)) && (quiet(v) || stored_choice(f, v) || stored_call) ? F_PURE : 0;
    }
    // word/word through an object's field: read, or stored into.
    case K_PATH_GET:
    case K_MAP_GET: return F_QUIET | F_PURE;
    // A paren of one expression without effects (its block's nodes come
    // before it).
    case K_PAREN:
      if (!n.refs || f.subs[n.refs - 1].single < 0) return 0;
      return f.nodes[uint32_t(f.subs[n.refs - 1].single)].flags & F_QUIET ? F_QUIET | F_PURE : 0;
    case K_SET_PATH: return (n.path_len == 2 || n.nrefs) && quiet(*n.kid[0]) ? F_PURE : 0;
    // shift/left over arguments without effects: the kernel's
    // (path_kernel_here); switch/default with its literal blocks: as switch's.
    case K_PATH_CALL:
      if (n.kernel_op != FOP_NONE && !(n.flags & F_METHOD) && n.count == 2)
        return quiet(*n.kid[0]) && quiet(*n.kid[1]) ? F_QUIET | F_PURE : 0;
      if (!(n.flags & F_CHOICE)) return 0;
      if (n.expect.w1 == NAT_CASE) return n.count == 1 ? F_PURE : 0;
      return n.count == 3 && quiet(*n.kid[0]) ? F_PURE : 0;
    case K_CALL:
      if (n.flags & F_CONDS) {
        const Sub& s = f.subs[n.refs - 1];
        for (uint32_t p = s.head; p < s.len;) {
          int32_t e = f.sub_top[s.top + (p - s.head)];
          if (e < 0 || !quiet(f.nodes[uint32_t(e)])) return 0;
          p = f.nodes[uint32_t(e)].end;
        }
        return F_QUIET | F_PURE;
      }
      if (n.direct == D_PUT || n.direct == D_SET || n.direct == D_POKE || series_edit(n.direct)) {
        // One store, over arguments without effects.
        for (uint32_t i = 0; i < n.count; i++)
          if (!quiet(*n.kid[i])) return 0;
        return F_PURE;
      }
      // select of a key made as text edits of a copy, over a map without
      // effects: computed in place where nothing allocates (made_key_read).
      if (n.direct == D_SELECT && made_key_of(n)) return quiet(*n.kid[0]) ? F_QUIET | F_PURE : 0;
      if (n.direct && n.direct != D_MAKE) {
        if (n.direct == D_TO && n.count && to_elsewhere(*n.kid[0])) return 0;
        if (direct_of_store(n) || test_of_store(f, n)) return F_PURE;
        for (uint32_t i = 0; i < n.count; i++)
          if (!quiet(*n.kid[i])) return 0;
        return F_QUIET | F_PURE;
      }
      // case and switch with their literal blocks: their programs take
      // the conditions and values they can, and hand the rest back.
      if ((n.flags & F_CHOICE) && n.expect.is(TYPE_NATIVE)) {
        if (n.expect.w1 == NAT_CASE) return n.refs && n.count == 1 ? F_PURE : 0;
        return n.expect.w1 == NAT_SWITCH && n.count == 2 && n.path_len && quiet(*n.kid[0]) ? F_PURE : 0;
      }
      // either, if, unless on a condition without effects, or on a store
      // of one (`either k: select m w [...] [...]`), which only a program
      // computes (see QuickEmitter::call).
      if (!(n.flags & F_BRANCH)) return 0;
      if (quiet(*n.kid[0])) {
        // Blocks of one expression without effects each: the call has
        // none either, so it may be a value a store or a call takes.
        auto quiet_block = [&](uint32_t sub) {
          return !sub || (f.subs[sub - 1].single >= 0 && quiet(f.nodes[uint32_t(f.subs[sub - 1].single)]));
        };
        return quiet_block(n.refs) && quiet_block(n.nrefs) ? F_QUIET | F_PURE : F_PURE;
      }
      return n.kid[0]->kind == K_SET_WORD && (n.kid[0]->flags & F_PURE) ? F_PURE : 0;
    default: return 0;
  }
}

may_gc Form* compile(NodeId node, uint32_t head, uint32_t len, uint32_t generation) {
  if (generation >= MAX_GENERATIONS) {
    node_buffer(node)->spare = SPARE_NEVER;
    return nullptr;
  }
  uint32_t stamp = series_stamp(node);
  if (stamp == STAMP_WORN) {
    node_buffer(node)->spare = SPARE_NEVER;
    return nullptr;
  }
  Form* f;
  {
    DraftUse use;
    Draft& d = use.d;
    const Cell* cells = node_buffer(node)->cells();
    d.snapshot.assign(cells + head, cells + len);
    d.expr_at.assign(len - head, -1);
    Compiler c{d, d.snapshot.data(), head, len, 0};
    c.expressions(d.expr_at);
    int32_t single = d.expr_at[0] >= 0 && c.end_of(uint32_t(d.expr_at[0])) == len ? d.expr_at[0] : -1;
    f = pack_form(d, g_verify);
    f->single = single;
  }
  // Children come before their parents, and a block's nodes before the
  // call that holds it.
  bool in_place = false;
  for (uint32_t i = 0; i < f->nodes.n; i++) {
    Node& n = f->nodes[i];
    n.flags |= pure_shape(*f, n);
    if (n.append && n.count == 2 && form_term(*n.kid[1])) n.append = APPEND_FORMED;
    else if (n.append && n.count == 2 && joined_body(n, *n.kid[1])) n.append = APPEND_JOINED;
    else if (!n.append && !n.direct && repend_body(n)) n.append = APPEND_REPEND;
    in_place = in_place || n.append == APPEND_JOINED || n.append == APPEND_REPEND;
    // put and set are computed in place only over arguments without
    // effects; with any other they would be tried and declined at every run.
    // So is the kernel's call, whose other arguments the call loop takes.
    if (n.direct == D_PUT || n.direct == D_SET || n.direct == D_POKE || n.direct == D_KERNEL || series_edit(n.direct))
      for (uint32_t k = 0; k < n.count; k++)
        if (!(n.kid[k]->flags & F_QUIET)) n.direct = D_NONE;
    // A call made on its frame in place over arguments it could not take
    // there (none without effects, nor one store of such a value) is
    // lean_call's.
    if (n.direct == D_CALLED && !(n.flags & F_PURE)) n.direct = D_NONE;
    // try, catch and attempt are taken apart only over a block of one
    // expression without effects, computed in place (guard_value); any
    // other is the native's or the function's call as ever.
    if (n.guard) {
      const Sub& sb = f->subs[n.guard - 1];
      n.guard_quiet = n.guard_quiet && sb.single >= 0 && (f->nodes[uint32_t(sb.single)].flags & F_PURE);
      if (!n.guard_quiet) n.guard = 0;
    }
    TypeId callee = n.expect.type();
    // (switch/default's call, when its program declines, is the native's
    // as any path's; case/all's runs its conditions in place.)
    // (nor is a kernel's path call, its general way a lean call.)
    uint16_t shapes = n.kind == K_PATH_CALL && (n.flags & F_CHOICE) ? uint16_t(n.flags & ~(F_CHOICE | F_PURE))
                      : n.kind == K_PATH_CALL && n.kernel_op != FOP_NONE ? uint16_t(n.flags & ~F_PURE)
                                                                       : n.flags;
    n.lean = (n.kind == K_CALL || (n.kind == K_PATH_CALL && !(n.flags & F_METHOD))) && !n.direct && !n.locals && !n.guard &&
             !path_case_of(n) &&
             !(shapes & (F_FUNCTION | F_PURE | F_CONTINUE | F_LOOP | F_CHOICE | F_CONDS | F_BRANCH)) &&
             ((callee == TYPE_NATIVE && n.expect.w1 <= NATIVE_SLOTS && g_natives[n.expect.w1]) ||
              (callee == TYPE_ACTION && n.arity > 0 && n.expect.w1 != ACT_MAKE && n.expect.w1 != ACT_TO &&
               n.expect.w1 - 1 < ACTION_COUNT) ||
              callee == TYPE_ROUTINE);
    n.text_edit = text_edit_of(*f, n);
    n.made_key = made_key_of(n);
  }
  // Their room takes what the walker would run in the bodies they leave
  // out, so that the stacks overflow where its run would.
  if (in_place) {
    Room r = block_room(*f, f->expr_at.data(), uint32_t(f->expr_at.size()), 0);
    f->room_cells = r.cells;
    f->room_frames = r.frames;
  }
  f->node = node;
  f->head = head;
  f->len = len;
  f->generation = generation;
  f->stamp = stamp;
  static uint32_t serials = 0;
  if (++serials == 0) serials = 1;
  f->serial = serials;
  f->library = node_buffer(node)->flags & BUF_LIBRARY;
  if (g_free_ids.empty()) {
    f->id = uint32_t(g_forms.size());
    g_forms.push_back(f);
  } else {
    f->id = g_free_ids.back();
    g_free_ids.pop_back();
    g_forms[f->id] = f;
  }
  node_buffer(node)->spare = f->id;
  // Its block and its paths' cells are code now (a literal block run in
  // place was marked as its Sub was made).
  node_buffer(node)->flags |= BUF_CODE;
  for (uint32_t i = 0; i < f->nodes.n; i++) {
    const Node& n = f->nodes[i];
    if ((n.kind == K_PATH_GET || n.kind == K_MAP_GET || n.kind == K_SET_PATH || n.kind == K_PATH_CALL) &&
        is_any_block(n.cell.type()) && n.cell.node())
      node_buffer(n.cell.node())->flags |= BUF_CODE;
  }
  // Forms live outside the pools, and only a collection frees those of dead
  // blocks: their bytes count towards the next one, or a program that makes
  // and runs many blocks would pile forms up between collections.
  g_mem.allocated_since_gc += f->bytes;
  collector_run_if_enabled();
  return f;
}

}  // namespace

Form* valid_form(const Cell& block) { return form_now(block); }

uint32_t spare_without_form(uint32_t spare) {
  if (spare - 1 < SPARE_SEEN - 1) return SPARE_SEEN;
  return spare == SPARE_SEEN ? 0 : spare;
}

namespace {

// Whether the block is the start's own code, walked as it is (see
// start_code_begin). Until the start has loaded code, every block is (a
// function's body copied where the library makes it, and its blocks, as
// much as the library's); from then on, the library's code and the blocks
// of the snapshot's heap. The first other block is the code the start was
// given (a script, a command): the start ends there, as it does after a
// bound of blocks, so that a start that stays (a console's loop) compiles
// its code as any other.
bool start_code_runs(NodeId node) {
  const Buffer* b = node_buffer(node);
  if (--g_start_blocks_left && (!g_start_loaded || (b->flags & BUF_LIBRARY) || memory_from_image(b))) return true;
  g_start_code = false;
  return false;
}

}  // namespace

void start_code_begin() {
  if (g_eager || g_walker_only) return;
  g_start_code = true;
  g_start_loaded = false;
  g_start_blocks_left = START_CODE_BLOCKS;
}

may_gc Form* form_for(NodeId node, uint32_t head, uint32_t len) {
  Buffer* b = node_buffer(node);
  uint32_t sp = b->spare;
  if (sp - 1 < SPARE_SEEN - 1) [[likely]] {
    Form* f = g_forms[sp];
    if (f->head == head && f->len == len && !f->stale && unchanged(node, head, len, f->stamp, f->snapshot.data()))
      [[likely]]
      return with_programs(f);
    // The block changed (or the form keeps failing): make it again. A
    // form still running stays until the collector finds it unused.
    uint32_t generation = f->generation + 1;
    b->spare = 0;
    if (!is_running(f)) release(f);
    return compile(node, head, len, generation);
  }
  if (g_walker_only) return nullptr;
  if (g_start_code && start_code_runs(node)) [[unlikely]]
    return nullptr;
  if (sp == 0 && !g_eager) {
    b->spare = SPARE_SEEN;
    return nullptr;
  }
  if (sp == SPARE_SEEN || sp == 0) return compile(node, head, len, 0);
  return nullptr;
}

void form_soon(NodeId node) {
  Buffer* b = node_buffer(node);
  if (b->spare == 0 && !g_walker_only) b->spare = SPARE_SEEN;
}

void forms_init() {
  const char* e = std::getenv("VEL_COMPILE");
  g_eager = e && std::string_view(e) == "eager";
  g_walker_only = e && std::string_view(e) == "walker";
  g_verify = e && std::string_view(e).find("verify") != std::string_view::npos;
  if (e && std::string_view(e).find("eager") != std::string_view::npos) g_eager = true;
}

void forms_mark(uint32_t spare, void (*visit)(Cell* cells, size_t count)) {
  if (spare - 1 >= SPARE_SEEN - 1 || spare >= g_forms.size()) return;
  Form* f = g_forms[spare];
  if (f && !f->held.empty()) visit(f->held.data(), f->held.size());
}

void forms_sweep() {
  for (uint32_t i = 0; i < g_forms_top && i < g_running.size(); i++) g_running[i]->running = true;
  mark_stepped_running();
  for (uint32_t id = 1; id < g_forms.size(); id++) {
    Form* f = g_forms[id];
    if (!f) continue;
    if (f->running) {
      f->running = false;
      continue;
    }
    NodeId n = f->node;
    bool live = node_pool_of(n) && g_node_slots[n] && !node_is_free_link(g_node_slots[n]) &&
                node_buffer(n)->spare == id;
    if (!live) release(f);
  }
}

size_t forms_live() { return g_forms.size() - 1 - g_free_ids.size(); }

}  // namespace vel::interp
