// The hot path of reactivity (gui/reactivity.vel): the reactions of one
// changed field and the propagation they start, over the library's own
// relation index, queue and marks. Each step reads and writes the same
// Vel values the library's words do, in the same order, so that a script
// sees the queue, the marks and the errors exactly as it would if the
// library ran them itself; what falls outside the common case (an index
// to make again, a reaction that is a function or sets a word, a walk
// whose relations went meanwhile) goes back to the library's words.
#include <algorithm>
#include <cstdint>

#include "compare_ops.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/symbol.h"
#include "eval.h"
#include "families.h"
#include "evaluator/natives_control.h"
#include "frame.h"
#include "gui/own_handler.h"
#include "gui/platform.h"
#include "hashtable.h"
#include "roots.h"
#include "routine_frames.h"
#include "stack.h"

namespace vel::gui {

namespace {

// system/reactivity and the context of the words it keeps to itself,
// which the library's calls pass.
enum EngineCell { ENGINE_REACTIVITY, ENGINE_STATE, ENGINE_CELLS };
Cell g_engine[ENGINE_CELLS];
StaticRoot g_engine_root("reactivity: the engine's objects", g_engine, ENGINE_CELLS);

// Positions of the fields read here, found once: the library never adds
// fields to either object.
enum Field {
  RELATIONS, QUEUE, DEBUG_Q,                                 // system/reactivity
  SOURCES, SIZE, STAMP, DISABLED, ROUND,                     // the engine's own
  RUN_CHECK, CHECK_ENTRY, RUN_REACTION, REPORT, FIELD_COUNT, // its words in Vel
};
constexpr const char* kFieldNames[FIELD_COUNT] = {
    "relations", "queue", "debug?", "sources", "size", "stamp", "disabled", "round",
    "run-check", "check-entry", "run-reaction", "report",
};
int32_t g_index[FIELD_COUNT];
bool g_ready = false;

// Both are objects, whose fields stay where they are found.
[[gnu::always_inline]] inline const Cell& at(Field f) {
  const Cell& obj = g_engine[f < SOURCES ? ENGINE_REACTIVITY : ENGINE_STATE];
  return node_buffer(context::cell(obj.w1).w2)->cells()[g_index[f]];
}
// The same for a store.
inline Cell& at_for_store(Field f) {
  context::note_store(g_engine[f < SOURCES ? ENGINE_REACTIVITY : ENGINE_STATE].w1);
  return const_cast<Cell&>(at(f));
}

// A series cell's element k from its head, or none past its tail.
Cell element(const Cell& series, uint32_t k) {
  return k < block::total(series) ? *block::rs_abs_at(series, k) : none_cell();
}

bool same_integer(const Cell& a, const Cell& b) { return a.is(TYPE_INTEGER) && b.is(TYPE_INTEGER) && a.w2 == b.w2; }

// Calls one of the engine's Vel words.
may_gc Status call_word(Field f, const Cell* args, uint32_t count) {
  RootedCell fn(at(f));
  Cell answer;
  return interp::call_callback(*fn, field_symbol(kFieldNames[f]), 0, args, count, &answer);
}

// try/all of a reaction's block; an error is reported with its code.
may_gc Status run_block(const Cell& code_in) {
  RootedCell code(code_in);
  uint32_t top = cell_index(g_stack.top);
  push(*code);
  push(logic_cell(true));
  push(logic_cell(false));
  Cell* base = g_stack.top - 3;
  bool caught = false;
  Status s = run_try(base, true, &caught);
  Cell result = base[RESULT];
  g_stack.top = g_stack.begin + top;
  // As `if error? try/all code [...]`: an error the block answers without
  // raising it is reported too.
  if (s != Status::OK || !result.is(TYPE_ERROR)) return s;
  Cell args[2] = {result, *code};
  RootedCells keep(args, 2);
  return call_word(REPORT, args, 2);
}

// run-reaction: a block reaction whose target takes no result runs here.
may_gc Status run_reaction(const Cell& reaction, const Cell& target) {
  if (reaction.is(TYPE_BLOCK) && !target.is(TYPE_SET_WORD)) return run_block(reaction);
  Cell args[2] = {reaction, target};
  RootedCells keep(args, 2);
  return call_word(RUN_REACTION, args, 2);
}

// The last queue entry not marked done, the entries after it gone: its
// position, or false when every entry is done.
bool last_pending(Cell* entry) {
  const Cell& queue = at(QUEUE);
  if (!is_any_block(queue.type())) return false;
  // The flags are every fourth cell from the queue's fourth; the walk goes
  // back from the last of them.
  uint32_t n = block::total(queue), first = uint32_t(std::max(0, queue.index())) + 3;
  if (n <= first) return false;
  int64_t found = first + (n - 1 - first) / 4 * 4;
  for (; found >= first; found -= 4) {
    const Cell& c = *block::rs_abs_at(queue, uint32_t(found));
    if (c.is(TYPE_LOGIC) && c.w1 == 0) break;
  }
  if (found < first) return false;
  block::rs_clear_from(queue, uint32_t(found) + 1);
  series_changed(queue.node());
  *entry = queue;
  entry->w1 = uint32_t(found - 3);
  return true;
}

void clear_queue() {
  const Cell& queue = at(QUEUE);
  if (!is_any_block(queue.type())) return;
  block::rs_clear(queue);
  series_changed(queue.node());
}

void next_round() {
  Cell& round = at_for_store(ROUND);
  if (round.is(TYPE_INTEGER)) round = integer_cell(round.i2() + 1);
}

// One propagation: the first reaction, then the queue from its tail.
// Stepping back from the tail, the entries marked done go and the first
// one that is not runs; it goes too when it queued nothing, else it is
// marked done and the queue is walked again from its tail, so that what it
// queued runs first (when that is one entry, it is the one after it). The
// propagation's number moves on at its end, so that no mark holds the
// next one's. A halt ends it with the queue empty and reactions enabled.
may_gc Status propagate(const Cell& entry_in) {
  RootedCell entry(entry_in);
  RootedCell e;
  clear_queue();
  {
    const Cell& queue = at(QUEUE);
    block::rs_append_block(queue.node(), *entry);
    const Cell& q = at(QUEUE);
    uint32_t done = uint32_t(std::max(0, q.index())) + 3;
    if (done < block::total(q)) *block::rs_abs_at(q, done) = logic_cell(true);
    series_changed(q.node());
  }
  uint32_t k = uint32_t(std::max(0, entry->index()));
  Status s = run_reaction(element(*entry, k + 1), element(*entry, k + 2));
  bool more = s == Status::OK && last_pending(e.get());
  while (more) {
    uint32_t i = uint32_t(e->index());
    Cell reaction = element(*e, i + 1), target = element(*e, i + 2);
    s = run_reaction(reaction, target);
    if (s != Status::OK) break;
    uint32_t n = block::total(*e);
    if (i + 4 >= n) {
      block::rs_clear_from(*e, i);
      series_changed(e->node());
      more = last_pending(e.get());
    } else {
      *block::rs_abs_at(*e, i + 3) = logic_cell(true);
      series_changed(e->node());
      if (i + 8 >= n) e->w1 = i + 4;
      else more = last_pending(e.get());
    }
  }
  clear_queue();
  next_round();
  if (s == Status::HALT) at_for_store(DISABLED) = integer_cell(0);
  return s;
}

// The index's list of a reactor's field, or none: its entries and marks
// (two values a relation). Lists found are kept by reactor and field
// symbol while the index stays the one they were found in: neither made
// again (stamp) nor grown (size), which is the only way a field's list can
// change or one appear.
struct Found {
  NodeId object;
  uint32_t sym, gen;
};
constexpr uint32_t FOUND_SLOTS = 8192;
Found g_found[FOUND_SLOTS];
Cell g_found_lists[FOUND_SLOTS];
// The table is probed in order and emptied at once (by its generation)
// when it is half full or the index is no longer the one it was filled
// from.
uint32_t g_found_gen = 1, g_found_count = 0;
bool g_found_any = false;  // a list was ever kept
Cell g_found_stamp, g_found_size;
NodeId g_found_sources = 0;

// A start from the snapshot: the lists found name the heap it replaced.
void forget_found_lists() {
  g_found_gen++;
  g_found_count = 0;
  g_found_sources = 0;
  if (g_found_any) std::fill(std::begin(g_found_lists), std::end(g_found_lists), Cell{});
  g_found_any = false;
}
StaticRoot g_found_root("reactivity: the index's lists found", g_found_lists, FOUND_SLOTS, forget_found_lists);

bool same_cell(const Cell& a, const Cell& b) {
  return a.header == b.header && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

void forget_found() {
  g_found_gen++;
  g_found_count = 0;
}

may_gc Cell field_group(const Cell& reactor_in, const Cell& field_in) {
  uint32_t sym = symbol::resolve(field_in.w2);
  NodeId object = reactor_in.w1;
  if (g_found_sources != at(SOURCES).node() || !same_cell(g_found_stamp, at(STAMP)) ||
      !same_cell(g_found_size, at(SIZE))) {
    forget_found();
    g_found_sources = at(SOURCES).node();
    g_found_stamp = at(STAMP);
    g_found_size = at(SIZE);
  }
  uint32_t h = ((object * 0x9E3779B1u) ^ (sym * 0x85EBCA77u)) & (FOUND_SLOTS - 1);
  for (; g_found[h].gen == g_found_gen; h = (h + 1) & (FOUND_SLOTS - 1))
    if (g_found[h].object == object && g_found[h].sym == sym) return g_found_lists[h];
  RootedCell reactor(reactor_in);
  RootedCell field(field_in);
  Cell group = none_cell();
  int32_t i = hash_table::get(at(SOURCES).w3, *reactor, std::max(0, at(SOURCES).index()), 1, CMP_SAME);
  if (i >= 0) {
    Cell rels = element(at(SOURCES), uint32_t(i) + 1);
    Cell fields = rels.is(TYPE_BLOCK) ? element(rels, uint32_t(std::max(0, rels.index()))) : none_cell();
    if (fields.is(TYPE_MAP) && !map::select_quiet(fields, *field, &group)) group = map::get(fields, *field, false);
  }
  if (++g_found_count > FOUND_SLOTS / 2) {
    forget_found();
    g_found_count = 1;
    h = ((object * 0x9E3779B1u) ^ (sym * 0x85EBCA77u)) & (FOUND_SLOTS - 1);
  }
  g_found[h] = {object, sym, g_found_gen};
  g_found_lists[h] = group;
  g_found_any = true;
  return group;
}

// The relations of a reactor's field: the first one reached with an
// empty queue starts a propagation; while one runs, they join its queue
// unless already queued in it. What the index does not answer at once
// goes to run-check.
may_gc Status check_field(const Cell& reactor_in, const Cell& field_in) {
  const Cell& disabled = at(DISABLED);
  const Cell& relations = at(RELATIONS);
  const Cell& sources = at(SOURCES);
  if (disabled.is(TYPE_INTEGER) && disabled.i2() > 0) return Status::OK;
  if (!disabled.is(TYPE_INTEGER) || !relations.is(TYPE_BLOCK) || !sources.is(TYPE_HASH) ||
      !same_integer(at(SIZE), integer_cell(block::rs_length(relations))) || !is_all_word(field_in.type())) {
    Cell args[2] = {reactor_in, field_in};
    RootedCells keep(args, 2);
    return call_word(RUN_CHECK, args, 2);
  }
  RootedCell reactor(reactor_in);
  RootedCell group(field_group(reactor_in, field_in));
  if (!group->is(TYPE_BLOCK)) return Status::OK;
  Cell gen = at(STAMP);
  for (uint32_t k = uint32_t(std::max(0, group->index())); k + 1 < block::total(*group); k += 2) {
    Cell entry = *block::rs_abs_at(*group, k);
    Cell mark = *block::rs_abs_at(*group, k + 1);
    if (!mark.is(TYPE_BLOCK) || block::rs_length(mark) < 1) continue;
    Cell* seen = block::rs_abs_at(mark, uint32_t(mark.index()));
    if (same_integer(at(ROUND), *seen)) continue;
    const Cell& queue = at(QUEUE);
    bool idle = !is_any_block(queue.type()) || block::rs_tail_q(queue);
    Status s;
    if (idle && !same_integer(gen, at(STAMP))) {
      // Relations may have gone while a reaction of this walk ran.
      Cell args[4] = {*reactor, entry, mark, gen};
      RootedCells keep(args, 4);
      s = call_word(CHECK_ENTRY, args, 4);
    } else {
      *seen = at(ROUND);
      series_changed(mark.node());
      if (idle) {
        s = propagate(entry);
      } else {
        block::rs_append_block(queue.node(), entry);
        s = Status::OK;
      }
    }
    if (s != Status::OK) return s;
  }
  return Status::OK;
}

// Takes the engine's objects when they are others than last time: the
// context of its own words, and system/reactivity from its field.
bool engine_ready(const Cell& state) {
  if (g_ready && state.w1 == g_engine[ENGINE_STATE].w1) [[likely]]
    return true;
  g_ready = false;
  if (!state.is(TYPE_OBJECT)) return false;
  const Cell* reactivity = field(state, "reactivity");
  if (!reactivity || !reactivity->is(TYPE_OBJECT)) return false;
  g_engine[ENGINE_REACTIVITY] = *reactivity;
  g_engine[ENGINE_STATE] = state;
  for (int f = 0; f < FIELD_COUNT; f++) {
    g_index[f] = field_index(g_engine[f < SOURCES ? ENGINE_REACTIVITY : ENGINE_STATE], kFieldNames[f]);
    if (g_index[f] < 0) return false;
  }
  g_ready = true;
  return true;
}

// check-field reactor field
Status check_field_routine(Cell* base) {
  using enum rtn::check_field::Frame;
  Status s = engine_ready(base[ENGINE]) ? check_field(base[REACTOR], base[FIELD]) : Status::OK;
  base[RESULT] = none_cell();
  return s;
}

// propagate entry
Status propagate_routine(Cell* base) {
  using enum rtn::propagate::Frame;
  Status s = engine_ready(base[ENGINE]) ? propagate(base[ENTRY]) : Status::OK;
  base[RESULT] = none_cell();
  return s;
}

}  // namespace

// reactor!'s on-change* is `if debug? [report-change ...] check-field self
// word engine`: with debug? off, check-field is all it does.
OwnHandler g_reactor_handler("reactivity: reactor!'s on-change* as made at start-up");

// keep-reactor-handler proto
may_gc Status keep_reactor_handler_routine(Cell* base) {
  using enum rtn::keep_reactor_handler::Frame;
  Cell proto = base[PROTO];
  g_reactor_handler.keep(proto, "on-change*");
  base[RESULT] = unset_cell();
  return Status::OK;
}

may_gc bool reactor_changed(const Cell& object, const Cell& handler, const Cell& word, Status* status) {
  if (!g_ready || !g_reactor_handler.is_copy(handler, object.w1)) return false;
  const Cell& debug = at(DEBUG_Q);
  if (!debug.is(TYPE_NONE) && !(debug.is(TYPE_LOGIC) && debug.w1 == 0)) return false;
  *status = check_field(object, word);
  return true;
}

void register_reactivity_routines() {
  func::routine_register(rtn::check_field::NAME, check_field_routine);
  func::routine_register(rtn::propagate::NAME, propagate_routine);
  func::routine_register(rtn::keep_reactor_handler::NAME, keep_reactor_handler_routine);
}

}  // namespace vel::gui
