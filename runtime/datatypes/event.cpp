// event!: make from a spec block, the fields by path and pick, form, mold
// and compare; every other action is unsupported.
//
// A made event answers every field from its cell and its value block. A
// backend event answers type, flags and the flag tests from its cell too;
// face, window, offset, key, picked and orientation come from the message
// being handled, which the GUI layer reads (gui::backend_event_field).
#include "datatypes/event.h"

#include <iterator>

#include "action_frames.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/pair.h"
#include "datatypes/registry.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/word.h"
#include "errors.h"
#include "eval.h"
#include "roots.h"

namespace vel::event {

namespace {

constexpr const char* kTypeTexts[] = {
#define VEL_X(cname, text) text,
    VEL_EVENT_TYPES(VEL_X)
#undef VEL_X
};
constexpr const char* kFieldTexts[] = {
#define VEL_X(cname, text) text,
    VEL_EVENT_FIELDS(VEL_X)
#undef VEL_X
};
constexpr const char* kFlagTexts[] = {
#define VEL_X(cname, text, bit) text,
    VEL_EVENT_FLAGS(VEL_X)
#undef VEL_X
};
constexpr uint32_t kFlagBits[] = {
#define VEL_X(cname, text, bit) bit,
    VEL_EVENT_FLAGS(VEL_X)
#undef VEL_X
};
// event/flags lists every flag but command.
constexpr size_t kListedFlags = std::size(kFlagBits) - 1;
static_assert(kFlagBits[kListedFlags] == FLAG_COMMAND);

// The keys of a make spec.
enum SpecKey : int32_t { KEY_TYPE, KEY_KEY, KEY_FLAGS, KEY_FACE, KEY_WINDOW, KEY_OFFSET, KEY_PICKED };
constexpr const char* kSpecTexts[] = {"type", "key", "flags", "face", "window", "offset", "picked"};

WordList& type_words() {
  static WordList w(kTypeTexts);
  return w;
}
WordList& field_words() {
  static WordList w(kFieldTexts);
  return w;
}
WordList& flag_words() {
  static WordList w(kFlagTexts);
  return w;
}
WordList& spec_words() {
  static WordList w(kSpecTexts);
  return w;
}

// The one block that event/flags answers, refilled at each read.
NodeId g_flags_block = 0;
StaticRoot g_flags_root("event!: the shared flags block", &g_flags_block);

// The value block of a made event: face, window, offset, picked.
enum ValueSlot : uint32_t { SLOT_FACE, SLOT_WINDOW, SLOT_OFFSET, SLOT_PICKED, SLOT_COUNT };

Cell made_value(const Cell& e, ValueSlot slot) {
  if (e.w2) return block::rs_abs_at(series_cell(TYPE_BLOCK, e.w2), slot)[0];
  switch (slot) {
    case SLOT_OFFSET: return pair_cell(0, 0);
    case SLOT_PICKED: return integer_cell(0);
    default: return none_cell();
  }
}

// The type number a word gives, raising not-event-type for any other word.
may_gc EventType type_or_fire(const Cell& w) {
  EventType t = type_named(w);
  if (t == EVT_NONE) {
    Cell named = w;
    named.set_type(TYPE_WORD);
    fire(ErrId::NOT_EVENT_TYPE, named);
  }
  return t;
}

// make: the spec walk. A block's set-word keys each take the value after
// them (a word or get-word is looked up first); a key left without a value
// and values of the wrong type are ignored. Any other spec makes an event
// with no type and no values.
may_gc Status event_make(Cell* base) {
  using enum act::make::Frame;
  RootedCell spec(base[SPEC]);
  Cell e = make_cell(TYPE_EVENT);
  e.header |= EVENT_MADE;
  if (!spec->is(TYPE_BLOCK)) {
    base[RESULT] = e;
    return Status::OK;
  }
  Cell slots[SLOT_COUNT] = {none_cell(), none_cell(), pair_cell(0, 0), integer_cell(0)};
  RootedCells keep(slots, SLOT_COUNT);
  RootedCell v;
  bool has_values = false;
  uint32_t type = EVT_NONE, flags = 0;
  int32_t len = block::rs_length(*spec);
  for (int32_t i = 0; i + 1 < len; i++) {
    Cell key = block::rs_abs_at(*spec, uint32_t(spec->index() + i))[0];
    if (!key.is(TYPE_SET_WORD)) continue;
    *v = block::rs_abs_at(*spec, uint32_t(spec->index() + i + 1))[0];
    i++;
    if (v->is(TYPE_WORD) || v->is(TYPE_GET_WORD)) *v = word::get_any(*v);
    int32_t k = spec_words().find(key);
    switch (k) {
      case KEY_TYPE:
        if (v->is(TYPE_WORD) || v->is(TYPE_LIT_WORD)) type = type_or_fire(*v);
        break;
      case KEY_KEY:
        if (v->is(TYPE_CHAR)) flags = (flags & ~(FLAG_WIDE_KEY_MASK | FLAG_KEY_MASK)) | v->w2;
        break;
      case KEY_FLAGS:
        if (v->is(TYPE_BLOCK)) {
          int32_t n = block::rs_length(*v);
          for (int32_t j = 0; j < n; j++) {
            Cell f = block::rs_abs_at(*v, uint32_t(v->index() + j))[0];
            if (!f.is(TYPE_WORD)) continue;
            int32_t bit = flag_words().find(f);
            if (bit >= 0) flags |= kFlagBits[bit];
          }
        }
        break;
      case KEY_FACE:
      case KEY_WINDOW:
        if (v->is(TYPE_OBJECT)) {
          slots[k == KEY_FACE ? SLOT_FACE : SLOT_WINDOW] = *v;
          has_values = true;
        }
        break;
      case KEY_OFFSET:
        if (v->is(TYPE_PAIR) || v->is(TYPE_POINT2D)) {
          slots[SLOT_OFFSET] = *v;
          has_values = true;
        }
        break;
      case KEY_PICKED:
        if (v->is(TYPE_INTEGER)) {
          slots[SLOT_PICKED] = *v;
          has_values = true;
        }
        break;
      default:
        break;
    }
  }
  e.w1 = type;
  e.w3 = flags;
  if (has_values) {
    RootedCell blk(block::make_at(SLOT_COUNT));
    for (const Cell& s : slots) block::rs_append(blk->node(), s);
    e.w2 = blk->node();
  }
  base[RESULT] = e;
  return Status::OK;
}

may_gc Cell flags_block(uint32_t flags) {
  Cell words[kListedFlags];
  size_t n = 0;
  RootedCells keep(words, 0);
  for (size_t i = 0; i < kListedFlags; i++)
    if (flags & kFlagBits[i]) {
      words[n++] = flag_words().word(i);
      keep.resize(words, n);
    }
  if (!g_flags_block) g_flags_block = block::make_at(int64_t(kListedFlags)).node();
  Cell blk = series_cell(TYPE_BLOCK, g_flags_block);
  block::rs_clear_from(blk, 0);
  for (size_t i = 0; i < n; i++) block::rs_append(g_flags_block, words[i]);
  series_changed(g_flags_block);
  return series_cell(TYPE_BLOCK, g_flags_block);
}

may_gc Cell read_field(const Cell& e, EventField f) {
  uint32_t flags = flags_of(e);
  switch (f) {
    case FIELD_TYPE: {
      // An event made from a spec without a type has none to answer: reading
      // it is a script's error, not a word the dispatch could act on.
      EventType t = type_of(e);
      if (t < 1 || t > EVT_LAST) fire(ErrId::NOT_EVENT_TYPE, none_cell());
      return type_word(t);
    }
    case FIELD_FLAGS:
      return flags_block(flags);
    case FIELD_AWAY_Q: return logic_cell(flags & FLAG_AWAY);
    case FIELD_DOWN_Q: return logic_cell(flags & FLAG_DOWN);
    case FIELD_MID_DOWN_Q: return logic_cell(flags & FLAG_MID_DOWN);
    case FIELD_ALT_DOWN_Q: return logic_cell(flags & FLAG_ALT_DOWN);
    case FIELD_AUX_DOWN_Q: return logic_cell(flags & FLAG_AUX_DOWN);
    case FIELD_CTRL_Q: return logic_cell(flags & FLAG_CONTROL);
    case FIELD_SHIFT_Q: return logic_cell(flags & FLAG_SHIFT);
    default:
      break;
  }
  if (!is_made(e)) return gui::backend_event_field(e, f);
  switch (f) {
    case FIELD_FACE: return made_value(e, SLOT_FACE);
    case FIELD_WINDOW: return made_value(e, SLOT_WINDOW);
    case FIELD_OFFSET: return made_value(e, SLOT_OFFSET);
    case FIELD_PICKED: return made_value(e, SLOT_PICKED);
    case FIELD_KEY: return key_code(flags) ? char_cell(key_code(flags)) : none_cell();
    default: return none_cell();
  }
}

bool is_word_form(const Cell& c) {
  return c.is(TYPE_WORD) || c.is(TYPE_LIT_WORD) || c.is(TYPE_GET_WORD) || c.is(TYPE_SET_WORD);
}

// A field index (1-15) or field word; FIELD_NONE for anything else.
may_gc EventField field_of(const Cell& selector) {
  if (selector.is(TYPE_INTEGER))
    return selector.i2() >= 1 && selector.i2() <= FIELD_LAST ? EventField(selector.i2()) : FIELD_NONE;
  return EventField(field_words().find(selector) + 1);
}

may_gc Status event_pick(Cell* base) {
  using enum act::pick::Frame;
  RootedCell e(base[SERIES]), index(base[INDEX]);
  EventField f = field_of(*index);
  if (f == FIELD_NONE) fire(is_word_form(*index) ? ErrId::CANNOT_USE : ErrId::OUT_OF_RANGE, *index, *e);
  base[RESULT] = read_field(*e, f);
  return Status::OK;
}

// Paths read any field by its word; only type takes a value, and only a
// word naming an event type.
may_gc Cell event_eval_path(const Cell& value, const Cell& selector, const Cell* set_value, const PathStep& step) {
  RootedCell e(value), path(step.path ? *step.path : none_cell()), sel(selector);
  EventField f = sel->is(TYPE_WORD) ? field_of(*sel) : FIELD_NONE;
  if (f == FIELD_NONE) fire(ErrId::INVALID_PATH, *path, *sel);
  if (!set_value) return read_field(*e, f);
  RootedCell v(*set_value);
  if (f != FIELD_TYPE || !v->is(TYPE_WORD)) fire(ErrId::BAD_PATH_SET, *path, *sel);
  e->w1 = type_or_fire(*v);
  store_scalar_back(*e, step);
  return *v;
}

int32_t event_form(Cell, NodeId out, const Cell*, int32_t part) {
  append_latin1(out, "event");
  return spend(part, 5);
}

int32_t event_mold(Cell v, NodeId out, uint32_t, const Cell* arg, int32_t part, int32_t) {
  return event_form(v, out, arg, part);
}

// Events are all alike under the equalities, sort and find; never ordered,
// and never comparable with another type.
int32_t event_compare(const Cell*, const Cell* b, int op) {
  if (!b->is(TYPE_EVENT)) return CMP_INCOMPARABLE;
  return all_equal_answer(op);
}

}  // namespace

may_gc Cell WordList::word(size_t i) {
  if (words_ctx_ != context::g_global) {
    words_.assign(n_, Cell{});
    words_ctx_ = context::g_global;
  }
  // (Checked against the context's own word: a context made in a later
  // start-up may take the node of an earlier one.)
  const Cell& k = words_[i];
  if (!k.is(TYPE_WORD) || uint32_t(k.i3()) >= context::word_count(words_ctx_) ||
      context::word_of(words_ctx_, uint32_t(k.i3())).w2 != k.w2) {
    Cell w = word::make_global(symbol(i));
    if (words_ctx_ != context::g_global) return w;
    words_[i] = w;
  }
  return words_[i];
}

may_gc int32_t WordList::find(const Cell& w) {
  TypeId t = w.type();
  if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_LIT_WORD && t != TYPE_GET_WORD) return -1;
  intern();
  uint32_t c = symbol::resolve(w.w2);
  for (size_t i = 0; i < n_; i++)
    if (canonical_[i] == c) return int32_t(i);
  return -1;
}

bool WordList::word_made(size_t i, Cell* out) const {
  if (words_ctx_ != context::g_global || i >= words_.size()) return false;
  const Cell& k = words_[i];
  if (!k.is(TYPE_WORD) || uint32_t(k.i3()) >= context::word_count(words_ctx_) ||
      context::word_of(words_ctx_, uint32_t(k.i3())).w2 != k.w2)
    return false;
  *out = k;
  return true;
}

bool WordList::find_interned(const Cell& w, int32_t* at) const {
  if (exact_.empty()) return false;
  TypeId t = w.type();
  *at = -1;
  if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_LIT_WORD && t != TYPE_GET_WORD) return true;
  uint32_t c = symbol::resolve(w.w2);
  for (size_t i = 0; i < n_; i++)
    if (canonical_[i] == c) {
      *at = int32_t(i);
      return true;
    }
  return true;
}

bool read_quiet(const Cell& e, const Cell& sel, Cell* out) {
  int32_t i;
  if (!sel.is(TYPE_WORD) || !field_words().find_interned(sel, &i) || i < 0) return false;
  EventField f = EventField(i + 1);
  uint32_t flags = flags_of(e);
  switch (f) {
    case FIELD_TYPE: {
      EventType t = type_of(e);
      return t >= 1 && t <= EVT_LAST && type_words().word_made(size_t(t - 1), out);
    }
    case FIELD_FLAGS: return false;
    case FIELD_AWAY_Q: *out = logic_cell(flags & FLAG_AWAY); return true;
    case FIELD_DOWN_Q: *out = logic_cell(flags & FLAG_DOWN); return true;
    case FIELD_MID_DOWN_Q: *out = logic_cell(flags & FLAG_MID_DOWN); return true;
    case FIELD_ALT_DOWN_Q: *out = logic_cell(flags & FLAG_ALT_DOWN); return true;
    case FIELD_AUX_DOWN_Q: *out = logic_cell(flags & FLAG_AUX_DOWN); return true;
    case FIELD_CTRL_Q: *out = logic_cell(flags & FLAG_CONTROL); return true;
    case FIELD_SHIFT_Q: *out = logic_cell(flags & FLAG_SHIFT); return true;
    default: break;
  }
  if (!is_made(e)) return false;
  switch (f) {
    case FIELD_FACE: *out = made_value(e, SLOT_FACE); return true;
    case FIELD_WINDOW: *out = made_value(e, SLOT_WINDOW); return true;
    case FIELD_OFFSET: *out = made_value(e, SLOT_OFFSET); return true;
    case FIELD_PICKED: *out = made_value(e, SLOT_PICKED); return true;
    case FIELD_KEY: *out = key_code(flags) ? char_cell(key_code(flags)) : none_cell(); return true;
    default: *out = none_cell(); return true;
  }
}

bool set_type_quiet(Cell* e, const Cell& sel, const Cell& v) {
  int32_t f, t;
  if (!sel.is(TYPE_WORD) || !v.is(TYPE_WORD) || !field_words().find_interned(sel, &f) || f + 1 != FIELD_TYPE ||
      !type_words().find_interned(v, &t) || t < 0)
    return false;
  e->w1 = uint32_t(t + 1);
  return true;
}

may_gc void WordList::intern() {
  if (!exact_.empty()) return;
  std::vector<uint32_t> exact, canonical;
  for (size_t i = 0; i < n_; i++) {
    uint32_t id = symbol::make(texts_[i]);
    exact.push_back(id);
    canonical.push_back(symbol::resolve(id));
  }
  exact_ = std::move(exact);
  canonical_ = std::move(canonical);
}

may_gc Cell type_word(EventType t) {
  if (t < 1 || t > EVT_LAST) return none_cell();
  return type_words().word(t - 1);
}

may_gc EventType type_named(const Cell& w) { return EventType(type_words().find(w) + 1); }

}  // namespace vel::event

namespace vel {

void register_type_EVENT() {
  TypeBuilder(TYPE_EVENT)
      .no_velbin()
      .action(ACT_MAKE, event::event_make)
      .form(event::event_form)
      .mold(event::event_mold)
      .eval_path(event::event_eval_path)
      .compare(event::event_compare)
      .action(ACT_PICK, event::event_pick)
      .done();
}

}  // namespace vel
