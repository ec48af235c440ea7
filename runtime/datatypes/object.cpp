// object!: making, construct, set, the change handlers, path access,
// select/put/modify, reflect, copy, compare, form and mold.
#include "datatypes/object.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "action_frames.h"
#include "cycle.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "eval.h"
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/series_actions.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "datatypes/ownership.h"
#include "errors.h"
#include "families.h"
#include "frame.h"
#include "native_frames.h"
#include "natives_table.h"
#include "roots.h"
#include "series_ops.h"
#include "datatypes/velbin_record.h"

namespace vel::object {

namespace {

uint32_t g_class_counter = CLASS_BASE;



// The values of a heap context (an object's), for reads and writes that
// allocate nothing meanwhile; null for a context whose values are a call's.
inline Cell* heap_values(NodeId ctx, uint32_t* count) {
  const Cell& c = context::cell(ctx);
  if ((c.header & context::STACK_VALUES) || !c.w2) [[unlikely]]
    return nullptr;
  Buffer* b = node_buffer(c.w2);
  *count = b->used() / sizeof(Cell);
  return b->cells();
}

inline uint32_t field_count(const Cell& o) {
  uint32_t n;
  return heap_values(o.w1, &n) ? n : context::value_count(o.w1);
}
inline Cell field(const Cell& o, uint32_t i) {
  uint32_t n;
  const Cell* v = heap_values(o.w1, &n);
  return v && i < n ? v[i] : *context::value_at(o.w1, i);
}
inline Cell field_word(const Cell& o, uint32_t i) {
  Cell w = context::word_of(o.w1, i);
  w.header = TYPE_WORD;
  return w;
}

// Writes the object into its context's owner cell (what `self` yields).
inline void publish(const Cell& o) { context::owner(o.w1) = o; }

may_gc void handler_exit(Status s);

// The argument stack cells of a function value's frame: args first, then
// refinements off and locals, as its argument cache lays them out.
may_gc void call_handler(const Cell& fn_in, SymId name, NodeId naming, const Cell* args, uint32_t nargs) {
  RootedCell fn(fn_in);
  RootedNode ctx(naming);
  RootedCell cache(interp::arguments_cache(*fn));
  uint32_t saved = cell_index(g_stack.top);
  // The arguments sit on the stack before the frame opens, so they stay
  // rooted while the frame is laid out.
  for (uint32_t i = 0; i < nargs; i++) push(args[i]);
  Cell* held = g_stack.top - nargs;
  push(*fn);
  Cell* base = stack_mark(FRAME_FUNCTION | FRAME_INTERPRETED | func::library_frame_bit(*fn), sym_exact(name), ctx);
  g_stack.frame_top[-1].func_ctx = func::context_of(*fn);
  uint32_t k = 0;
  int32_t locals = 0;
  bool in_refinements = false;
  NodeId cn = cache->node();
  for (uint32_t i = 0; i < (node_buffer(cn)->used() >> 4); i++) {
    Cell e = node_buffer(cn)->cells()[i];
    if (e.is(TYPE_INTEGER)) {
      locals = e.i2();
    } else if (e.is(TYPE_REFINEMENT)) {
      in_refinements = true;
      push(logic_cell(false));
    } else if (func::arg_mode(e) != func::ARG_RETURN) {
      push(!in_refinements && k < nargs ? held[k++] : none_cell());
    }
  }
  func::init_locals(locals);
  if (g_stack.top == base) push(none_cell());
  Status s = interp::call_with_frame(*fn, base);
  stack_unwind();
  g_stack.top = g_stack.begin + saved;
  handler_exit(s);
}

// A handler is called where no signal can travel on: one that escapes it
// becomes the error its target's absence would raise.
may_gc void handler_exit(Status s) {
  switch (s) {
    case Status::OK: return;
    case Status::BREAK: fire(ErrId::BREAK);
    case Status::CONTINUE: fire(ErrId::CONTINUE);
    case Status::RETURN:
    case Status::EXIT: fire(ErrId::RETURN);
    default: fire(ErrId::THROW);
  }
}

inline Cell* events_cells(const Cell& o) { return node_buffer(o.w3)->cells(); }

// Gives the object an event record when it has a handler field; a handler
// field must hold a function. With on-deep-change* it owns its series.
may_gc void init_events(Cell* o) {
  NodeId ctx = o->w1;
  int32_t idx[2] = {context::find_word(ctx, sym(SymId::ON_CHANGE_STAR), true),
                    context::find_word(ctx, sym(SymId::ON_DEEP_CHANGE_STAR), true)};
  o->w3 = 0;
  if (idx[0] < 0 && idx[1] < 0) {
    publish(*o);
    return;
  }
  for (int32_t i : idx) {
    if (i < 0) continue;
    Cell v = *context::value_at(ctx, uint32_t(i));
    if (!v.is(TYPE_FUNCTION) && !v.is(TYPE_ROUTINE)) {
      Cell w = field_word(*o, uint32_t(i));
      fire(ErrId::BAD_FIELD_SET, w, datatype_cell(v.type()));
    }
  }
  NodeId rec = alloc_unset_cells(2);
  Buffer* b = node_buffer(rec);
  b->cells()[ON_CHANGE] = integer_cell(idx[0]);
  b->cells()[ON_DEEP_CHANGE] = integer_cell(idx[1]);
  b->tail = b->head + 2 * sizeof(Cell);
  o->w3 = rec;
  publish(*o);
  if (idx[1] >= 0) ownership_bind_owner(*o);
}

// Where the words of a function's body go when it is made again over an
// object: first to the new frame, then to the object (self included),
// found by the word's symbol.
struct Rebind {
  NodeId frame;
  NodeId target;
  uint32_t frame_count;
  uint32_t target_count;
  uint32_t self_sym;
  // Bits of the canonical symbols of the frame's and the target's words:
  // most words of a body (the library's) are in neither and need no lookup.
  uint64_t frame_bits = 0;
  uint64_t target_bits[4] = {};

  Rebind(NodeId f, NodeId t)
      : frame(f), target(t), frame_count(context::word_count(f)), target_count(context::word_count(t)),
        self_sym(sym_exact(SymId::SELF)) {
    for (uint32_t i = 0; i < frame_count; i++) frame_bits |= uint64_t(1) << (hash(context::word_at(f, i)->w2) & 63);
    for (uint32_t i = 0; i < target_count; i++) {
      uint32_t h = hash(context::word_at(t, i)->w2);
      target_bits[h >> 6] |= uint64_t(1) << (h & 63);
    }
  }
  static uint32_t hash(uint32_t symbol) { return (symbol::resolve(symbol) * 0x9E3779B1u) >> 24; }

  // The index of the word's symbol in ctx. Most words of a body were bound
  // to the old frame or object, whose words sit at the same indexes as the
  // new ones': the word's own index is tried first. A context holds each
  // symbol once (letter case aside), so a match there is the lookup's answer.
  static int32_t index_in(NodeId ctx, uint32_t count, const Cell& c) {
    if (c.w3 < count) {
      const Cell* w = context::word_at(ctx, c.w3);
      if (w->w3 == c.w3 && (w->w2 == c.w2 || symbol::resolve(w->w2) == symbol::resolve(c.w2))) return int32_t(c.w3);
    }
    return context::find_word(ctx, c.w2, true);
  }

  // Rebinds one word cell in place; false when neither context has it.
  bool word(Cell& c) const {
    // A word of the old frame, written as its spec writes it.
    if (c.w3 < frame_count) {
      const Cell* w = context::word_at(frame, c.w3);
      if (w->w2 == c.w2 && w->w3 == c.w3) {
        c.w1 = frame;
        return true;
      }
    }
    uint32_t h = hash(c.w2);
    int32_t i = (frame_bits >> (h & 63)) & 1 ? index_in(frame, frame_count, c) : -1;
    if (i >= 0) {
      c.w1 = frame;
      c.w3 = uint32_t(i);
    } else if (c.is(TYPE_WORD) && c.w2 == self_sym) {
      c.w1 = target;
      c.w3 = uint32_t(-1);
    } else if ((target_bits[h >> 6] >> (h & 63)) & 1 && (i = index_in(target, target_count, c)) >= 0) {
      c.w1 = target;
      c.w3 = uint32_t(i);
    } else {
      return false;
    }
    return true;
  }
};

// A body copied deep (blocks, parens and paths, each from its index) with
// its words rebound, in one walk: the copy is new, so no cycle can be met
// in it and nothing has read it yet.
may_gc Cell copy_rebound(const Cell& b, const Rebind& r) {
  WalkDepth depth;
  RootedCell src(b);
  int64_t from = series_index(b), n = std::max<int64_t>(int64_t(block::total(b)) - from, 0);
  RootedNode out(alloc_cells(uint64_t(std::max<int64_t>(n, 1))));
  std::memcpy(node_buffer(out)->cells(), block::buffer(*src)->cells() + from, size_t(n) * 16);
  node_buffer(out)->tail = uint32_t(n) * 16;
  for (int64_t i = 0; i < n; i++) {
    Cell c = node_buffer(out)->cells()[i];
    TypeId t = c.type();
    if (t == TYPE_BLOCK || t == TYPE_PAREN || is_any_path(t)) {
      Cell copy = copy_rebound(c, r);
      copy.header = c.header;
      node_buffer(out)->cells()[i] = copy;
    } else if (is_bindable_word(t)) {
      if (r.word(c)) node_buffer(out)->cells()[i] = c;
    } else if (is_any_block(t)) {
      // A list that a deep copy shares keeps being bound in place.
      context::bind_two(c, r.frame, r.target);
    }
  }
  series_changed(out);
  return series_cell(src->type(), out, 0);
}

// The frame of a function made again from fn's spec: a copy of fn's own
// frame's table when that holds the spec's words, each once, in the
// spec's order (the spec may have changed since), as the spec would give.
may_gc NodeId frame_for(const Cell& fn, const Cell& spec) {
  NodeId old = func::context_of(fn);
  uint32_t count = context::word_count(old);
  bool same = true;
  uint32_t k = 0;
  Buffer* b = node_buffer(spec.node());
  for (uint32_t i = 0, n = b->used() / sizeof(Cell); i < n && same; i++) {
    const Cell& c = b->cells()[i];
    switch (c.type()) {
      case TYPE_WORD:
      case TYPE_GET_WORD:
      case TYPE_LIT_WORD:
      case TYPE_REFINEMENT: {
        const Cell* w = k < count ? context::word_at(old, k) : nullptr;
        same = w && w->w2 == c.w2 && w->w3 == k;
        k++;
        break;
      }
      default: break;
    }
  }
  if (!same || k != count || !context::is_stack(old) || context::shares_words(old) ||
      context::kind(old) != context::KIND_FUNCTION)
    return context::from_spec(spec, true, false, context::KIND_FUNCTION);
  NodeId ctx = context::create(count, true, false, old, context::KIND_FUNCTION);
  for (uint32_t i = 0; i < count; i++) {
    Cell* w = context::word_at(ctx, i);
    *w = make_cell(TYPE_WORD, ctx, w->w2, i);
  }
  return ctx;
}

// A function in a field of `target` made again over the target: the same
// spec, its body copied deep and bound to a context of its own, then to
// the target (self included).
may_gc Cell rebind_function(const Cell& fn_in, NodeId target) {
  RootedCell fn(fn_in);
  RootedNode tgt(target);
  Cell body = *func::more_cell(*fn, func::MORE_BODY);
  if (!body.is(TYPE_BLOCK)) fire(ErrId::BAD_FUNC_DEF, *fn);
  RootedCell spec(series_cell(TYPE_BLOCK, func::spec_node(*fn), 0));
  RootedNode frame(frame_for(*fn, *spec));
  Rebind r(frame, tgt);
  RootedCell copy(copy_rebound(*func::more_cell(*fn, func::MORE_BODY), r));
  uint32_t top = cell_index(g_stack.top);
  func::function_push(*spec, *copy, frame, 0, nullptr,
                      (fn->header & (func::FN_TRACE | func::FN_NO_TRACE)) | func::PUSH_FRESH_BODY);
  Cell made = *(g_stack.top - 1);
  g_stack.top = g_stack.begin + top;
  return made;
}

// The fields of o after a make or copy: series copied (deep with deep),
// functions rebound to o.
may_gc void refresh_fields(const Cell& o_in, bool series, bool deep, const Cell* types) {
  RootedCell o(o_in);
  RootedCell ty(types ? *types : none_cell());
  for (uint32_t i = 0; i < field_count(*o); i++) {
    Cell v = field(*o, i);
    Cell r = v;
    TypeId t = v.type();
    if (t == TYPE_FUNCTION) {
      r = rebind_function(v, o->w1);
    } else if (types) {
      if (!types_include(*ty, t)) continue;
      if (is_any_object(t) && cycles_find(v.w1)) fire(ErrId::NO_CYCLE);
      r = is_any_block(t) ? block_copy(v, nullptr, deep, deep ? ty.get() : nullptr)
                           : copy_by_action(v, deep, deep ? ty.get() : nullptr);
    } else if (series && is_series_type(t)) {
      r = is_any_block(t) ? block_copy(v, nullptr, deep, nullptr) : copy_by_action(v, false, nullptr);
      if (is_any_block(t)) context::bind(r, o->w1, true);
    } else {
      continue;
    }
    *context::value_for_store(o->w1, i) = r;
  }
}

// The copy worker: a new context with the source's words, the values
// copied cell by cell, the same class and event record.
may_gc Cell shallow_copy(const Cell& src) {
  RootedCell s(src);
  RootedCell o(src);
  context::clone(o.get(), context::KIND_OBJECT, true);
  uint32_t n = std::min(field_count(*s), field_count(*o));
  uint32_t from_n, to_n;
  const Cell* from = heap_values(s->w1, &from_n);
  Cell* to = heap_values(o->w1, &to_n);
  if (context::shares_words(o->w1)) {
    // (clone copied the values.)
  } else if (from && to) {
    // (Nothing allocates in between.)
    context::note_store(o->w1);
    std::memcpy(static_cast<void*>(to), from, size_t(n) * sizeof(Cell));
  } else {
    for (uint32_t i = 0; i < n; i++) *context::value_for_store(o->w1, i) = field(*s, i);
  }
  if (s->w3) {
    NodeId rec = alloc_unset_cells(2);
    Buffer* b = node_buffer(rec);
    b->cells()[0] = events_cells(*s)[0];
    b->cells()[1] = events_cells(*s)[1];
    b->tail = b->head + 2 * sizeof(Cell);
    o->w3 = rec;
  }
  publish(*o);
  return *o;
}

inline void clear_changes(NodeId ctx) { context::clear_changed(ctx); }

// A field is assigned: an owner's series leave with the old value and
// join with the new one.
may_gc void field_assigned(const Cell& o, const Cell& word, const Cell& old_value, const Cell& new_value) {
  if (!(node_buffer(o.w1)->flags & BUF_OWNS_SERIES)) return;
  RootedCell obj(o), w(word), nv(new_value);
  ownership_unbind(old_value, *obj, *w);
  ownership_bind(*nv, *obj, *w);
}


}  // namespace

may_gc void on_context_change(NodeId ctx, const Cell& word, const Cell& old_value, const Cell& new_value) {
  // silent_store, with what it reads kept for the steps below.
  const Cell& o = context::owner(ctx);
  if (!is_any_object(o.type()) || o.w1 != ctx) return;
  bool owns = node_buffer(ctx)->flags & BUF_OWNS_SERIES;
  if (!owns && handler_index(o, ON_CHANGE) < 0) return;
  Cell cells[4] = {o, word, old_value, new_value};
  RootedCells keep(cells, 4);
  if (owns) field_assigned(cells[0], cells[1], cells[2], cells[3]);
  fire_on_change(cells[0], cells[1], cells[2], cells[3]);
}

namespace {

// --- make ------------------------------------------------------------------------------

// Whether the copy of the prototype is its cells alone: no field holds a
// function (rebound to the copy) or a series (copied), and it has no
// handler field (an event record to make, a handler's type to check).
// Neither fails nor allocates.
bool plain_prototype(const Cell& proto) {
  NodeId ctx = proto.w1;
  uint32_t n;
  const Cell* v = heap_values(ctx, &n);
  if (!v || proto.w3) return false;
  for (uint32_t i = 0; i < n; i++) {
    TypeId t = v[i].type();
    if (t == TYPE_FUNCTION || is_series_type(t)) return false;
  }
  // (A shared table never changes: its answer is kept with its stamp, which
  // freeing the table bumps.)
  static NodeId quiet_table = 0;
  static uint32_t quiet_stamp = 0;
  NodeId table = context::word_table(ctx);
  bool shared = context::shares_words(ctx);
  if (shared && table == quiet_table && series_stamp(table) == quiet_stamp) return true;
  if (context::find_word(ctx, sym(SymId::ON_CHANGE_STAR), true) >= 0 ||
      context::find_word(ctx, sym(SymId::ON_DEEP_CHANGE_STAR), true) >= 0)
    return false;
  if (shared) {
    quiet_table = table;
    quiet_stamp = series_stamp(table);
  }
  return true;
}

// The spec make_from_stores last took, unchanged since (its stamp as that
// make left it), over the shared table it took it with: its set-words are
// bound to that table's indexes, and its words name no field.
struct StoresMemo {
  NodeId spec = 0;
  uint32_t first = 0;
  uint32_t spec_stamp = 0;
  NodeId table = 0;
  uint32_t table_stamp = 0;
};
StoresMemo g_stores_memo;

// The copy of a prototype made, its stores to come: its series copied and
// its functions rebound (refresh_fields) unless the prototype is plain.
may_gc Cell made_copy(const Cell& proto, bool plain) {
  RootedCell o(shallow_copy(proto));
  if (!plain) refresh_fields(*o, true, true, nullptr);
  return *o;
}

// The copy complete: change flags and new-line marks cleared, the
// prototype's class, the event record (none for a plain prototype).
may_gc void made_done(Cell* o, uint32_t klass, bool plain) {
  NodeId ctx = o->w1;
  clear_changes(ctx);
  context::note_store(ctx);
  uint32_t n = 0;
  Cell* v = heap_values(ctx, &n);
  for (uint32_t i = 0; v && i < n; i++) v[i].clear_new_line();
  o->w2 = klass;
  if (plain) {
    o->w3 = 0;
    publish(*o);
  } else {
    init_events(o);
  }
}

// make proto [] while no trace runs: a spec without cells has no words to
// collect or bind and nothing to evaluate, so the copy, its series copied
// and its functions rebound (refresh_fields), is the object, as the general
// way below would make it.
may_gc Status make_from_empty(const Cell& proto, bool plain, Cell* out) {
  uint32_t klass = proto.w2;
  RootedCell o(made_copy(proto, plain));
  made_done(o.get(), klass, plain);
  *out = *o;
  return Status::OK;
}

// make proto [a: 1 b: x] while no trace runs: a spec of set-words naming
// the prototype's fields, each followed by a constant of a plain type or a
// word that names no field of the prototype and holds a plain value (no
// function, operator or unset). Evaluating it could neither fail nor read
// the new object, and its binding changes only the set-words: the copy,
// its series copied and its functions rebound (refresh_fields), the
// set-words bound to it as bind binds them, and the values stored in turn
// are the object the general way below would make. False, having changed
// nothing, for any other spec.
constexpr uint32_t STORES_MAX = 8;
inline bool stored_constant(TypeId t) {
  return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_CHAR || t == TYPE_STRING || t == TYPE_LOGIC ||
         t == TYPE_PAIR || t == TYPE_MONEY || t == TYPE_NONE;
}
may_gc bool make_from_stores(const Cell& proto_in, const Cell& spec_in, bool plain, Cell* out) {
  uint32_t first = uint32_t(spec_in.index()), total = block::total(spec_in);
  uint32_t n = (total - first) / 2;
  if ((total - first) % 2 || n > STORES_MAX) return false;
  Cell values[STORES_MAX];
  int32_t index[STORES_MAX];
  NodeId table = context::word_table(proto_in.w1);
  const StoresMemo& m = g_stores_memo;
  bool known = m.spec == spec_in.node() && m.first == first && m.spec_stamp == series_stamp(m.spec) &&
               m.table == table && m.table_stamp == series_stamp(table) && context::shares_words(proto_in.w1);
  {
    // (Nothing allocates until the copy.)
    const Cell* c = node_buffer(spec_in.node())->cells() + first;
    NodeId ctx = proto_in.w1;
    // (An owner's stores tell its series, as field_assigned does.)
    if (node_buffer(ctx)->flags & BUF_OWNS_SERIES) return false;
    for (uint32_t i = 0; i < n; i++) {
      const Cell& w = c[2 * i];
      const Cell& v = c[2 * i + 1];
      if (known) {
        index[i] = int32_t(w.w3);
      } else {
        if (!w.is(TYPE_SET_WORD)) return false;
        index[i] = context::find_word(ctx, w.w2, true);
        if (index[i] < 0) return false;
      }
      if (stored_constant(v.type())) {
        values[i] = v;
        continue;
      }
      if (!v.is(TYPE_WORD) || !v.w1 || v.i3() < 0 || (!known && context::find_word(ctx, v.w2, true) >= 0))
        return false;
      const Cell* held = context::value_at(v.w1, v.w3);
      if (!held) return false;
      TypeId t = held->type();
      if (t == TYPE_UNSET || t == TYPE_OP || is_callable(t)) return false;
      values[i] = *held;
    }
  }
  RootedCells keep(values, n);
  RootedCell spec(spec_in);
  uint32_t klass = proto_in.w2;
  RootedCell o(made_copy(proto_in, plain));
  NodeId ctx = o->w1;
  Cell* c = node_buffer(spec->node())->cells() + first;
  for (uint32_t i = 0; i < n; i++) {
    c[2 * i].w1 = ctx;
    c[2 * i].w3 = uint32_t(index[i]);
  }
  series_changed(spec->node());
  if (context::shares_words(ctx))
    g_stores_memo = {spec->node(), first, series_stamp(spec->node()), table, series_stamp(table)};
  o->w3 = 0;
  publish(*o);
  for (uint32_t i = 0; i < n; i++) *context::value_for_store(ctx, uint32_t(index[i])) = values[i];
  made_done(o.get(), klass, plain);
  *out = *o;
  return true;
}

// Objects made by make object! at one spec share one word table: the
// spec's set-words are the same words while its stamp holds. An entry
// keeps the spec (its block from the index it was made at), the object
// whose context first had the table, and the spec's stamp as the make
// ended (its binding to the object bumps it). The first object's context
// is marked as sharing its table (context::clone's way), so that a word
// added to any of them gives that one a table of its own. Made of cells the
// collector holds and the start-up snapshot leaves out.
constexpr uint32_t SPEC_TABLES = 8;
Cell g_spec_tables[2 * SPEC_TABLES];
uint32_t g_spec_stamps[SPEC_TABLES];
void forget_spec_tables() {
  for (Cell& c : g_spec_tables) c = none_cell();
  for (uint32_t& s : g_spec_stamps) s = 0;
}
StaticRoot g_spec_tables_root("object: word tables of make's specs", g_spec_tables, 2 * SPEC_TABLES, forget_spec_tables);

inline uint32_t spec_slot(const Cell& spec) { return (spec.node() * 0x9E3779B1u) >> 29; }

// The context of the object last made at the spec whose table a new object
// of it can share, or 0.
NodeId spec_table(const Cell& spec) {
  uint32_t k = spec_slot(spec);
  const Cell& s = g_spec_tables[2 * k];
  const Cell& o = g_spec_tables[2 * k + 1];
  if (!s.is(TYPE_BLOCK) || s.node() != spec.node() || s.index() != spec.index() ||
      g_spec_stamps[k] != series_stamp(spec.node()) || !o.is(TYPE_OBJECT) || !context::shares_words(o.w1))
    return 0;
  return o.w1;
}

// Keeps o's context as the one whose table objects made at the spec share.
void keep_spec_table(const Cell& spec, const Cell& o) {
  NodeId ctx = o.w1;
  if (context::kind(ctx) != context::KIND_OBJECT || context::is_stack(ctx) ||
      context::word_count(ctx) > context::SHARED_WORDS_MAX)
    return;
  if (!context::shares_words(ctx)) {
    // (Its change flags were cleared as the make ended.)
    context::cell(ctx).header |= context::SHARED_WORDS;
    context::cell(ctx).w3 = 0;
  }
  uint32_t k = spec_slot(spec);
  g_spec_tables[2 * k] = spec;
  g_spec_tables[2 * k + 1] = o;
  g_spec_stamps[k] = series_stamp(spec.node());
}

may_gc Status make_from_block(const Cell& proto_in, const Cell& spec_in, Cell* out) {
  if (proto_in.is(TYPE_OBJECT) && spec_in.index() >= 0 && !trace::run_active()) {
    bool plain = plain_prototype(proto_in);
    if (uint32_t(spec_in.index()) >= block::total(spec_in)) return make_from_empty(proto_in, plain, out);
    if (make_from_stores(proto_in, spec_in, plain, out)) return Status::OK;
  }
  RootedCell proto(proto_in), spec(spec_in);
  bool has_proto = proto->is(TYPE_OBJECT);
  // make object! at a spec made before, unchanged since: its words are the
  // table's that the objects made at it share.
  NodeId shared = has_proto || spec->index() < 0 ? 0 : spec_table(*spec);
  RootedCell o(none_cell());
  if (has_proto) {
    *o = shallow_copy(*proto);
  } else if (shared) {
    *o = make_cell(TYPE_OBJECT, shared, 0, 0);
    NodeId ctx = context::clone(o.get(), context::KIND_OBJECT);
    context::cell(ctx).w3 = 0;
  } else {
    *o = make_empty(4, false);
  }
  bool added = shared || context::collect_set_words(o->w1, *spec);
  context::bind(*spec, o->w1, true);
  if (has_proto) refresh_fields(*o, true, true, nullptr);
  // The handlers take effect once the object is complete.
  o->w3 = 0;
  publish(*o);
  uint32_t words = context::word_count(o->w1);
  uint32_t stamp = spec->node() ? series_stamp(spec->node()) : 0;
  uint32_t top = cell_index(g_stack.top);
  Status s = interp::eval_block(*spec, false);
  g_stack.top = g_stack.begin + top;
  if (s != Status::OK) return s;
  clear_changes(o->w1);
  // (A spec whose evaluation changed it or added words to the object
  // gives later objects a table of their own.)
  if (!has_proto && spec->node() && spec->index() >= 0 && context::word_count(o->w1) == words &&
      series_stamp(spec->node()) == stamp)
    keep_spec_table(*spec, *o);
  for (uint32_t i = 0; i < field_count(*o); i++) context::value_for_store(o->w1, i)->clear_new_line();
  o->w2 = (added || !has_proto) ? new_class() : proto->w2;
  init_events(o.get());
  *out = *o;
  return Status::OK;
}

may_gc Cell make_from_object(const Cell& proto_in, const Cell& spec_in) {
  RootedCell proto(proto_in), spec(spec_in);
  bool has_proto = proto->is(TYPE_OBJECT);
  RootedCell o(has_proto ? shallow_copy(*proto) : make_empty(4, false));
  uint32_t before = field_count(*o);
  for (uint32_t i = 0; i < field_count(*spec); i++) {
    Cell w = field_word(*spec, i);
    context::put_value(o->w1, w.w2, field(*spec, i));
  }
  bool added = field_count(*o) > before;
  refresh_fields(*o, true, false, nullptr);
  o->w2 = (added || !has_proto) ? new_class() : proto->w2;
  init_events(o.get());
  return *o;
}

}  // namespace

may_gc bool make_quiet(const Cell& proto, const Cell& spec, Cell* out) {
  if (!proto.is(TYPE_OBJECT) || !spec.is(TYPE_BLOCK) || spec.index() < 0 || trace::run_active() ||
      !plain_prototype(proto))
    return false;
  if (uint32_t(spec.index()) >= block::total(spec)) return make_from_empty(proto, true, out) == Status::OK;
  return make_from_stores(proto, spec, true, out);
}

namespace {

Status object_make(Cell* base) {
  using enum act::make::Frame;
  Cell proto = base[TYPE].is(TYPE_DATATYPE) ? none_cell() : base[TYPE];
  const Cell spec = base[SPEC];
  Cell out;
  if (spec.is(TYPE_BLOCK)) {
    VEL_TRY(make_from_block(proto, spec, &out));
  } else if (spec.is(TYPE_OBJECT)) {
    out = make_from_object(proto, spec);
  } else {
    return fail(ErrId::MALCONSTRUCT, spec);
  }
  base[RESULT] = out;
  return Status::OK;
}

// --- reflect ------------------------------------------------------------------------

may_gc Cell words_block(const Cell& o_in, bool changed_only) {
  RootedCell o(o_in);
  uint32_t n = context::word_count(o->w1);
  RootedCell blk(block::make_at(n));
  for (uint32_t i = 0; i < n; i++) {
    Cell w = context::word_of(o->w1, i);
    if (changed_only && !(w.header & context::WORD_CHANGED)) continue;
    w.header = TYPE_WORD;
    block::rs_append(blk->node(), w);
  }
  return *blk;
}

may_gc Cell values_block(const Cell& o_in) {
  RootedCell o(o_in);
  uint32_t n = field_count(*o);
  RootedCell blk(block::make_at(n));
  for (uint32_t i = 0; i < n; i++) block::rs_append(blk->node(), field(*o, i));
  return *blk;
}

may_gc Cell body_block(const Cell& o_in) {
  RootedCell o(o_in);
  uint32_t n = field_count(*o);
  RootedCell blk(block::make_at(int64_t(n) * 2));
  for (uint32_t i = 0; i < n; i++) {
    Cell w = field_word(*o, i);
    w.header = TYPE_SET_WORD | CELL_NEW_LINE;
    block::rs_append(blk->node(), w);
    Cell v = field(*o, i);
    if (v.is(TYPE_WORD)) v.set_type(TYPE_LIT_WORD);
    else if (v.is(TYPE_PATH)) v.set_type(TYPE_LIT_PATH);
    else if (is_series_type(v.type())) v = is_any_block(v.type()) ? block_copy(v, nullptr, false, nullptr)
                                                                      : copy_by_action(v, false, nullptr);
    block::rs_append(blk->node(), v);
  }
  return *blk;
}

may_gc Cell body_of(const Cell& o) { return body_block(o); }

// reflect: value field
Status object_reflect(Cell* base) {
  using enum act::reflect::Frame;
  Cell o = base[VALUE], f = base[FIELD];
  uint32_t s = is_all_word(f.type()) ? symbol::resolve(f.w2) : 0;
  Cell r;
  if (s == sym(SymId::CHANGED)) r = words_block(o, true);
  else if (s == sym(SymId::CLASS)) r = integer_cell(int32_t(o.w2));
  else if (s == sym(SymId::WORDS)) r = words_block(o, false);
  else if (s == sym(SymId::VALUES)) r = values_block(o);
  else if (s == sym(SymId::BODY)) r = body_block(o);
  else if (s == sym(SymId::OWNER)) r = logic_cell(node_buffer(o.w1)->flags & BUF_OWNS_SERIES);
  else if (s == sym(SymId::EVENTS_Q)) r = logic_cell(o.w3 != 0);
  else fire(ErrId::NOT_DONE, f);
  base[RESULT] = r;
  return Status::OK;
}

// --- select, put, modify -------------------------------------------------------------

// select: series value /part length /only /case /same /any /with wild /skip size /last /reverse
Status object_select(Cell* base) {
  using enum act::select::Frame;
  Cell o = base[SERIES], key = base[VALUE];
  if (!is_word_form(key.type())) fire(ErrId::INVALID_TYPE, datatype_cell(key.type()));
  int32_t i = context::find_word(o.w1, key.w2, true);
  const Cell* v = i < 0 ? nullptr : context::value_at(o.w1, uint32_t(i));
  base[RESULT] = v ? *v : none_cell();
  return Status::OK;
}

// put: series key value /case
Status object_put(Cell* base) {
  using enum act::put::Frame;
  Cell o = base[SERIES], key = base[KEY], value = base[VALUE];
  if (!key.is(TYPE_WORD)) fire(ErrId::INVALID_KEY_TYPE, datatype_cell(key.type()));
  int32_t i = context::find_word(o.w1, key.w2, true);
  if (i < 0) fire(ErrId::INVALID_PATH, o, key);
  context::bind_word(o.w1, &key);
  set_field(o, key, i, value);
  base[RESULT] = value;
  return Status::OK;
}

// modify: target field value /case
Status object_modify(Cell* base) {
  using enum act::modify::Frame;
  Cell o = base[TARGET], f = base[FIELD], value = base[VALUE];
  uint32_t s = symbol::resolve(f.w2);
  if (s == sym(SymId::CHANGED)) {
    if (!value.is(TYPE_NONE)) fire(ErrId::INVALID_ARG, value);
    clear_changes(o.w1);
  } else if (s == sym(SymId::OWNER)) {
    ownership_bind_owner(o);
  } else if (s == sym(SymId::OWNED)) {
    RootedCell obj(o);
    if (value.is(TYPE_NONE)) {
      for (uint32_t i = 0; i < field_count(*obj); i++) {
        RootedCell fw(field_word(*obj, i));
        ownership_unbind(field(*obj, i), *obj, *fw);
      }
      node_buffer(obj->w1)->flags &= ~BUF_OWNS_SERIES;
    } else if (value.is(TYPE_BLOCK)) {
      RootedCell names(value);
      for (uint32_t k = uint32_t(std::max(0, names->index())); k < block::total(*names); k++) {
        Cell w = *block::rs_abs_at(*names, k);
        if (!is_all_word(w.type())) continue;
        int32_t i = context::find_word(obj->w1, w.w2, true);
        if (i < 0) continue;
        RootedCell fw(field_word(*obj, uint32_t(i)));
        ownership_bind(field(*obj, uint32_t(i)), *obj, *fw);
      }
      node_buffer(obj->w1)->flags |= BUF_OWNS_SERIES;
    } else {
      fire(ErrId::INVALID_ARG, value);
    }
  }
  base[RESULT] = value;
  return Status::OK;
}

// copy: value /part length /deep /types kind
Status object_copy(Cell* base) {
  using enum act::copy::Frame;
  if (used(base[PART])) fire(ErrId::INVALID_REFINE_ARG, refinement_cell(SymId::PART), base[LENGTH]);
  bool deep = used(base[DEEP]), types = used(base[TYPES]);
  base[RESULT] = copy(base[VALUE], deep, types ? &base[KIND] : nullptr);
  return Status::OK;
}

// --- compare ------------------------------------------------------------------------------

inline bool both_numbers(TypeId a, TypeId b) {
  return is_any_number(a) && is_any_number(b);
}

int32_t object_compare(const Cell* a, const Cell* b, int op) {
  if (!b->is(TYPE_OBJECT)) return CMP_INCOMPARABLE;
  return compare_fields(a, b, op);
}

// --- form and mold --------------------------------------------------------------------

inline bool is_handler_word(uint32_t canon) {
  return canon == sym(SymId::ON_CHANGE_STAR) || canon == sym(SymId::ON_DEEP_CHANGE_STAR);
}

// The fields, one per line at `level` (or separated by spaces when flat).
may_gc int32_t serialize(const Cell& o_in, NodeId out_in, uint32_t flags, const Cell* arg, int32_t part,
                         int32_t level, bool lines_around) {
  RootedNode out(out_in);
  RootedCell o(o_in);
  bool flat = flags & MOLD_FLAT, all = flags & MOLD_ALL;
  bool first = true;
  for (uint32_t i = 0; i < field_count(*o) && part > 0; i++) {
    Cell w = field_word(*o, i);
    if (!all && is_handler_word(symbol::resolve(w.w2))) continue;
    if (flat) {
      if (!first) {
        append_char(out, ' ');
        part = spend(part, 1);
      }
    } else {
      if (!first || lines_around) {
        append_char(out, '\n');
        part = spend(part, 1);
      }
      part = vel::indent(out, level, part);
    }
    first = false;
    part = form_value(w, out, nullptr, part);
    append_latin1(out, ": ");
    part = spend(part, 2);
    Cell v = field(*o, i);
    if (v.is(TYPE_WORD)) {
      append_char(out, '\'');
      part = spend(part, 1);
    }
    part = mold_value(v, out, flags & ~uint32_t(MOLD_ONLY), arg, part, level);
  }
  if (!first && !flat && lines_around) {
    append_char(out, '\n');
    part = spend(part, 1);
  }
  return part;
}

may_gc int32_t object_form(Cell value, NodeId out_in, const Cell* arg, int32_t part) {
  RootedNode out(out_in);
  RootedCell o(value);
  if (cycles_detect(*o, out, &part, false)) return part;
  CycleScope guard(o->w1);
  WalkDepth depth;
  return serialize(*o, out, 0, arg, part, 0, false);
}

may_gc int32_t object_mold(Cell value, NodeId out_in, uint32_t flags, const Cell* arg, int32_t part, int32_t indent) {
  RootedNode out(out_in);
  RootedCell o(value);
  if (cycles_detect(*o, out, &part, true)) return part;
  CycleScope guard(o->w1);
  WalkDepth depth;
  if (flags & MOLD_ONLY) return serialize(*o, out, flags, arg, part, indent, false);
  append_latin1(out, "make object! [");
  part = spend(part, 14);
  uint32_t len_before = node_buffer(out)->length();
  part = serialize(*o, out, flags, arg, part, indent + 1, true);
  if (node_buffer(out)->length() != len_before && !(flags & MOLD_FLAT)) part = vel::indent(out, indent, part);
  append_char(out, ']');
  return spend(part, 1);
}

// --- eval-path ------------------------------------------------------------------------------

// A field that is not there, read or set (the common error: obj/field
// under try or attempt), goes back to eval_path as a held error.
may_gc Cell object_eval_path(const Cell& value, const Cell& selector, const Cell* set_value, const PathStep& step) {
  Cell path = step.path ? *step.path : none_cell();
  if (!is_word_form(selector.type())) return fail_value(ErrId::INVALID_PATH, path, selector);
  Cell w = selector;
  int32_t i = path_field(value, w);
  if (i < 0) return fail_value(ErrId::INVALID_PATH, path, selector);
  w.w1 = value.w1;
  w.w3 = uint32_t(i);
  w.set_type(TYPE_WORD);
  if (set_value) {
    RootedCell v(*set_value);
    set_field(value, w, i, *v);
    return *v;
  }
  Cell r = *context::value_at(value.w1, uint32_t(i));
  if (r.is(TYPE_UNSET)) return fail_value(ErrId::UNSET_PATH, path, selector);
  return r;
}

// --- natives' hooks ---------------------------------------------------------------------------


}  // namespace

uint32_t new_class() { return ++g_class_counter; }

uint32_t set_class_counter(uint32_t next) {
  uint32_t was = g_class_counter;
  g_class_counter = next;
  return was;
}

may_gc Cell make_empty(uint32_t slots, bool with_class) {
  NodeId ctx = context::create(slots, false, true, 0, context::KIND_OBJECT);
  // create leaves the value series with `slots` unset cells; a new
  // object has no fields yet.
  Buffer* v = node_buffer(context::cell(ctx).w2);
  v->tail = v->head;
  Cell o = make_cell(TYPE_OBJECT, ctx, with_class ? new_class() : 0, 0);
  publish(o);
  return o;
}

may_gc Status make(const Cell& prototype, const Cell& spec, Cell* out) {
  if (spec.is(TYPE_BLOCK)) return make_from_block(prototype, spec, out);
  if (spec.is(TYPE_OBJECT)) {
    *out = make_from_object(prototype, spec);
    return Status::OK;
  }
  fire(ErrId::MALCONSTRUCT, spec);
}

may_gc Cell construct(const Cell& spec_in, const Cell* prototype, bool only) {
  RootedCell spec(spec_in);
  if (!spec->is(TYPE_BLOCK)) fire(ErrId::MALCONSTRUCT, *spec);
  bool has_proto = prototype && prototype->is(TYPE_OBJECT);
  RootedCell o(has_proto ? shallow_copy(*prototype) : make_empty(4));
  uint32_t before = field_count(*o);
  uint32_t n = block::total(*spec);
  for (uint32_t i = uint32_t(std::max(0, spec->index())); i < n;) {
    Cell c = *block::rs_abs_at(*spec, i);
    if (!c.is(TYPE_SET_WORD)) {
      i++;
      continue;
    }
    // A run of set-words takes the first value after it.
    uint32_t j = i;
    while (j < n && block::rs_abs_at(*spec, j)->is(TYPE_SET_WORD)) j++;
    Cell v = j < n ? *block::rs_abs_at(*spec, j) : none_cell();
    if (!only && v.is(TYPE_WORD)) {
      uint32_t s = symbol::resolve(v.w2);
      if (s == sym(SymId::WORD_TRUE) || s == sym(SymId::ON) || s == sym(SymId::YES)) v = logic_cell(true);
      else if (s == sym(SymId::WORD_FALSE) || s == sym(SymId::OFF) || s == sym(SymId::NO)) v = logic_cell(false);
      else if (s == sym(SymId::NONE)) v = none_cell();
    }
    RootedCell val(v);
    for (uint32_t k = i; k < j; k++) context::put_value(o->w1, block::rs_abs_at(*spec, k)->w2, *val);
    i = j;
  }
  if (has_proto && field_count(*o) > before) o->w2 = new_class();
  publish(*o);
  return *o;
}

may_gc void set_many(const Cell& object_in, const Cell& value_in, bool any, bool only, bool some) {
  RootedCell o(object_in), value(value_in);
  uint32_t n = field_count(*o);
  int32_t skip[2] = {handler_index(*o, ON_CHANGE), handler_index(*o, ON_DEEP_CHANGE)};
  auto source = [&](uint32_t i, bool* present) -> Cell {
    *present = true;
    if (only || (!value->is(TYPE_BLOCK) && !value->is(TYPE_OBJECT))) return *value;
    if (value->is(TYPE_BLOCK)) {
      int32_t at = std::max(0, value->index()) + int32_t(i);
      return uint32_t(at) < block::total(*value) ? *block::rs_abs_at(*value, uint32_t(at)) : none_cell();
    }
    int32_t k = context::find_word(value->w1, context::word_at(o->w1, i)->w2, true);
    if (k < 0) {
      *present = false;
      return none_cell();
    }
    return field(*value, uint32_t(k));
  };
  auto skipped = [&](uint32_t i) { return o->w3 && (int32_t(i) == skip[0] || int32_t(i) == skip[1]); };
  // set/some from an object of nothing but none (an option record left
  // empty) stores nothing: said without looking the target's words up.
  if (some && !only && value->is(TYPE_OBJECT)) {
    uint32_t m = field_count(*value);
    uint32_t j = 0;
    while (j < m && field(*value, j).is(TYPE_NONE)) j++;
    if (j == m) return;
  }
  // Nothing is stored when a value is missing.
  if (!any && !only && !some) {
    for (uint32_t i = 0; i < n; i++) {
      bool present;
      Cell v = source(i, &present);
      if (present && !skipped(i) && v.is(TYPE_UNSET)) fire(ErrId::NEED_VALUE, field_word(*o, i));
    }
  }
  for (uint32_t i = 0; i < std::min(n, field_count(*o)); i++) {
    bool present;
    Cell v = source(i, &present);
    if (!present || skipped(i) || (some && v.is(TYPE_NONE))) continue;
    RootedCell val(v);
    RootedCell w(field_word(*o, i));
    set_field(*o, *w, int32_t(i), *val);
  }
}

may_gc Cell copy(const Cell& object_in, bool deep, const Cell* types) {
  RootedCell src(object_in);
  if (cycles_find(src->w1) && (deep || types)) fire(ErrId::NO_CYCLE);
  RootedCell o(shallow_copy(*src));
  CycleScope guard(src->w1);
  WalkDepth depth;
  if (types) refresh_fields(*o, true, deep, types);
  else refresh_fields(*o, deep, true, nullptr);
  if (o->w3 && handler_index(*o, ON_DEEP_CHANGE) >= 0) ownership_bind_owner(*o);
  return *o;
}

int32_t handler_index(const Cell& o, Event e) {
  if (!o.w3) return NO_HANDLER;
  return events_cells(o)[e].i2();
}

bool silent_store(NodeId ctx) {
  const Cell& o = context::owner(ctx);
  if (!is_any_object(o.type()) || o.w1 != ctx) return true;
  return !(node_buffer(ctx)->flags & BUF_OWNS_SERIES) && handler_index(o, ON_CHANGE) < 0;
}

may_gc void fire_on_change(const Cell& o_in, const Cell& word_in, const Cell& old_value, const Cell& new_value) {
  int32_t i = handler_index(o_in, ON_CHANGE);
  if (i < 0) return;
  const Cell* slot = context::value_at(o_in.w1, uint32_t(i));
  if (!slot) return;
  Cell fn = *slot;
  if (!fn.is(TYPE_FUNCTION)) fire(ErrId::INVALID_OBJ_EVT, fn);
  Cell args[3] = {word_in, old_value, new_value};
  if (args[0].w1 != o_in.w1 || args[0].i3() < 0) {
    args[0].set_type(TYPE_WORD);
    context::bind_word(o_in.w1, &args[0]);
  }
  RootedCells keep(args, 3);
  Status s;
  if (gui::reactor_changed(o_in, fn, args[0], &s)) return handler_exit(s);
  call_handler(fn, SymId::ON_CHANGE_STAR, o_in.w1, args, 3);
}

may_gc bool fire_on_deep_change(const Cell& owner, const Cell& word, const Cell& series, const Cell& action,
                                const Cell& value, int32_t index, int32_t part, QuietProof* proof) {
  if (!owner.w3) fire(ErrId::INVALID_OBJ_EVT, owner);
  int32_t i = handler_index(owner, ON_DEEP_CHANGE);
  if (i < 0) return false;
  const Cell* slot = context::value_at(owner.w1, uint32_t(i));
  if (!slot || !slot->is(TYPE_FUNCTION)) return false;
  Cell fn = *slot;
  // A face's own handler settles most reports without running.
  if (proof) proof->watch(owner.w1, slot);
  if (gui::deep_change_settled(fn, owner, word, action, proof)) return true;
  Cell args[7] = {owner, word, series, action, value, integer_cell(index), integer_cell(part)};
  RootedCells keep(args, 7);
  call_handler(fn, SymId::ON_DEEP_CHANGE_STAR, owner.w1, args, 7);
  return false;
}

int32_t compare_fields(const Cell* a, const Cell* b, int op) {
  if (a->w1 == b->w1) return 0;
  if (op == CMP_SAME) return 1;
  if (cycles_find(a->w1)) return cycles_find(b->w1) ? 0 : -1;
  uint32_t na = field_count(*a), nb = field_count(*b);
  if (na != nb) return na < nb ? -1 : 1;
  if (na > context::word_count(a->w1) || nb > context::word_count(b->w1)) return na < nb ? -1 : 1;
  CycleScope guard(a->w1);
  WalkDepth depth;
  for (uint32_t i = 0; i < na; i++) {
    uint32_t sa = symbol::resolve(context::word_at(a->w1, i)->w2);
    uint32_t sb = symbol::resolve(context::word_at(b->w1, i)->w2);
    if (sa != sb) return sa < sb ? -1 : 1;
    const Cell* va = context::value_at(a->w1, i);
    const Cell* vb = context::value_at(b->w1, i);
    if (!va || !vb) {
      if (va != vb) return va ? 1 : -1;
      continue;
    }
    TypeId ta = va->type(), tb = vb->type();
    if (ta != tb && !(is_all_word(ta) && is_all_word(tb)) && !both_numbers(ta, tb))
      return ta < tb ? -1 : 1;
    int32_t r = compare_cells(va, vb, op);
    if (r == CMP_INCOMPARABLE) return ta < tb ? -1 : (ta > tb ? 1 : -1);
    if (r != 0) return r;
  }
  return 0;
}

int32_t fields_equal_shallow(const Cell& a, const Cell& b, int op) {
  if (a.w1 == b.w1) return 0;
  if (cycles_find(a.w1) || cycles_find(b.w1)) return -1;
  uint32_t na = field_count(a), nb = field_count(b);
  if (na != nb) return 1;
  if (na > context::word_count(a.w1) || nb > context::word_count(b.w1)) return 1;
  for (uint32_t i = 0; i < na; i++) {
    if (symbol::resolve(context::word_at(a.w1, i)->w2) != symbol::resolve(context::word_at(b.w1, i)->w2)) return 1;
    const Cell* va = context::value_at(a.w1, i);
    const Cell* vb = context::value_at(b.w1, i);
    if (!va || !vb) {
      if (va != vb) return 1;
      continue;
    }
    TypeId ta = va->type(), tb = vb->type();
    bool plain_a = is_all_word(ta) || ta == TYPE_INTEGER || ta == TYPE_FLOAT || ta == TYPE_NONE ||
                   ta == TYPE_LOGIC || ta == TYPE_CHAR || ta == TYPE_PAIR || ta == TYPE_DATATYPE ||
                   ta == TYPE_STRING || (ta == TYPE_OBJECT && tb == TYPE_OBJECT && va->w1 == vb->w1);
    if (ta != tb && !(is_all_word(ta) && is_all_word(tb)) && !both_numbers(ta, tb)) return 1;
    if (!plain_a || (tb != ta && !is_all_word(tb) && tb != TYPE_INTEGER && tb != TYPE_FLOAT)) return -1;
    int32_t r = compare_cells(va, vb, op);
    if (r == CMP_INCOMPARABLE) return -1;
    if (r != 0) return 1;
  }
  return 0;
}

int32_t path_field(const Cell& object, const Cell& word) {
  int32_t i = (word.w1 == object.w1 && word.i3() >= 0) ? word.i3() : context::find_word(object.w1, word.w2, true);
  return (i < 0 || !context::value_at(object.w1, uint32_t(i))) ? -1 : i;
}

bool select_quiet(const Cell& o, const Cell& key, Cell* out) {
  if (!is_word_form(key.type())) return false;
  int32_t i = context::find_word(o.w1, key.w2, true);
  const Cell* v = i < 0 ? nullptr : context::value_at(o.w1, uint32_t(i));
  if (v && v->is(TYPE_UNSET)) return false;
  *out = v ? *v : none_cell();
  return true;
}

// Sets field i of o with the protocol of a path assignment.
may_gc void set_field(const Cell& o_in, const Cell& word_in, int32_t i, const Cell& value) {
  // (No handler and no owned series: the store and its flag alone.)
  if (!o_in.w3 && !(node_buffer(o_in.w1)->flags & BUF_OWNS_SERIES)) [[likely]] {
    Cell* slot = context::value_for_store(o_in.w1, uint32_t(i));
    if (slot) [[likely]] {
      *slot = value;
      context::mark_changed(o_in.w1, uint32_t(i));
      return;
    }
  }
  RootedCell o(o_in), w(word_in), v(value);
  RootedCell old(field(*o, uint32_t(i)));
  *context::value_for_store(o->w1, uint32_t(i)) = *v;
  context::mark_changed(o->w1, uint32_t(i));
  field_assigned(*o, *w, *old, *v);
  fire_on_change(*o, *w, *old, *v);
}

may_gc void set_field_unannounced(const Cell& o_in, const Cell& word_in, int32_t i, const Cell& value) {
  RootedCell o(o_in), w(word_in), v(value);
  RootedCell old(field(*o, uint32_t(i)));
  *context::value_for_store(o->w1, uint32_t(i)) = *v;
  context::mark_changed(o->w1, uint32_t(i));
  field_assigned(*o, *w, *old, *v);
}

namespace {

// construct: block /with object /only
Status native_construct(Cell* base) {
  using enum nat::construct::Frame;
  base[RESULT] = construct(base[BLOCK], used(base[WITH]) ? &base[OBJECT] : nullptr, used(base[ONLY]));
  return Status::OK;
}

constexpr NativeEntry kObjectNatives[] = {{NAT_CONSTRUCT, native_construct}};

}  // namespace

void register_natives() { vel::register_natives(kObjectNatives, std::size(kObjectNatives)); }

}  // namespace vel::object

namespace vel {

namespace {

// Handler i of an object with an event record (-1 for none).
int32_t event_handler(const Cell& o, uint32_t i) {
  Buffer* b = node_buffer(o.w3);
  return i < (b->used() >> 4) ? b->cells()[i].i2() : -1;
}

// VELBIN: an object met before is a reference to where it stands; a new
// one is written in full.
void object_write_record(velbin::Writer& w, const Cell& c) {
  if (!w.reference(c, c.w1)) velbin::write_object_body(w, c);
}

// An object! record with a reference: the object designated, or the object
// that owns the context of a designated word.
Cell referenced_object(velbin::Reader& r) {
  size_t at = r.pos();
  Cell c = r.resolve_path();
  if (c.is(TYPE_OBJECT)) return c;
  if (is_all_word(c.type()) && !c.is(TYPE_ISSUE) && c.w1 && c.w1 != context::g_global) {
    Cell owner = context::owner(c.w1);
    if (owner.is(TYPE_OBJECT)) return owner;
  }
  r.bad(at);
}

may_gc void object_read_record(velbin::Reader& r, NodeId into, const velbin::RecordHead& h) {
  if (h.ref) {
    r.append(into, referenced_object(r), h.new_line);
    return;
  }
  bool event = r.compact() ? h.variant : (h.fixed & velbin::FIXED_EVENT) != 0;
  velbin::read_object_body(r, into, event, nullptr, h.new_line, false);
}

}  // namespace

// The full object record at the current position: class id, event record,
// context record and the values, which make a level of their own.
void velbin::write_object_body(Writer& w, const Cell& o) {
  NodeId ctx = o.w1;
  Writer::Level level(w, ctx);
  bool event = o.w3 != 0;
  uint32_t n = context::word_count(ctx);
  bool values = false;
  for (uint32_t i = 0; i < n && !values; i++) {
    const Cell* v = context::value_at(ctx, i);
    values = v && !v->is(TYPE_UNSET);
  }
  uint32_t kind = context::kind(ctx);
  bool self = context::cell(ctx).header & context::SELF_FLAG;
  if (w.compact()) {
    w.tag(TYPE_OBJECT, event);
    w.zigzag(o.i2());
    if (event) w.zigzag(event_handler(o, 0)), w.zigzag(event_handler(o, 1));
    w.byte(TYPE_CONTEXT);
    w.byte(uint8_t(kind | (self ? 8 : 0) | (values ? 16 : 0)));
    w.varint(n);
  } else {
    w.word(w.fixed_header(o, event ? FIXED_EVENT : 0));
    w.word(o.w2);
    if (event) w.word(uint32_t(event_handler(o, 0))), w.word(uint32_t(event_handler(o, 1)));
    w.word(TYPE_CONTEXT | kind << 26 | (self ? 1u << 28 : 0) | (values ? 1u << 30 : 0));
    w.word(n);
  }
  for (uint32_t i = 0; i < n; i++) w.count(w.symbol(context::word_at(ctx, i)->w2));
  if (values)
    for (uint32_t i = 0; i < n; i++) {
      const Cell* v = context::value_at(ctx, i);
      Cell copy = v ? *v : unset_cell();
      w.part(copy);
    }
}

// The body of an object! record (after its tag), or with `standalone` a
// context record standing as a value. Appends the object, or `as_word`
// bound to it, then decodes the values into the new context.
may_gc void velbin::read_object_body(Reader& r, NodeId into, bool event, const Cell* as_word, bool nl,
                                     bool standalone, size_t index_at) {
  int32_t handlers[2] = {object::NO_HANDLER, object::NO_HANDLER};
  size_t handlers_at = r.pos();
  if (!standalone) {
    (void)(r.compact() ? r.zigzag() : int32_t(r.word()));  // class id: not kept across images
    if (event)
      for (int32_t& h : handlers) h = r.compact() ? r.zigzag() : int32_t(r.word());
  }
  auto [ctx_at, kind, n, self, values] = r.context_head(false);
  RootedNode ctx(context::create(n, false, self, 0, context::Kind(kind)));
  node_buffer(context::cell(ctx).w2)->tail = node_buffer(context::cell(ctx).w2)->head;
  r.read_context_words(ctx, n);
  for (int32_t h : handlers)
    if (h != object::NO_HANDLER && (h < 0 || uint32_t(h) >= n)) r.bad(handlers_at);
  RootedNode events(0);
  if (event) {
    events = alloc_cells(2);
    for (int32_t h : handlers) block::rs_append(events, integer_cell(h));
  }
  // Class ids belong to the running session: a decoded object has none.
  Cell o = make_cell(TYPE_OBJECT, ctx, uint32_t(-1), events);
  context::owner(ctx) = o;
  r.append_holder(into, as_word, ctx, o, index_at, nl);
  if (values) {
    NodeId vals = context::cell(ctx).w2;
    node_buffer(vals)->tail = node_buffer(vals)->head;
    for (uint32_t i = 0; i < n; i++) r.record(vals);
  }
  r.shallower();
}

void register_type_OBJECT() {
  TypeBuilder(TYPE_OBJECT)
      .velbin(object_write_record, object_read_record, true)
      .to_block(object::body_of)
      .action(ACT_MAKE, object::object_make)
      .action(ACT_REFLECT, object::object_reflect)
      .action(ACT_COPY, object::object_copy)
      .action(ACT_SELECT, object::object_select)
      .action(ACT_PUT, object::object_put)
      .action(ACT_MODIFY, object::object_modify)
      .form(object::object_form)
      .mold(object::object_mold)
      .compare(object::object_compare)
      .eval_path(object::object_eval_path)
      .done();
}

}  // namespace vel
