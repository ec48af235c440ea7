// The ownership table: which object a series belongs to, and under which
// field. Entries are made only while the series' owned flag is clear, so
// the first owner of a series keeps it; the flag is the fast test every
// modifying action makes before asking the table.
#include "datatypes/ownership.h"

#include "collector.h"
#include "cycle.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "families.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "eval.h"
#include "hashtable.h"
#include "roots.h"

namespace vel {

namespace {

constexpr const char* kChangeWordNames[] = {
#define VEL_X(cname, name) name,
    VEL_CHANGE_WORDS(VEL_X)
#undef VEL_X
};

// The runtime words of the change words, in the same order.
constexpr SymId kChangeSyms[] = {
    SymId::RANDOM, SymId::RANDOMIZED, SymId::MOVE,   SymId::MOVED,    SymId::CLEAR,   SymId::CLEARED,
    SymId::POKE,   SymId::POKED,      SymId::REMOVE, SymId::REMOVED,  SymId::REVERSE, SymId::REVERSED,
    SymId::TAKE,   SymId::TAKEN,      SymId::PUT,    SymId::PUT_ED,   SymId::SORT,    SymId::SORTED,
    SymId::APPEND, SymId::APPENDED,   SymId::INSERT, SymId::INSERTED, SymId::CHANGE,  SymId::CHANGED,
    SymId::SWAP,   SymId::SWAPED,     SymId::TRIM,   SymId::TRIMMED,
};
static_assert(sizeof(kChangeSyms) / sizeof(kChangeSyms[0]) == sizeof(kChangeWordNames) / sizeof(kChangeWordNames[0]));

// Held weakly: the collector keeps the table's own arrays, and an entry
// while its series and its owner live (roots.h, register_weak_table).
NodeId g_table = 0;

// Bumped whenever an entry is made or dropped here: a series found with an
// owner while it had one value has that owner while it keeps it. The
// collector's drops free a node, which g_buffer_moves follows.
uint64_t g_bindings = 1;

// A change of the bindings: every quiet answer is checked again at its
// next use, as after a store into a context its proof watches.
inline void bindings_changed() {
  g_bindings++;
  context::g_watched_stores++;
}

using detail::QuietAnswer;
using detail::quiet_slot;
using detail::g_quiet;

// Watches the contexts of the proof's cells: false when one cannot be.
bool watch_contexts(const QuietProof& proof) {
  for (uint32_t i = 0; i < proof.cell_count; i++)
    if (proof.contexts[i] && !context::watch(proof.contexts[i])) return false;
  return true;
}

// Keeps an answer for the series' action, unless the proof reads the
// series itself (the change would undo it) or lost some of what it read.
void quiet_keep(NodeId key, ChangeWord action, const QuietProof& proof, uint64_t moves) {
  if (proof.incomplete || moves != g_buffer_moves || trace::run_active()) return;
  for (uint32_t i = 0; i < proof.node_count; i++)
    if (proof.nodes[i] == key) return;
  // Watched from now on, the cells are compared as they are now.
  if (!watch_contexts(proof) || !proof.holds()) return;
  QuietAnswer& q = quiet_slot(key);
  // Answers share a proof only when they read the same: one for another
  // action may have read less.
  if (q.key != key || q.moves != moves || q.bindings != g_bindings || !q.proof.same_reads(proof) ||
      !q.proof.holds()) {
    q.key = key;
    q.missing = ~0u;
    q.moves = moves;
    q.bindings = g_bindings;
    q.proof = proof;
  }
  q.stores = context::g_watched_stores;
  q.counts = q.moves + q.stores;
  q.missing &= ~change_bit(action);
}

enum EntryCell : uint32_t {
  E_VALUE = hash_table::OWNED_VALUE,
  E_OWNER = hash_table::OWNED_BY,
  E_WORD = hash_table::OWNED_AS,
  E_CELLS = hash_table::OWNERSHIP_CELLS,
};

// Series kinds that carry an owned flag.
inline bool is_ownable_series(TypeId t) { return is_series_type(t) || t == TYPE_BITSET; }

// Registered from the first, while still empty, so that the list of roots
// does not depend on whether an owned series was ever made.
struct RegisterTable {
  RegisterTable() { register_weak_table("ownership table", &g_table); }
} g_register_table;

may_gc NodeId table() {
  if (!g_table) g_table = hash_table::make(16, 0, hash_table::KIND_OWNERSHIP, E_CELLS, true);
  return g_table;
}

inline uint32_t cells_in(NodeId n) { return node_buffer(n)->used() >> 4; }

may_gc void bind_value(const Cell& v_in, const Cell& owner, const Cell& word);

may_gc void bind_object_fields(NodeId ctx, const Cell& owner, bool own_words, const Cell& word) {
  RootedNode keep(ctx);
  for (uint32_t i = 0; i < context::value_count(keep); i++) {
    Cell v = *context::value_at(keep, i);
    // Only series and objects hold anything to own (as bind_value tells).
    if (v.type() != TYPE_OBJECT && !is_ownable_series(v.type())) continue;
    if (is_any_object(v.type()) && v.w1 == owner.w1) continue;
    Cell w = word;
    if (own_words) {
      w = context::word_of(keep, i);
      w.header = TYPE_WORD;
    }
    RootedCell field_word(w);
    bind_value(v, owner, *field_word);
  }
}

may_gc void bind_value(const Cell& v_in, const Cell& owner_in, const Cell& word_in) {
  RootedCell v(v_in), owner(owner_in), word(word_in);
  TypeId t = v->type();
  if (is_ownable_series(t)) {
    NodeId n = v->node();
    if (!n) return;
    if (!(node_buffer(n)->flags & BUF_OWNED)) {
      bindings_changed();
      Cell* e = hash_table::put_int(table(), n);
      e[E_VALUE] = *v;
      e[E_OWNER] = *owner;
      e[E_WORD] = *word;
      node_buffer(n)->flags |= BUF_OWNED;
    }
    if (!is_any_block(t) || cycles_find(n)) return;
    CycleScope guard(n);
    WalkDepth depth;
    for (uint32_t i = 0; i < cells_in(n); i++) bind_value(node_buffer(n)->cells()[i], *owner, *word);
    return;
  }
  if (t == TYPE_OBJECT) {
    NodeId ctx = v->w1;
    if (!ctx || (node_buffer(ctx)->flags & BUF_OWNS_SERIES) || cycles_find(ctx)) return;
    CycleScope guard(ctx);
    WalkDepth depth;
    bind_object_fields(ctx, *owner, true, *word);
  }
}

// Whether a table entry records the binding to owner o under field word w:
// what leaves a field leaves its ownership only where that field gave it.
// Owner 0 stands for any binding.
bool bound_by(const Cell* e, NodeId owner, const Cell& word) {
  if (!owner) return true;
  if (e[E_OWNER].w1 != owner) return false;
  const Cell& ew = e[E_WORD];
  if (!is_all_word(ew.type()) || !is_all_word(word.type())) return ew.type() == word.type();
  return symbol::resolve(ew.w2) == symbol::resolve(word.w2);
}

// Unbinds what v holds from the owner's context node under word. A series
// that another field or another owner holds as well keeps its entry (the
// field's text inside a queued record of the face's state, say), else
// releasing the one would silence the other's reports.
may_gc void unbind_value(const Cell& v_in, NodeId owner, const Cell& word_in) {
  RootedCell v(v_in), word(word_in);
  TypeId t = v->type();
  if (is_ownable_series(t)) {
    NodeId n = v->node();
    if (!n) return;
    Cell* e = g_table ? hash_table::get_int(g_table, n) : nullptr;
    if (!e || bound_by(e, owner, *word)) {
      node_buffer(n)->flags &= ~BUF_OWNED;
      bindings_changed();
      if (e && (e = hash_table::delete_int(g_table, n)))
        for (uint32_t i = 0; i < E_CELLS; i++) e[i] = unset_cell();
    }
    if (!is_any_block(t) || cycles_find(n)) return;
    CycleScope guard(n);
    WalkDepth depth;
    for (uint32_t i = 0; i < cells_in(n); i++) unbind_value(node_buffer(n)->cells()[i], owner, *word);
    return;
  }
  if (t == TYPE_OBJECT) {
    NodeId ctx = v->w1;
    if (!ctx || (node_buffer(ctx)->flags & BUF_OWNS_SERIES) || cycles_find(ctx)) return;
    CycleScope guard(ctx);
    WalkDepth depth;
    RootedNode keep(ctx);
    for (uint32_t i = 0; i < context::value_count(keep); i++) unbind_value(*context::value_at(keep, i), owner, *word);
  }
}

}  // namespace

namespace detail {

QuietAnswer g_quiet[QUIET_SLOTS];

bool quiet_recheck(const Cell& series) {
  QuietAnswer& q = quiet_slot(series.node());
  if (q.moves != g_buffer_moves || q.bindings != g_bindings || !q.proof.holds()) return false;
  q.stores = context::g_watched_stores;
  q.counts = q.moves + q.stores;
  return true;
}

}  // namespace detail

NodeId ownership_table() { return g_table; }

may_gc bool ownership_check(const Cell& series_in, ChangeWord action, const Cell& value_in, int32_t index,
                            int32_t count) {
  if (!g_table) return false;
  bool object = is_any_object(series_in.type());
  NodeId key = object ? series_in.w1 : series_in.node();
  if (!key) return false;
  // The handler runs between the halves of a change: code compiled from
  // the series in one report is not taken for it in the next.
  if (!object && ownership_quiet(series_in, change_bit(action))) {
    series_changed(key);
    return true;
  }
  Cell* e = hash_table::get_int(g_table, key);
  if (!e || !e[E_OWNER].w3) return false;
  Cell owner = e[E_OWNER], word = e[E_WORD];
  RootedCell o(owner), w(word), s(series_in), v(value_in);
  RootedCell act(runtime_word(kChangeSyms[size_t(action)]));
  if (!object) series_changed(key);
  // Only a series' own answers are kept: a change of an object's field
  // could be one of the cells a proof reads.
  QuietProof proof;
  uint64_t moves = g_buffer_moves;
  if (object::fire_on_deep_change(*o, *w, *s, *act, *v, index, count, object ? nullptr : &proof))
    quiet_keep(key, action, proof, moves);
  return true;
}

void ownership_forget_quiet() {
  for (QuietAnswer& q : g_quiet) q.key = 0;
}

may_gc bool ownership_get_owner(NodeId series, Cell* owner) {
  if (!g_table || !series) return false;
  Cell* e = hash_table::get_int(g_table, series);
  if (!e) return false;
  *owner = e[E_OWNER];
  return true;
}

may_gc bool ownership_get_word(NodeId series, Cell* word) {
  if (!g_table || !series) return false;
  Cell* e = hash_table::get_int(g_table, series);
  if (!e) return false;
  *word = e[E_WORD];
  return true;
}

may_gc void ownership_bind(const Cell& value, const Cell& owner, const Cell& field_word) {
  bind_value(value, owner, field_word);
}

may_gc void ownership_bind_owner(const Cell& owner_in) {
  RootedCell owner(owner_in);
  NodeId ctx = owner->w1;
  if (!ctx) return;
  {
    // The owner's own context is on the guard, so a field that leads back
    // to it is not walked again.
    CycleScope guard(ctx);
    bind_object_fields(ctx, *owner, true, none_cell());
  }
  node_buffer(owner->w1)->flags |= BUF_OWNS_SERIES;
}

may_gc void ownership_unbind(const Cell& value) { unbind_value(value, 0, none_cell()); }

may_gc void ownership_unbind(const Cell& value, const Cell& owner, const Cell& field_word) {
  unbind_value(value, owner.w1, field_word);
}

}  // namespace vel
