// Change reports to the owners of series.
//
// An object that defines on-deep-change* is told when a series held in one
// of its fields is modified in place. Every modifying series action reports
// twice: before the change (the answer says whether an owner was told) and
// after it. The ownership table that answers these reports lives in
// ownership.cpp.
#pragma once
#include <cstdint>
#include <cstring>

#include "cell.h"
#include "datatypes/context.h"
#include "memory.h"

namespace vel {

// The action words of the reports, in before/after pairs. The table maps
// them to their words when it calls the owner.
#define VEL_CHANGE_WORDS(X)                                                                \
  X(RANDOM, "random") X(RANDOMIZED, "randomized") X(MOVE, "move") X(MOVED, "moved")         \
  X(CLEAR, "clear") X(CLEARED, "cleared") X(POKE, "poke") X(POKED, "poked")                 \
  X(REMOVE, "remove") X(REMOVED, "removed") X(REVERSE, "reverse") X(REVERSED, "reversed")   \
  X(TAKE, "take") X(TAKEN, "taken") X(PUT, "put") X(PUT_ED, "put-ed") X(SORT, "sort")       \
  X(SORTED, "sorted") X(APPEND, "append") X(APPENDED, "appended") X(INSERT, "insert")       \
  X(INSERTED, "inserted") X(CHANGE, "change") X(CHANGED, "changed") X(SWAP, "swap")         \
  X(SWAPED, "swaped") X(TRIM, "trim") X(TRIMMED, "trimmed")

enum class ChangeWord : uint8_t {
#define VEL_X(cname, name) cname,
  VEL_CHANGE_WORDS(VEL_X)
#undef VEL_X
};

// Whether a series value may have an owner: the fast test before a report.
// The owned flag is in the series' buffer (an image's is the buffer of its
// size, its identity), so that every copy of the value sees it.
inline bool series_flagged_owned(const Cell& series) {
  NodeId n = series.node();
  return n && (node_buffer(n)->flags & BUF_OWNED);
}

// Tells the series' owner (its on-deep-change* runs, so anything may
// happen) and answers true when there was one to tell.
may_gc bool ownership_check(const Cell& series, ChangeWord action, const Cell& value, int32_t index,
                            int32_t count);

// The report as every modifying action makes it: free for a series that
// no object owns.
inline may_gc bool report_change(const Cell& series, ChangeWord action, const Cell& value, int32_t index,
                                 int32_t count) {
  return series_flagged_owned(series) && ownership_check(series, action, value, index, count);
}

// What the answer "the owner's handler does nothing for this report" rests
// on: cells with the values they held (found while g_buffer_moves had the
// value the memo keeps beside them) and series with the stamps they had.
// It holds while every cell keeps its value and every stamp its count.
// Unused places read a cell and a stamp of its own that never change, so
// that the check is one fixed run of loads; the sizes are what a face's
// answer reads (gui/routines.cpp), and a proof that needs more is not kept.
//
// Each cell is a value of an object context, which the kept answer watches
// (context::watch): while no store into a watched context was counted
// (context::g_watched_stores) since the cells were last compared, they
// hold what they held, and only the stamps are read. The one cell of no
// context is a function's body, written only when the function is made.
struct QuietProof {
  static constexpr uint32_t MAX_CELLS = 9, MAX_NODES = 5;
  const Cell* cells[MAX_CELLS];
  Cell values[MAX_CELLS];
  NodeId contexts[MAX_CELLS];  // each cell's context, 0 for a function's body
  const uint32_t* stamps_at[MAX_NODES];
  NodeId nodes[MAX_NODES];
  // The stamps' sum. While no node is freed (the proof is checked only
  // while g_buffer_moves keeps the value it was made under) a stamp only
  // grows: the sum now is the one kept only when every stamp is.
  uint64_t stamp_sum = 0;
  uint32_t cell_count = 0, node_count = 0;
  bool incomplete = false;  // more than fit, or not all of it followed: not remembered

  QuietProof() {
    for (uint32_t i = 0; i < MAX_CELLS; i++) {
      cells[i] = &kNoCell;
      values[i] = kNoCell;
      contexts[i] = 0;
    }
    for (uint32_t i = 0; i < MAX_NODES; i++) {
      stamps_at[i] = &kNoStamp;
      nodes[i] = 0;
    }
  }
  // Value cell c of the object context ctx.
  void watch(NodeId ctx, const Cell* c) {
    if (cell_count == MAX_CELLS || !ctx) {
      incomplete = true;
      return;
    }
    contexts[cell_count] = ctx;
    cells[cell_count] = c;
    values[cell_count++] = *c;
  }
  // The body cell of a function: its more series is made with it and
  // the cell never written again.
  void watch_body(const Cell* c) {
    if (cell_count == MAX_CELLS) {
      incomplete = true;
      return;
    }
    cells[cell_count] = c;
    values[cell_count++] = *c;
  }
  // The stamps live beside the node slots, in memory reserved once: the
  // address of one stays good whatever the collector does.
  void stamp(NodeId n) {
    if (node_count == MAX_NODES || series_stamp(n) == STAMP_WORN) {
      incomplete = true;
      return;
    }
    stamps_at[node_count] = &g_node_stamps[n];
    nodes[node_count++] = n;
    stamp_sum += series_stamp(n);
  }
  bool same_reads(const QuietProof& o) const {
    if (cell_count != o.cell_count || node_count != o.node_count) return false;
    for (uint32_t i = 0; i < cell_count; i++)
      if (cells[i] != o.cells[i]) return false;
    for (uint32_t i = 0; i < node_count; i++)
      if (nodes[i] != o.nodes[i]) return false;
    return true;
  }
  [[gnu::always_inline]] uint64_t stamps_now() const {
    uint64_t sum = 0;
#pragma GCC unroll 16
    for (uint32_t i = 0; i < MAX_NODES; i++) sum += *stamps_at[i];
    return sum;
  }
  [[gnu::always_inline]] bool stamps_hold() const { return stamps_now() == stamp_sum; }
  // Every read made and or'ed, without a branch per cell: most checks hold.
  // A cell is compared whole, as one 16-byte vector.
  [[gnu::always_inline]] bool holds() const {
    typedef uint64_t Pair __attribute__((vector_size(16)));
    static_assert(sizeof(Cell) == sizeof(Pair));
    Pair diff = {0, 0};
#pragma GCC unroll 16
    for (uint32_t i = 0; i < MAX_CELLS; i++) {
      Pair a, b;
      std::memcpy(&a, cells[i], sizeof a);
      std::memcpy(&b, &values[i], sizeof b);
      diff |= a ^ b;
    }
    return (diff[0] | diff[1] | (stamps_now() ^ stamp_sum)) == 0;
  }

 private:
  static constexpr Cell kNoCell = {};
  static constexpr uint32_t kNoStamp = 0;
};

constexpr uint32_t change_bit(ChangeWord w) { return 1u << uint32_t(w); }

namespace detail {

// The last answers "the owner's handler does nothing for this report",
// one per series (by node, a few slots): a change repeated on the same
// series is then answered by its proof, without the table or the handler.
// Held as node numbers only, never followed before the proof is checked:
// a node freed and taken again bumps g_buffer_moves. A change of the
// table's bindings counts as a store into a watched context, so that the
// answer's check after one (quiet_recheck) compares the bindings too.
// None is kept while a do/trace run is under way, and the start of one
// drops them all (trace::start): a trace sees every call of a handler.
struct QuietAnswer {
  NodeId key = 0;
  uint32_t missing = ~0u;  // the change_bit of each action not answered
  uint64_t moves = 0, bindings = 0;
  uint64_t stores = 0;  // context::g_watched_stores when the cells were last found holding
  // moves plus stores: both counts only grow, so the sum now is this one
  // only while each count is its own.
  uint64_t counts = 0;
  QuietProof proof;
};
constexpr uint32_t QUIET_SLOTS = 8;
extern QuietAnswer g_quiet[QUIET_SLOTS];

inline QuietAnswer& quiet_slot(NodeId key) { return g_quiet[(key * 0x9E3779B1u) >> 29]; }

// After a buffer moved, a store into a watched context or a change of the
// bindings: whether the answer for the series still holds, the stores
// counted from here when it does. Out of line, so that the check before it
// needs no registers of its own.
[[gnu::noinline]] bool quiet_recheck(const Cell& series);

}  // namespace detail

// Whether every report in `actions` (change_bit values or'ed) of the series
// is known to need no call of its owner's handler: one that answered so
// with a proof (ownership_check keeps the last few) that still holds. The
// series is flagged owned (a node of its own, the table made).
[[gnu::always_inline]] inline bool ownership_quiet(const Cell& series, uint32_t actions) {
  NodeId key = series.node();
  detail::QuietAnswer& q = detail::quiet_slot(key);
  if (q.key != key || (q.missing & actions)) return false;
  // No buffer moved and no store into a watched context since the cells
  // were compared: they still hold.
  if (q.counts != g_buffer_moves + context::g_watched_stores) [[unlikely]]
    return detail::quiet_recheck(series);
  return q.proof.stamps_hold();
}

// Drops the quiet answers kept: what a handler's answer was decided by has
// changed in a way no proof follows (the engine's handlers kept again).
void ownership_forget_quiet();

// The owner recorded for a series node (the object) into *owner, or false.
may_gc bool ownership_get_owner(NodeId series, Cell* owner);
// The field word recorded with a series node into *word, or false.
may_gc bool ownership_get_word(NodeId series, Cell* word);
// Records owner and field word for the value and what is nested in it; the
// first owner of a series keeps it.
may_gc void ownership_bind(const Cell& value, const Cell& owner, const Cell& field_word);
// Binds what every field of the object holds to it (each under its own
// field word) and sets the owns-series flag of its context.
may_gc void ownership_bind_owner(const Cell& owner);
// Removes the ownership of the value and of what is nested in it.
may_gc void ownership_unbind(const Cell& value);
// The same where the owner's field (its word) gave it: a series another
// field or owner holds keeps its entry.
may_gc void ownership_unbind(const Cell& value, const Cell& owner, const Cell& field_word);

// The table: a kind 4 hash table keyed by series node (an object's context
// node), three value cells per entry {owned value, owner object, field
// word}; 0 until the first binding makes it, which registers it with the
// collector as a weak table (roots.h): an entry lives only while its series
// and its owner's context do.
NodeId ownership_table();

}  // namespace vel
