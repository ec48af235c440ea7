#include "datatypes/context.h"

#include <algorithm>
#include <cstring>

#include "cycle.h"
#include "datatypes/core_words.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "errors.h"
#include "families.h"
#include "roots.h"
#include "series_ops.h"
#include "stack.h"
#include "datatypes/velbin_record.h"

namespace vel::context {

NodeId g_global = 0;
uint64_t g_watched_stores = 1;

namespace {

inline uint32_t series_length(NodeId n) { return node_buffer(n)->used() / sizeof(Cell); }

// Appends one cell to a value series.
may_gc void append_value(NodeId values, const Cell& v) {
  Cell copy = v;  // v may sit in a buffer that the growth moves
  *alloc_tail(values) = copy;
}

// Looks a symbol up in the word table: the table position of the matching
// word cell, or -1.
int32_t table_position(NodeId ctx, uint32_t symbol, bool case_insensitive) {
  return hash_table::find_or_add_word(word_table(ctx), symbol, case_insensitive, nullptr, nullptr);
}

// Gives a context that shares its word table a copy of its own, its words
// bound to it and flagged from w3.
may_gc void own_words(NodeId ctx_in) {
  RootedNode ctx(ctx_in);
  NodeId table = hash_table::copy(word_table(ctx), 0);
  Cell& c = cell(ctx);
  uint32_t flags = c.w3;
  c.w1 = table;
  c.w3 = 0;
  c.header &= ~SHARED_WORDS;
  for (uint32_t i = 0, n = word_count(ctx); i < n; i++) {
    Cell* w = word_at(ctx, i);
    w->w1 = ctx;
    w->header = ((flags >> i) & 1) ? (w->header | WORD_CHANGED) : (w->header & ~WORD_CHANGED);
  }
}

// A heap context over the source's shared table, with fresh unset! values
// or, with copy, a copy of the source's (as many as it has words).
may_gc NodeId share_words_of(NodeId src_in, uint32_t flags, Kind k, bool copy = false) {
  RootedNode src(src_in);
  uint32_t n = word_count(src);
  RootedNode node(alloc_unset_cells(2));
  node_buffer(node)->tail = 2 * sizeof(Cell);
  uint32_t header = TYPE_CONTEXT | (uint32_t(k) << KIND_SHIFT) | (cell(src).header & SELF_FLAG) | SHARED_WORDS;
  cell(node) = Cell{header, word_table(src), 0, flags};
  NodeId values;
  if (copy) {
    values = alloc_cells(std::max<uint32_t>(n, 1));
    uint32_t m = cell(src).w2 ? std::min(n, series_length(cell(src).w2)) : 0;
    Cell* to = node_buffer(values)->cells();
    if (m) std::memcpy(static_cast<void*>(to), node_buffer(cell(src).w2)->cells(), m * sizeof(Cell));
    for (uint32_t i = m; i < n; i++) to[i] = unset_cell();
  } else {
    values = alloc_unset_cells(std::max<uint32_t>(n, 1));
  }
  Buffer* v = node_buffer(values);
  v->tail = v->head + n * sizeof(Cell);
  cell(node).w2 = values;
  return node;
}


}  // namespace

void register_roots() {
  symbol::register_roots();
  register_root_node("global context", &g_global);
}

void init_global() {
  symbol::init_block();
  g_global = create(GLOBAL_SLOTS, false, false, 0, KIND_PLAIN);
}

uint32_t value_count(NodeId ctx) {
  const Cell& c = cell(ctx);
  if (c.header & STACK_VALUES) {
    if (c.w2 == NO_STACK_VALUES) return 0;
    uint32_t live = cell_index(g_stack.top);
    uint32_t n = c.w2 < live ? live - c.w2 : 0;
    return std::min(n, word_count(ctx));
  }
  return c.w2 ? series_length(c.w2) : 0;
}

const Cell* value_at(NodeId ctx, uint32_t n) {
  const Cell& c = cell(ctx);
  if (c.header & STACK_VALUES) {
    // Only the running call's own cells: below the stack top and within the
    // context's words.
    if (c.w2 == NO_STACK_VALUES || n >= word_count(ctx)) return nullptr;
    uint64_t at = uint64_t(c.w2) + n;
    if (at >= cell_index(g_stack.top)) return nullptr;
    return g_stack.begin + at;
  }
  if (!c.w2) return nullptr;
  Buffer* b = node_buffer(c.w2);
  if (n >= b->used() / sizeof(Cell)) return nullptr;
  return b->cells() + n;
}

bool watch(NodeId ctx) {
  Cell& c = cell(ctx);
  if (kind(ctx) != KIND_OBJECT || (c.header & STACK_VALUES)) return false;
  c.header |= WATCHED;
  return true;
}

int32_t stack_values(NodeId ctx) {
  const Cell& c = cell(ctx);
  if (!(c.header & STACK_VALUES) || c.w2 == NO_STACK_VALUES) return -1;
  return int32_t(c.w2);
}

void set_stack_values(NodeId ctx, int32_t base) {
  Cell& c = cell(ctx);
  if (!(c.header & STACK_VALUES)) fire(ErrId::INVALID_ARG);
  c.w2 = base < 0 ? NO_STACK_VALUES : uint32_t(base);
}

// --- word table --------------------------------------------------------------

namespace {

// Answers of lookups in shared word tables. Such a table never changes (a
// context that adds a word gets a table of its own first), so an answer
// holds while its node names the same table: nodes are freed only where
// g_buffer_moves is bumped. Objects made from one prototype look the same
// words up in one table again and again (paths, binds of their handlers).
struct SharedLookups {
  struct Entry {
    uint64_t moves;
    NodeId table;
    uint32_t symbol;
    int32_t index;
  };
  static constexpr uint32_t SIZE = 512;
  Entry entries[SIZE] = {};
};
SharedLookups g_shared_lookups;

}  // namespace

int32_t find_word(NodeId ctx, uint32_t sym, bool case_insensitive) {
  if (shares_words(ctx) && case_insensitive) {
    NodeId t = word_table(ctx);
    SharedLookups::Entry& e = g_shared_lookups.entries[((sym ^ (t * 0x85EBCA6Bu)) * 0x9E3779B1u) >> 23];
    if (e.moves == g_buffer_moves && e.table == t && e.symbol == sym) return e.index;
    int32_t k = table_position(ctx, sym, true);
    int32_t index = k < 0 ? -1 : word_at(ctx, uint32_t(k))->i3();
    e = {g_buffer_moves, t, sym, index};
    return index;
  }
  int32_t k = table_position(ctx, sym, case_insensitive);
  return k < 0 ? -1 : word_at(ctx, uint32_t(k))->i3();
}

void clear_changed(NodeId ctx) {
  if (shares_words(ctx)) {
    cell(ctx).w3 = 0;
    return;
  }
  for (uint32_t i = 0, n = word_count(ctx); i < n; i++) word_at(ctx, i)->header &= ~WORD_CHANGED;
}

may_gc int32_t find_or_add(NodeId ctx, uint32_t sym, bool case_insensitive, int32_t* added) {
  if (shares_words(ctx)) [[unlikely]] {
    int32_t found = find_word(ctx, sym, case_insensitive);
    if (found >= 0) return found;
    own_words(ctx);
  }
  Cell proto = make_cell(TYPE_WORD, ctx);
  int32_t k = hash_table::find_or_add_word(word_table(ctx), sym, case_insensitive, &proto, added);
  return k < 0 ? -1 : word_at(ctx, uint32_t(k))->i3();
}

may_gc int32_t add_word(NodeId ctx, uint32_t sym) {
  RootedNode keep(ctx);
  int32_t added = -1;
  int32_t found = find_or_add(keep, sym, true, &added);
  if (found >= 0) return found;
  if (!is_stack(keep)) append_value(cell(keep).w2, unset_cell());
  return added;
}

may_gc bool add_with(NodeId ctx, uint32_t sym, const Cell& value) {
  RootedNode keep(ctx);
  RootedCell v(value);
  int32_t added = -1;
  if (find_or_add(keep, sym, true, &added) >= 0) return false;
  if (is_stack(keep)) fire(ErrId::NOT_IN_CONTEXT, make_cell(TYPE_WORD, keep, sym, uint32_t(added)));
  append_value(cell(keep).w2, *v);
  return true;
}

may_gc void put_value(NodeId ctx, uint32_t sym, const Cell& value) {
  RootedNode keep(ctx);
  RootedCell v(value);
  int32_t added = -1;
  int32_t found = find_or_add(keep, sym, true, &added);
  if (found >= 0) {
    Cell* slot = value_for_store(keep, uint32_t(found));
    if (!slot) fire(ErrId::NOT_DEFINED, make_cell(TYPE_WORD, keep, sym, uint32_t(found)));
    *slot = *v;
    return;
  }
  if (is_stack(keep)) fire(ErrId::NOT_IN_CONTEXT, make_cell(TYPE_WORD, keep, sym, uint32_t(added)));
  append_value(cell(keep).w2, *v);
}

may_gc bool collect_set_words(NodeId ctx, const Cell& block) {
  RootedNode keep(ctx);
  RootedNode blk(block.node());
  if (!blk) return false;
  uint32_t before = value_count(keep);
  for (uint32_t i = uint32_t(std::max(block.index(), 0));; i++) {
    Buffer* b = node_buffer(blk);
    if (i >= b->used() / sizeof(Cell)) break;
    const Cell& c = b->cells()[i];
    if (c.is(TYPE_SET_WORD)) add_word(keep, c.w2);
  }
  return value_count(keep) > before;
}

// --- get and set -------------------------------------------------------------------

const Cell* get_in(const Cell& word, NodeId ctx) {
  int32_t index = word.i3();
  if (index < 0) {
    if (word.w1 && word.w2 == sym_exact(SymId::SELF)) return &owner(word.w1);
    fire(ErrId::NO_VALUE, word);
  }
  const Cell* v = ctx ? value_at(ctx, uint32_t(index)) : nullptr;
  if (!v) fire(ErrId::NOT_IN_CONTEXT, word);
  return v;
}

may_gc Cell* set_in(Cell* word, const Cell& value, NodeId ctx, bool notify) {
  if (!ctx) fire(ErrId::NOT_IN_CONTEXT, *word);
  RootedNode keep(ctx);
  RootedCell v(value);
  int32_t index = word->i3();
  if (index < 0) {
    index = find_word(keep, word->w2, true);
    if (index < 0) {
      if (is_stack(keep)) fire(ErrId::NOT_IN_CONTEXT, *word);
      index = add_word(keep, word->w2);
    }
    word->w3 = uint32_t(index);
  }
  Cell* slot = value_for_store(keep, uint32_t(index));
  if (!slot) fire(ErrId::NOT_DEFINED, *word);
  if (kind(keep) != KIND_OBJECT || is_stack(keep)) {
    *slot = *v;
    return slot;
  }
  mark_changed(keep, uint32_t(index));
  if (!notify) {
    *slot = *v;
    return slot;
  }
  // The handler sees the new value in place and the old one as argument.
  RootedCell old(*slot);
  *slot = *v;
  RootedCell w(*word);
  Cell* top = g_stack.top;
  object::on_context_change(keep, *w, *old, *v);
  g_stack.top = top;
  // The handler may have stored there again: the cell answered is the
  // caller's to write.
  slot = value_for_store(keep, uint32_t(index));
  if (!slot) fire(ErrId::NOT_DEFINED, *w);
  return slot;
}

// --- making contexts -----------------------------------------------------------------

may_gc NodeId create(uint32_t slots, bool stack, bool self, NodeId source, Kind k) {
  uint32_t n = std::max<uint32_t>(slots, 1);
  RootedNode src(source);
  RootedNode node(alloc_unset_cells(2));
  node_buffer(node)->tail = 2 * sizeof(Cell);
  uint32_t header = TYPE_CONTEXT | (uint32_t(k) << KIND_SHIFT) | (self ? SELF_FLAG : 0) | (stack ? STACK_VALUES : 0);
  // The cell is valid before each allocation that follows, so the new table
  // and values are reachable from the node as soon as they exist.
  cell(node) = Cell{header, 0, stack ? NO_STACK_VALUES : 0, 0};
  NodeId table = src ? hash_table::copy(word_table(src), 0) : hash_table::make(n, 0, hash_table::KIND_WORDS);
  cell(node).w1 = table;
  if (!stack) {
    NodeId values = alloc_unset_cells(n);
    cell(node).w2 = values;
  }
  return node;
}

may_gc NodeId from_spec(const Cell& spec, bool stack, bool self, Kind k) {
  RootedNode blk(spec.node());
  uint32_t ncells = blk ? series_length(blk) : 0;
  RootedNode ctx(create(ncells, stack, self, 0, k));
  uint32_t count = 0;
  for (uint32_t i = 0; blk; i++) {
    Buffer* b = node_buffer(blk);
    if (i >= b->used() / sizeof(Cell)) break;
    Cell c = b->cells()[i];
    switch (c.type()) {
      case TYPE_WORD:
      case TYPE_GET_WORD:
      case TYPE_LIT_WORD:
      case TYPE_REFINEMENT: {
        int32_t added = -1;
        if (find_or_add(ctx, c.w2, true, &added) < 0) count++;
        break;
      }
      default: break;
    }
  }
  if (!stack) {
    // The value series was made with room for every cell of the spec.
    Buffer* v = node_buffer(cell(ctx).w2);
    for (uint32_t i = 0; i < count; i++) v->cells()[i] = unset_cell();
    v->tail = v->head + count * sizeof(Cell);
  }
  return ctx;
}

may_gc NodeId clone_sharing(Cell* object, Kind k) {
  NodeId src = object->w1;
  if (!src || is_stack(src) || word_count(src) > SHARED_WORDS_MAX) fire(ErrId::INVALID_ARG, *object);
  NodeId ctx = share_words_of(src, 0, k);
  object->w1 = ctx;
  return ctx;
}

may_gc NodeId clone(Cell* object, Kind k, bool copy) {
  NodeId src = object->w1;
  if (!src) fire(ErrId::INVALID_ARG, *object);
  // Objects made from one small prototype share its word table until one
  // of them adds a word: the prototype gives up its own table first, so
  // that no owner can grow a table that others read.
  if (!shares_words(src) && k == KIND_OBJECT && kind(src) == KIND_OBJECT && !is_stack(src) &&
      word_count(src) <= SHARED_WORDS_MAX) {
    uint32_t flags = 0;
    for (uint32_t i = 0, n = word_count(src); i < n; i++)
      if (word_at(src, i)->header & WORD_CHANGED) flags |= 1u << i;
    cell(src).header |= SHARED_WORDS;
    cell(src).w3 = flags;
  }
  if (shares_words(src)) {
    NodeId ctx = share_words_of(src, cell(src).w3, k, copy && !is_stack(src));
    object->w1 = ctx;
    return ctx;
  }
  uint32_t flags = cell(src).header;
  RootedNode ctx(create(word_count(src), flags & STACK_VALUES, flags & SELF_FLAG, src, k));
  uint32_t n = word_count(ctx);
  for (uint32_t i = 0; i < n; i++) word_at(ctx, i)->w1 = ctx;
  if (!is_stack(ctx)) {
    // Fresh values, one per word, for the caller to fill.
    NodeId values = cell(ctx).w2;
    if (node_buffer(values)->capacity < uint64_t(n) * sizeof(Cell)) expand_series(values, uint64_t(n) * sizeof(Cell));
    Buffer* v = node_buffer(values);
    for (uint32_t i = 0; i < n; i++) v->cells()[i] = unset_cell();
    v->tail = v->head + n * sizeof(Cell);
  }
  object->w1 = ctx;
  return ctx;
}

// --- binding -------------------------------------------------------------------------------

int32_t bind_word(NodeId ctx, Cell* word) {
  int32_t index = find_word(ctx, word->w2, true);
  if (index >= 0) {
    word->w1 = ctx;
    word->w3 = uint32_t(index);
  }
  return index;
}

namespace {

// The lookups of one bind, by the word's symbol: a block names the same
// words again and again, and the context's words do not change while it is
// bound. An entry counts only for the bind whose number it carries, so a
// bind starts with none and needs no clearing.
struct BindMemo {
  struct Entry {
    uint64_t bind;
    uint32_t symbol;
    int32_t index;
  };
  static constexpr uint32_t SIZE = 512;
  Entry entries[SIZE] = {};
  uint64_t binds = 0;
};
BindMemo g_bind_memo;

int32_t memo_find_word(uint64_t bind_number, NodeId ctx, uint32_t sym) {
  BindMemo::Entry& e = g_bind_memo.entries[(sym * 0x9E3779B1u) >> 23];
  if (e.bind == bind_number && e.symbol == sym) return e.index;
  int32_t index = find_word(ctx, sym, true);
  e = {bind_number, sym, index};
  return index;
}

may_gc void bind_deep(const Cell& block, NodeId ctx, bool self_flag, uint64_t bind_number) {
  NodeId n = block.node();
  if (!n || cycles_find(n)) return;
  CycleScope guard(n);
  uint32_t self_sym = sym_exact(SymId::SELF);
  for (uint32_t i = uint32_t(std::max(block.index(), 0));; i++) {
    Buffer* b = node_buffer(n);
    if (i >= b->used() / sizeof(Cell)) break;
    Cell c = b->cells()[i];
    TypeId t = c.type();
    if (is_any_block(t)) {
      bind_deep(c, ctx, self_flag, bind_number);
    } else if (is_bindable_word(t)) {
      if (self_flag && t == TYPE_WORD && c.w2 == self_sym) {
        c.w1 = ctx;
        c.w3 = uint32_t(-1);
      } else {
        int32_t index = memo_find_word(bind_number, ctx, c.w2);
        if (index < 0) continue;
        c.w1 = ctx;
        c.w3 = uint32_t(index);
      }
      node_buffer(n)->cells()[i] = c;
      series_changed(n);
    }
  }
}

// bind_two's lookups: both contexts' answers for a symbol.
struct PairMemo {
  struct Entry {
    uint64_t bind;
    uint32_t symbol;
    int32_t inner;
    int32_t outer;
  };
  static constexpr uint32_t SIZE = 512;
  Entry entries[SIZE] = {};
};
PairMemo g_pair_memo;

may_gc void bind_two_deep(const Cell& block, NodeId inner, NodeId outer, uint64_t bind_number) {
  NodeId n = block.node();
  if (!n || cycles_find(n)) return;
  CycleScope guard(n);
  uint32_t self_sym = sym_exact(SymId::SELF);
  for (uint32_t i = uint32_t(std::max(block.index(), 0));; i++) {
    Buffer* b = node_buffer(n);
    if (i >= b->used() / sizeof(Cell)) break;
    Cell c = b->cells()[i];
    TypeId t = c.type();
    if (is_any_block(t)) {
      bind_two_deep(c, inner, outer, bind_number);
    } else if (is_bindable_word(t)) {
      PairMemo::Entry& e = g_pair_memo.entries[(c.w2 * 0x9E3779B1u) >> 23];
      if (e.bind != bind_number || e.symbol != c.w2)
        e = {bind_number, c.w2, find_word(inner, c.w2, true), find_word(outer, c.w2, true)};
      if (e.inner >= 0) {
        c.w1 = inner;
        c.w3 = uint32_t(e.inner);
      } else if (t == TYPE_WORD && c.w2 == self_sym) {
        c.w1 = outer;
        c.w3 = uint32_t(-1);
      } else if (e.outer >= 0) {
        c.w1 = outer;
        c.w3 = uint32_t(e.outer);
      } else {
        continue;
      }
      node_buffer(n)->cells()[i] = c;
      series_changed(n);
    }
  }
}

}  // namespace

may_gc void bind(const Cell& block, NodeId ctx, bool self_flag) {
  bind_deep(block, ctx, self_flag, ++g_bind_memo.binds);
}

may_gc void bind_two(const Cell& block, NodeId inner, NodeId outer) {
  bind_two_deep(block, inner, outer, ++g_bind_memo.binds);
}

// --- global context ---------------------------------------------------------------

may_gc Cell add_global_word(uint32_t sym, bool case_insensitive, bool keep_text) {
  NodeId g = g_global;
  int32_t added = -1;
  Cell proto = make_cell(TYPE_WORD, g);
  int32_t k = hash_table::find_or_add_word(word_table(g), sym, case_insensitive, &proto, &added);
  if (k >= 0) {
    Cell w = *word_at(g, uint32_t(k));
    w.header = TYPE_WORD;
    if (keep_text) w.w2 = sym;
    return w;
  }
  append_value(cell(g).w2, unset_cell());
  uint32_t index = uint32_t(added);
  if (symbol::get_alias(sym) > 0) {
    // A case variant shares the value of the first case-insensitive match
    // (itself when it is the only one).
    int32_t first = table_position(g, sym, true);
    if (first >= 0 && uint32_t(first) != uint32_t(added)) {
      index = word_at(g, uint32_t(first))->w3;
      word_at(g, uint32_t(added))->w3 = index;
    }
  }
  return make_cell(TYPE_WORD, g, sym, index);
}

const Cell* word_value_cell(NodeId ctx, uint32_t sym) {
  if (!ctx || is_stack(ctx)) ctx = g_global;
  int32_t index = find_word(ctx, sym, true);
  return index < 0 ? nullptr : value_at(ctx, uint32_t(index));
}

}  // namespace vel::context

namespace vel {

namespace {

// VELBIN: a context standing as a value reads as an object over it,
// without class; no record writes one.
may_gc void context_read_record(velbin::Reader& r, NodeId into, const velbin::RecordHead& h) {
  r.rewind(h.at);  // the context reader reads its own tag
  velbin::read_object_body(r, into, false, nullptr, h.new_line, true);
}

}  // namespace

// context! cells only head context nodes: no action applies to them.
void register_type_CONTEXT() {
  TypeBuilder(TYPE_CONTEXT).velbin(velbin::write_no_record, context_read_record).done();
}

}  // namespace vel
