// The parse fast path: blocks without the machine.
// Without a trace callback nothing watches the machine's steps, so a
// block entered inside a run (the outermost too) is first walked here,
// item by item, while its items are simple: literals (or words naming
// them), lit-words, datatypes and typesets on block input, skip, end,
// none, fail, |, parens, sub-blocks (or words holding them), any, some,
// opt or counts over a literal, skip or a sub-block, to or thru a literal
// or end, and copy or set of one of these or of a block of them run pure
// (fast_capture).
// A block is read once into its items (rule_prog: each cell's kind, and
// where a failed alternative resumes), kept by its node and modification
// stamp; a failed alternative passes over the alternatives whose opening
// lit-word the word at the input is not. Words are looked up at each use.
// Each item is matched by the same routines as in the machine, but no
// entry is pushed for the block or its rules. The first item of another
// kind hands the block over to the machine at that item, with the block
// entry the machine would have pushed at its start. While a paren runs,
// that entry is on the rule stack, so a nested parse (and its trace
// callback) sees the stack as the machine leaves it; a sub-block and a
// loop over one are entered with the entries the machine would have below
// them (fast_sub, fast_loop_sub: a loop's rounds are finish_loop's), so
// that one handed over is the machine's where it stands.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/parse_internal.h"
#include "evaluator/word_slots.h"

namespace vel::parse_engine {

// A value the machine matches as a literal when it stands as a rule
// (state 5 going to state 8); words, blocks, parens, counts, types and
// paths are rules of other kinds.
[[gnu::always_inline]] inline bool Run::literal_rule(TypeId t) {
  switch (t) {
    case TYPE_UNSET: case TYPE_WORD: case TYPE_BLOCK: case TYPE_DATATYPE: case TYPE_TYPESET:
    case TYPE_SET_WORD: case TYPE_GET_WORD: case TYPE_INTEGER: case TYPE_PAREN: case TYPE_PATH:
    case TYPE_GET_PATH: case TYPE_SET_PATH:
      return false;
    default:
      return true;
  }
}

namespace {

constexpr uint32_t PROG_MAX_CELLS = 4096;
// Sub-blocks deep the fast path goes through native calls; deeper ones
// are the machine's.
constexpr int FAST_MAX_DEPTH = 16;

RuleItem classify(const Cell& c) {
  RuleItem it{I_OTHER, Kw::NONE_KW, 0, 0, 0};
  switch (c.type()) {
    case TYPE_WORD:
      it.kw = keyword_of(c);
      it.op = it.kw == Kw::NONE_KW ? I_WORD : I_KEYWORD;
      break;
    case TYPE_LIT_WORD:
      it.op = I_LIT_WORD;
      it.sym = c.w2;
      it.canon = canon(c);
      break;
    case TYPE_PAREN: it.op = I_PAREN; break;
    case TYPE_INTEGER: it.op = I_INTEGER; break;
    case TYPE_DATATYPE:
    case TYPE_TYPESET: it.op = I_TYPE; break;
    case TYPE_BLOCK: it.op = I_BLOCK; break;
    case TYPE_UNSET: case TYPE_SET_WORD: case TYPE_GET_WORD: case TYPE_PATH: case TYPE_GET_PATH:
    case TYPE_SET_PATH:
      break;
    default:
      it.op = I_LITERAL;
  }
  return it;
}

}  // namespace

RuleProg g_progs[PROG_SLOTS];
KwSlot g_kw_slots[64];

const RuleProg* read_rules(const Cell& block) {
  NodeId n = block.node();
  uint32_t stamp = series_stamp(n);
  RuleProg& e = g_progs[(n * 0x9E3779B1u) >> 26];
  uint32_t len = block::total(block);
  if (stamp == STAMP_WORN || len > PROG_MAX_CELLS) return nullptr;
  e.node = n;
  e.stamp = stamp;
  e.items.resize(len);
  const Cell* cells = block::rs_abs_at(block, 0);
  uint32_t alt = len;
  for (uint32_t i = len; i-- > 0;) {
    RuleItem it = classify(cells[i]);
    it.alt = alt;
    if (it.kw == Kw::BAR) alt = i;
    e.items[i] = it;
  }
  return &e;
}

void clear_rule_progs() {
  for (RuleProg& e : g_progs) e.node = 0;
  for (KwSlot& e : g_kw_slots) e = {};
}

// A lit-word against the element at the input's position, block input.
[[gnu::always_inline]] inline bool Run::block_lit_word(const RuleItem& it, const Cell& c) {
  int64_t i = series_index(*input_);
  if (i >= end_pos()) return false;
  const Cell* e = block::rs_abs_at(*input_, uint32_t(i));
  if (!e->is(TYPE_WORD)) {
    *val_ = c;
    return literal(*val_);
  }
  if (e->w2 != it.sym && (mode_ == CMP_STRICT_EQUAL || symbol::resolve(e->w2) != it.canon)) return false;
  input_->w1 = uint32_t(i + 1);
  return true;
}

// A datatype or typeset against the element at the input's position,
// block input.
[[gnu::always_inline]] inline bool Run::block_type(const Cell& t) {
  int64_t i = series_index(*input_);
  if (i >= end_pos()) return false;
  TypeId et = block::rs_abs_at(*input_, uint32_t(i))->type();
  if (!(t.is(TYPE_DATATYPE) ? et == TypeId(t.w1) : typeset::has(t, et))) return false;
  input_->w1 = uint32_t(i + 1);
  return true;
}

// Runs the block in fb_, entered with the input at entry_index (its
// length from there entry_len) from its cell at rpos_ in rb_.
// `checked`: the stacks are known to have room for the block entry (a
// later round of a loop: they are as they were in the first).
// `pure`: the block is a rule's argument inside a block the fast path
// runs (copy's or set's), and runs only while its items just move the
// input: at the first other item (a paren, copy, any item the machine
// would take) the input goes back to the block's start and the answer is
// FAST_HANDED, with nothing else done.
// The block's items come read (rule_prog); they are looked up again after
// anything that runs code.
may_gc Run::FastEnd Run::fast_block(bool checked, int32_t entry_index, int32_t entry_len, bool pure) {
  if (!checked) {
    check_limits();
    rule_room_ = cells_of(rule_stack()) + 6 <= PARSE_STACK_LIMIT;
  }
  const int64_t at = rpos_;
  // A pure block gives up rather than hand over.
#define VEL_HAND_OFF(p) return pure ? bail(entry_index) : hand_off(p, at, entry_index, entry_len)
  int64_t p = std::max(0, fb_->index());
  const bool blocks = block_input();
  const RuleProg* rp = rule_prog(*fb_);
  match_ = true;
  while (true) {
    // The block is read anew at every item: a paren may change it.
    Buffer* b = node_buffer(fb_->node());
    int64_t n = b->used() >> 4;
    if (p >= n) break;  // left through the tail: matched
    Cell c = b->cells()[p];
    RuleItem read;
    const RuleItem& it = rp ? rp->items[p] : (read = classify(c));
    switch (it.op) {
      case I_LIT_WORD:
        if (blocks) {
          match_ = block_lit_word(it, c);
          break;
        }
        *val_ = c;
        match_ = literal(*val_);
        break;
      case I_WORD: {
        Cell v = interp::detail::word_value(c);
        if (text_ && (v.is(TYPE_BITSET) || v.is(TYPE_CHAR))) {
          match_ = one_char(v);
          break;
        }
        if (is_type_rule(v)) {
          if (!blocks) VEL_HAND_OFF(p);
          match_ = block_type(v);
          break;
        }
        if (v.is(TYPE_INTEGER)) {
          // A word holding a count.
          int64_t arg = fast_counts(v, p);
          if (arg < 0) VEL_HAND_OFF(p);
          p = arg;
          rp = rule_prog(*fb_);
          break;
        }
        if (v.is(TYPE_BLOCK)) {
          FastEnd r = fast_sub(v, p, at, entry_index, entry_len, pure);
          if (r == FAST_HANDED) return pure ? bail(entry_index) : r;
          rp = rule_prog(*fb_);
          break;
        }
        if (!literal_rule(v.type())) VEL_HAND_OFF(p);
        *val_ = v;
        match_ = literal(*val_);
        break;
      }
      case I_KEYWORD:
        switch (it.kw) {
          case Kw::SKIP: match_ = skip_one(); break;
          case Kw::END: match_ = at_end(); break;
          case Kw::NONE: match_ = true; break;
          case Kw::FAIL: match_ = false; break;
          case Kw::BAR: p = n; break;
          case Kw::ANY:
          case Kw::SOME:
          case Kw::OPT: {
            int64_t lo = it.kw == Kw::SOME ? 1 : 0, hi = it.kw == Kw::OPT ? 1 : -1;
            if (fast_repeat(p + 1, lo, hi)) {
              p++;
              break;
            }
            if (pure) return bail(entry_index);
            FastEnd r = fast_loop_sub(none_cell(), p, p + 1, lo, hi, at, entry_index, entry_len);
            if (r == FAST_HANDED) return r;
            p++;
            rp = rule_prog(*fb_);
            break;
          }
          case Kw::TO:
          case Kw::THRU:
            if (!fast_find(p + 1, it.kw == Kw::THRU)) VEL_HAND_OFF(p);
            p++;
            break;
          case Kw::COPY:
          case Kw::SET: {
            rules_read_ = false;
            int64_t last = pure ? -1 : fast_capture(p, it.kw == Kw::COPY);
            if (last < 0) VEL_HAND_OFF(p);
            p = last;
            // (A block run pure runs no code, but its items may have
            // taken this block's slot.)
            if (rules_read_ || (rp && rp->node != fb_->node())) rp = rule_prog(*fb_);
            break;
          }
          default:
            VEL_HAND_OFF(p);
        }
        break;
      case I_PAREN: {
        if (pure) return bail(entry_index);
        // The entry the machine has on the stack while the paren runs.
        uint32_t mark = rtop();
        push_block_entry(at, entry_index, entry_len);
        run_action(c);
        cut_to(rule_stack(), mark);
        p = std::min(p, int64_t(block::total(*fb_)) - 1);
        rp = rule_prog(*fb_);
        break;
      }
      case I_INTEGER: {
        int64_t arg = fast_counts(c, p);
        if (arg < 0) VEL_HAND_OFF(p);
        p = arg;
        rp = rule_prog(*fb_);
        break;
      }
      case I_LITERAL:
        *val_ = c;
        match_ = literal(*val_);
        break;
      case I_TYPE:
        if (!blocks) VEL_HAND_OFF(p);
        match_ = block_type(c);
        break;
      case I_BLOCK: {
        FastEnd r = fast_sub(c, p, at, entry_index, entry_len, pure);
        if (r == FAST_HANDED) return pure ? bail(entry_index) : r;
        rp = rule_prog(*fb_);
        break;
      }
      default:
        VEL_HAND_OFF(p);
    }
    if (!match_) {
      // The next alternative, from the block's start in the input.
      set_index(entry_index);
      n = block::total(*fb_);
      int64_t q;
      if (rp && p >= 0 && p < n) {
        q = rp->items[p].alt;
        // Alternatives opening with a lit-word that the word at the input
        // is not are passed over by their symbols alone.
        if (blocks && q < n && entry_index < end_pos()) {
          const Cell* e = block::rs_abs_at(*input_, uint32_t(entry_index));
          if (e->is(TYPE_WORD)) {
            uint32_t raw = e->w2, folded = mode_ == CMP_STRICT_EQUAL ? 0 : symbol::resolve(raw);
            while (q + 1 < n) {
              const RuleItem& first = rp->items[q + 1];
              if (first.op != I_LIT_WORD || first.sym == raw || first.canon == folded) break;
              q = first.alt;
            }
          }
        }
      } else {
        q = std::max<int64_t>(p + 1, 0);
        const Cell* cells = block::rs_abs_at(*fb_, 0);
        while (q < n && kw_of(cells[q]) != Kw::BAR) q++;
      }
      if (q >= n) {
        completed_ = p >= n;
        return FAST_FAIL;
      }
      p = q;
      match_ = true;
    }
    p++;
  }
  completed_ = true;
  return FAST_MATCH;
#undef VEL_HAND_OFF
}

// A sub-block met as a rule (at p) of the block in fb_, entered as the
// machine enters it: the block's entry on the stack beneath it, the
// enclosing block in rb_. Handed to the machine, it stays so (the entry
// is what the machine pops back to); otherwise fb_, rb_ and the rule
// pointer are as before and match_ says how it went. A pure block's
// sub-block runs pure.
may_gc Run::FastEnd Run::fast_sub(const Cell& sub, int64_t p, int64_t at, int32_t entry_index, int32_t entry_len,
                                  bool pure) {
  if (fast_depth_ >= FAST_MAX_DEPTH || cells_of(rule_stack()) + 9 > PARSE_STACK_LIMIT) {
    if (pure) return FAST_HANDED;
    return hand_off(p, at, entry_index, entry_len);
  }
  uint32_t mark = rtop();
  push_block_entry(at, entry_index, entry_len);
  *rb_ = *fb_;
  *fb_ = sub;
  rpos_ = p;
  bool room = rule_room_;
  fast_depth_++;
  FastEnd r = fast_block(false, int32_t(index()), in_len(), pure);
  fast_depth_--;
  if (r == FAST_HANDED && !pure) return r;
  Cell* e = rs_buf()->cells() + mark;
  *fb_ = *rb_;
  *rb_ = e[2];
  cut_to(rule_stack(), mark);
  rpos_ = at;
  rule_room_ = room;
  if (r == FAST_HANDED) return r;
  match_ = r == FAST_MATCH;
  return r;
}

// any, some, opt or a count (lo, hi; kw at p) of the block at arg of the
// block in fb_ (or of the block a word there holds), its rounds as the
// machine's: the block's entry and the loop's on the stack, the rounds
// run by finish_loop. Answers FAST_HANDED when the rule is the machine's
// (a round handed over, or an argument of another kind: then nothing is
// done), else the loop ended with match_ its result, and fb_, rb_ and the
// rule pointer as before.
may_gc Run::FastEnd Run::fast_loop_sub(const Cell& sub, int64_t p, int64_t arg, int64_t lo, int64_t hi, int64_t at,
                                       int32_t entry_index, int32_t entry_len) {
  (void)sub;
  Buffer* b = node_buffer(fb_->node());
  if (arg >= int64_t(b->used() >> 4)) return hand_off(p, at, entry_index, entry_len);
  Cell a = b->cells()[arg];
  if (a.is(TYPE_WORD) && kw_of(a) == Kw::NONE_KW) a = interp::detail::word_value(a);
  if (!a.is(TYPE_BLOCK) || fast_depth_ >= FAST_MAX_DEPTH || cells_of(rule_stack()) + 12 > PARSE_STACK_LIMIT)
    return hand_off(p, at, entry_index, entry_len);
  uint32_t mark = rtop();
  push_block_entry(at, entry_index, entry_len);
  *rb_ = *fb_;
  push_rule(triple_cell(int32_t(lo), int32_t(hi), 1), p, K_REPEAT, 0);
  rpos_ = arg;
  *fb_ = a;
  bool room = rule_room_, pending = pop_pending_;
  fast_depth_++;
  FastEnd r = fast_block(false, int32_t(index()), in_len());
  uint8_t state = S_CHECK;
  if (r != FAST_HANDED) {
    // The round ended: state 3 for the loop, as the machine has it.
    pop_pending_ = true;
    finish_loop(state, K_REPEAT);
  }
  fast_depth_--;
  if (r == FAST_HANDED || state != S_CHECK) return FAST_HANDED;
  pop_pending_ = pending;
  Cell* e = rs_buf()->cells() + mark;
  *fb_ = *rb_;
  *rb_ = e[2];
  cut_to(rule_stack(), mark);
  rpos_ = at;
  rule_room_ = room;
  return match_ ? FAST_MATCH : FAST_FAIL;
}

// A pure block gives up: the input back at its start, nothing else done.
Run::FastEnd Run::bail(int32_t entry_index) {
  set_index(entry_index);
  match_ = true;
  return FAST_HANDED;
}

// copy or set (at p) of a word and a rule that the fast path runs
// without a step of the machine's: a block run pure (or a word holding
// one), to or thru, any, some or opt, skip, end, or a literal (or a word
// naming one). Answers the position of the rule's last cell, the word
// set on a match; or -1, having done nothing, for the machine to take.
may_gc int64_t Run::fast_capture(int64_t p, bool copy) {
  int64_t n = block::total(*fb_);
  if (p + 2 >= n) return -1;
  Cell t = *block::rs_abs_at(*fb_, uint32_t(p + 1));
  if (!is_all_word(t.type())) return -1;
  // Room for the entries the machine would push: the block's, the
  // capture's, a rule's within it, a block's and its rule's.
  if (cells_of(rule_stack()) + 15 > PARSE_STACK_LIMIT) return -1;
  const int64_t start = index();
  int64_t last = p + 2;
  Cell a = *block::rs_abs_at(*fb_, uint32_t(last));
  Kw kw = kw_of(a);
  if (a.is(TYPE_WORD) && kw == Kw::NONE_KW) {
    a = interp::detail::word_value(a);
    if (a.is(TYPE_UNSET) || a.is(TYPE_WORD)) return -1;
  }
  switch (kw) {
    case Kw::SKIP: match_ = skip_one(); break;
    case Kw::END: match_ = at_end(); break;
    case Kw::ANY:
    case Kw::SOME:
    case Kw::OPT:
      if (!fast_repeat(++last, kw == Kw::SOME ? 1 : 0, kw == Kw::OPT ? 1 : -1)) return -1;
      break;
    case Kw::TO:
    case Kw::THRU:
      if (!fast_find(++last, kw == Kw::THRU)) return -1;
      break;
    case Kw::NONE_KW:
      if (a.is(TYPE_BLOCK)) {
        RootedCell outer(*fb_);
        *fb_ = a;
        bool room = rule_room_;
        rule_room_ = true;
        FastEnd r = fast_block(true, int32_t(start), in_len(), true);
        rule_room_ = room;
        *fb_ = *outer;
        if (r == FAST_HANDED) return -1;
        match_ = r == FAST_MATCH;
        break;
      }
      if (text_ && (a.is(TYPE_BITSET) || a.is(TYPE_CHAR))) {
        match_ = one_char(a);
        break;
      }
      if (is_type_rule(a)) {
        if (!block_input()) return -1;
        match_ = block_type(a);
        break;
      }
      if (!literal_rule(a.type())) return -1;
      *val_ = a;
      match_ = literal(*val_);
      break;
    default:
      return -1;
  }
  if (match_) {
    t.header = (t.header & ~0xFFu) | TYPE_WORD;
    int64_t got = index() - start;
    if (!copy) {
      set_word(t, got > 0 ? element(start) : none_cell());
    } else {
      RootedCell w(t);
      set_word(*w, copy_range(start, got));
    }
  }
  return last;
}

// set's store of a value made without allocating: straight into the
// word's cell where set would do nothing more (a function's or a plain
// context's word, an object's field nothing watches).
void Run::set_word(const Cell& w, const Cell& v) {
  if (const Cell* slot = interp::detail::word_slot(w)) {
    NodeId ctx = w.w1;
    uint32_t header = context::cell(ctx).header;
    if (context::Kind((header & context::KIND_MASK) >> context::KIND_SHIFT) != context::KIND_OBJECT ||
        (header & context::STACK_VALUES)) {
      context::note_store(ctx);
      *const_cast<Cell*>(slot) = v;
      return;
    }
    if (interp::detail::quiet_object_store(ctx, uint32_t(w.i3()))) {
      *const_cast<Cell*>(slot) = v;
      return;
    }
  }
  // (An object's handler runs here: it may run a parse of its own.)
  rules_read_ = true;
  Cell t = w;
  RootedCell value(v);
  word::set_any(&t, *value);
}

// The machine takes the block over at the item at p (its next state is
// S_NEXT_ACTION).
may_gc Run::FastEnd Run::hand_off(int64_t p, int64_t at, int32_t entry_index, int32_t entry_len) {
  push_block_entry(at, entry_index, entry_len);
  *rb_ = *fb_;
  rpos_ = p - 1;
  match_ = true;
  return FAST_HANDED;
}

// any, some or opt (lo, hi) of the rule at arg, when it is skip or a
// literal (or a word naming one) that fast_loop matches. Answers false, having
// matched nothing, for any other rule.
[[gnu::always_inline]] inline may_gc bool Run::fast_repeat(int64_t arg, int64_t lo, int64_t hi) {
  Buffer* b = node_buffer(fb_->node());
  if (arg >= int64_t(b->used() >> 4)) return false;
  Cell a = b->cells()[arg];
  if (a.is(TYPE_WORD)) {
    Kw kw = kw_of(a);
    if (kw == Kw::SKIP) {
      // Each round takes one element: as many as there are, up to hi.
      if (!rule_room_) check_limits(3);
      int64_t i = index(), left = std::max<int64_t>(0, end_pos() - i);
      int64_t count = hi < 0 ? left : std::min(hi, left);
      match_ = count >= lo;
      if (match_) set_index(i + count);
      return true;
    }
    if (kw != Kw::NONE_KW) return false;
    a = interp::detail::word_value(a);
    if (a.is(TYPE_UNSET) || a.is(TYPE_WORD)) return false;
  }
  if (!rule_room_) check_limits(3);  // the machine pushes the rule entry over the block's
  if ((a.is(TYPE_BITSET) || a.is(TYPE_CHAR)) && (text_ || is_binary())) {
    int64_t count = scan_chars(a, hi);
    match_ = count >= lo;
    if (!match_) input_->w1 -= uint32_t(count);  // back to the run's start
    return true;
  }
  if (is_type_rule(a)) {
    if (!block_input()) return false;
    int64_t start = index(), count = 0;
    while ((hi < 0 || count < hi) && type_rule(a)) count++;
    match_ = count >= lo;
    if (!match_) set_index(start);
    return true;
  }
  int64_t start = index();
  *val_ = a;
  int64_t count = fast_loop(*val_, hi);
  if (count < 0) return false;
  match_ = count >= lo;
  if (!match_) set_index(start);
  return true;
}

// to or thru the rule at arg, when it is end or a literal (or a word
// naming one) that find_token searches for. Answers false, having done
// nothing, for any other rule.
may_gc bool Run::fast_find(int64_t arg, bool thru) {
  Buffer* b = node_buffer(fb_->node());
  if (arg >= int64_t(b->used() >> 4)) return false;
  Cell a = b->cells()[arg];
  if (a.is(TYPE_WORD)) {
    Kw kw = kw_of(a);
    if (kw == Kw::END) {
      set_index(end_pos());
      match_ = true;
      return true;
    }
    if (kw != Kw::NONE_KW) return false;
    a = interp::detail::word_value(a);
    if (a.is(TYPE_UNSET) || a.is(TYPE_WORD)) return false;
  }
  if (!literal_rule(a.type()) || is_any_path(a.type())) return false;
  if (!rule_room_) check_limits(3);  // the machine pushes the rule entry over the block's
  if (text_) {
    // A char or a text of one character that one byte alone matches,
    // searched for as that byte.
    int byte = lone_byte(a);
    Chars t = chars();
    if (byte >= 0 && t.unit == 1) {
      int64_t at = find_byte(t.p, t.i, t.end, uint8_t(byte));
      match_ = at < t.end;
      if (match_) input_->w1 = uint32_t(thru ? at + 1 : at);
      return true;
    }
  }
  *val_ = a;
  match_ = find_token(*val_, thru);
  return true;
}

// A count (c at p) or two counts before a literal rule: the position of
// the rule matched, or -1 (nothing done) when the machine must take it.
may_gc int64_t Run::fast_counts(const Cell& c, int64_t p) {
  int64_t lo = c.i2(), hi = lo, kw = p;
  int64_t n = block::total(*fb_);
  if (lo < 0 || p + 1 >= n) return -1;
  Cell m = *block::rs_abs_at(*fb_, uint32_t(p + 1));
  if (m.is(TYPE_INTEGER)) {
    hi = m.i2();
    kw++;
    if (hi < lo || kw + 1 >= n) return -1;
  } else if (m.is(TYPE_WORD) && kw_of(m) == Kw::NONE_KW &&
             interp::detail::word_value(m).is(TYPE_INTEGER)) {
    return -1;
  }
  if (hi == 0 || !fast_repeat(kw + 1, lo, hi)) return -1;
  return kw + 1;
}

}  // namespace vel::parse_engine
