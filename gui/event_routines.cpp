// find-flag?, send-event-os, the face flag table, and the testing aids
// that play a message without a window system.
#include "gui/event_routines.h"

#include "action_frames.h"
#include "datatypes/block.h"
#include "datatypes/event.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "errors.h"
#include "eval.h"
#include "frame.h"
#include "gui/message.h"
#include "gui/platform.h"
#include "roots.h"
#include "routine_frames.h"

namespace vel::gui {

namespace {

using event::WordList;

// The flag words of faces and their bits.
#define VEL_FACE_FLAGS(X)                                                                          \
  X("all-over", 0x00000001u) X("focusable", 0x00000002u) X("tri-state", 0x00020000u)               \
  X("scrollable", 0x00040000u) X("password", 0x00080000u) X("no-sync", 0x00100000u)                \
  X("fullscreen", 0x00200000u) X("popup", 0x01000000u) X("modal", 0x02000000u)                     \
  X("resize", 0x04000000u) X("no-buttons", 0x08000000u) X("no-max", 0x10000000u)                   \
  X("no-min", 0x20000000u) X("no-title", 0x40000000u) X("no-border", 0x80000000u)

// Each text's bit sits at the same index in kFaceFlagBits. Both arrays expand from the one
// VEL_FACE_FLAGS list, so their orders always agree.
constexpr const char* kFaceFlagTexts[] = {
#define VEL_X(text, bit) text,
    VEL_FACE_FLAGS(VEL_X)
#undef VEL_X
};
// Indexed by the position that face_flag_words().find reports for a word in kFaceFlagTexts.
constexpr uint32_t kFaceFlagBits[] = {
#define VEL_X(text, bit) bit,
    VEL_FACE_FLAGS(VEL_X)
#undef VEL_X
};

// Built once, on the first call, from kFaceFlagTexts. Its find gives the table index, or a
// negative number for a word outside the table.
WordList& face_flag_words() {
  static WordList w(kFaceFlagTexts);
  return w;
}

bool is_word_or_lit(const Cell& c) { return c.is(TYPE_WORD) || c.is(TYPE_LIT_WORD); }

// Example: 'modal is found at index 8, giving 0x02000000. An unknown word fires invalid-arg before
// the table is read, so a negative i never reaches the array.
may_gc uint32_t face_flag(const Cell& w) {
  int32_t i = face_flag_words().find(w);
  if (i < 0) fire(ErrId::INVALID_ARG, w);
  return kFaceFlagBits[i];
}

// find-flag? facet flag: a word that is the flag, or a block holding it as
// a word! or lit-word!.
Status find_flag(Cell* base) {
  using enum rtn::find_flag_q::Frame;
  const Cell& facet = base[FACET];
  // The flag and the facet's words are compared as resolved symbols taken from w2, not by their
  // types or cells.
  uint32_t flag = symbol::resolve(base[FLAG].w2);
  bool found = false;
  // A single word facet is a plain equality test. Any facet that is neither a word nor a block
  // leaves found false.
  if (facet.is(TYPE_WORD)) {
    found = symbol::resolve(facet.w2) == flag;
  } else if (facet.is(TYPE_BLOCK)) {
    // Scans from the block's current index to its tail and stops at the first match. Elements
    // other than word! or lit-word! are passed over.
    int32_t n = block::rs_length(facet);
    for (int32_t i = 0; i < n && !found; i++) {
      const Cell& c = *block::rs_abs_at(facet, uint32_t(facet.index() + i));
      found = is_word_or_lit(c) && symbol::resolve(c.w2) == flag;
    }
  }
  base[RESULT] = logic_cell(found);
  return Status::OK;
}

// send-event-os event queued?: only a made event whose face has a native
// view can be played into a window, and only a platform with a message
// loop can play it.
may_gc Status send_event_os(Cell* base) {
  using enum rtn::send_event_os::Frame;
  const Cell& e = base[EVENT];
  bool sendable = false;
  // An event that is not made, or whose w2 is zero, has no face to look at. It answers false
  // without reaching the platform.
  if (event::is_made(e) && e.w2) {
    // The first cell of the block at w2 is taken as the face. It must be an object with a nonzero
    // native view from window_of.
    Cell face = *block::rs_abs_at(series_cell(TYPE_BLOCK, e.w2), 0);
    sendable = face.is(TYPE_OBJECT) && window_of(face) != 0;
  }
  // The && short-circuits, so the platform sees only sendable events. queued? is read by
  // truthiness.
  base[RESULT] = logic_cell(sendable && platform().send_event(e, truthy(base[QUEUED_Q])));
  return Status::OK;
}

// face-flag-bits flags: the bits the backend reads.
may_gc Status face_flag_bits(Cell* base) {
  using enum rtn::face_flag_bits::Frame;
  // Rooted because face_flags may collect garbage and fire while it reads the words.
  RootedCell flags(base[FLAGS]);
  // The 32-bit mask is stored as an int32. A set no-border bit (0x80000000) therefore reads back
  // as a negative integer.
  base[RESULT] = integer_cell(int32_t(face_flags(*flags)));
  return Status::OK;
}

// The keys of with-test-message's spec beyond make's type, key and flags.
enum TestKey : int32_t {
  TK_FACE, TK_WINDOW, TK_OFFSET, TK_SCALE, TK_PAIR_SIZE, TK_CODE, TK_LAST_KEY, TK_WHEEL, TK_SCROLL,
  TK_REQUEST, TK_POSITION, TK_GESTURE, TK_PREVIOUS, TK_ITEM,
};
constexpr const char* kTestKeyTexts[] = {
    "face", "window", "offset", "scale", "pair-size", "code", "last-key", "wheel", "scroll",
    "request", "position", "gesture", "previous", "item",
};
constexpr const char* kBarTexts[] = {"vertical", "horizontal"};

WordList& test_key_words() {
  static WordList w(kTestKeyTexts);
  return w;
}
WordList& bar_words() {
  static WordList w(kBarTexts);
  return w;
}

// Never returns, so callers can use it as a guard before reading a value of the wrong type.
[[noreturn]] void bad_test_value(const Cell& key, const Cell& value) { fire(ErrId::INVALID_ARG, key, value); }

int32_t test_integer(const Cell& key, const Cell& v) {
  if (!v.is(TYPE_INTEGER)) bad_test_value(key, v);
  return v.i2();
}

// Fills the message from the spec (see gui/event.vel); a word or get-word
// value is looked up first, as make does.
may_gc void fill_test_message(const Cell& spec_in, Message* m, uint32_t* flags) {
  // The spec, key and value are rooted because word lookups and fires below may allocate.
  RootedCell spec(spec_in), key, v;
  int32_t len = block::rs_length(*spec);
  // Walks set-word/value pairs. A set-word in last place has no value and is ignored. Any element
  // that is not a set-word is skipped alone, so the scan picks up again at the next set-word.
  for (int32_t i = 0; i + 1 < len; i++) {
    *key = *block::rs_abs_at(*spec, uint32_t(spec->index() + i));
    if (!key->is(TYPE_SET_WORD)) continue;
    *v = *block::rs_abs_at(*spec, uint32_t(spec->index() + i + 1));
    i++;
    // Example: offset: pos looks up pos and uses the pair it holds, as make would.
    if (v->is(TYPE_WORD) || v->is(TYPE_GET_WORD)) *v = word::get_any(*v);
    // Keys outside the table, such as type, key and flags, reach the default and are left to make.
    switch (test_key_words().find(*key)) {
      case TK_FACE:
      case TK_WINDOW:
        if (!v->is(TYPE_OBJECT) && !v->is(TYPE_NONE)) bad_test_value(*key, *v);
        (test_key_words().find(*key) == TK_FACE ? m->face : m->window) = *v;
        break;
      case TK_OFFSET:
        if (!v->is(TYPE_PAIR)) bad_test_value(*key, *v);
        m->x = v->i2(), m->y = v->i3();
        break;
      case TK_SCALE:
        if (v->is(TYPE_INTEGER)) m->scale = v->i2();
        else if (v->is(TYPE_FLOAT)) m->scale = v->f64();
        else bad_test_value(*key, *v);
        break;
      case TK_PAIR_SIZE:
        if (!v->is(TYPE_LOGIC)) bad_test_value(*key, *v);
        m->pair_size = v->w1 != 0;
        break;
      case TK_CODE: {
        // Only the key-code bits of the flags that make produced are replaced. Every other flag
        // bit keeps its value.
        constexpr uint32_t kKey = event::FLAG_WIDE_KEY_MASK | event::FLAG_KEY_MASK;
        *flags = (*flags & ~kKey) | (uint32_t(test_integer(*key, *v)) & kKey);
        break;
      }
      case TK_LAST_KEY: m->last_key = test_integer(*key, *v); break;
      case TK_WHEEL: m->wheel_delta = test_integer(*key, *v); break;
      case TK_SCROLL: {
        // Only a word or lit-word naming vertical (index 0) or horizontal (index 1) passes.
        // Anything else, strings included, fires.
        int32_t bar = (v->is(TYPE_WORD) || v->is(TYPE_LIT_WORD)) ? bar_words().find(*v) : -1;
        if (bar < 0) bad_test_value(*key, *v);
        m->scroll_bar = bar == 0 ? ScrollBar::VERTICAL : ScrollBar::HORIZONTAL;
        break;
      }
      case TK_REQUEST: m->scroll_code = test_integer(*key, *v); break;
      case TK_POSITION: m->scroll_pos = test_integer(*key, *v); break;
      case TK_GESTURE: m->gesture = test_integer(*key, *v); break;
      case TK_PREVIOUS:
        // The presence bit is set with the value, so a previous of 0 still counts as given.
        m->previous_gesture = test_integer(*key, *v);
        m->has_previous_gesture = true;
        break;
      case TK_ITEM: m->list_item = test_integer(*key, *v); break;
      default: break;  // type, key and flags are make's
    }
  }
}

// with-test-message spec fn: fn called with a backend event while the
// message the spec describes is the one being handled.
may_gc Status with_test_message(Cell* base) {
  using enum rtn::with_test_message::Frame;
  // spec and fn stay rooted across make, the fill and the callback, each of which may allocate.
  RootedCell spec(base[SPEC]), fn(base[FN]);
  RootedCell made(
      call_action(act::make::SHAPE, {{act::make::TYPE, datatype_cell(TYPE_EVENT)}, {act::make::SPEC, *spec}}));
  uint32_t flags = event::flags_of(*made);
  Message m;
  // The scope makes m the message being handled until the function returns. It is filled after the
  // scope opens and before fn runs.
  MessageScope scope(m);
  fill_test_message(*spec, &m, &flags);
  // The backend event takes its type from the made event but its flags after code: has been
  // applied.
  RootedCell e(event::backend_cell(event::type_of(*made), flags)), answer;
  // fn gets one argument, e. A failing call returns its status through VEL_TRY before RESULT is
  // written.
  VEL_TRY(interp::call_callback(*fn, symbol::make("with-test-message"), 0, e.get(), 1, answer.get()));
  base[RESULT] = *answer;
  return Status::OK;
}

}  // namespace

// Example: [modal popup] gives 0x02000000 | 0x01000000 = 0x03000000. Strings and other non-words
// in the block add nothing, but an unknown word fires.
may_gc uint32_t face_flags(const Cell& flags_in) {
  RootedCell flags(flags_in);
  if (is_word_or_lit(*flags)) return face_flag(*flags);
  if (!flags->is(TYPE_BLOCK)) return 0;
  uint32_t bits = 0;
  int32_t n = block::rs_length(*flags);
  for (int32_t i = 0; i < n; i++) {
    Cell c = *block::rs_abs_at(*flags, uint32_t(flags->index() + i));
    if (is_word_or_lit(c)) bits |= face_flag(c);
  }
  return bits;
}

// Pairs each routine name with its C++ function. The table's order has no effect.
void register_event_routines() {
  struct Entry {
    const char* name;
    func::RoutineFn fn;
  } entries[] = {
      {rtn::find_flag_q::NAME, find_flag},
      {rtn::send_event_os::NAME, send_event_os},
      {rtn::face_flag_bits::NAME, face_flag_bits},
      {rtn::with_test_message::NAME, with_test_message},
  };
  for (const Entry& e : entries) func::routine_register(e.name, e.fn);
}

}  // namespace vel::gui
