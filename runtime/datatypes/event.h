// event!: a user-interface event handed to the GUI engine's awake and to
// actors, or made by a script with `make event!`.
//
// Cell:
//   header  type 54; bit 12 (EVENT_MADE) set for an event made by make,
//           which answers every field from its own values
//   w1      event type number, 1 to 38 (EventType); 0 for an event made
//           from a spec that named no type
//   w2      made event: 0, or the node of its value block [face window
//           offset picked]; backend event: EVENT_CURRENT_MESSAGE, a marker
//           meaning "the message being handled" (never an address)
//   w3      flags: bits 0-15 the key character or key code, a picked
//           index or a menu item's symbol id; bits 22-31 the button and
//           modifier bits (EventFlag). A character beyond U+FFFF fills
//           bits 0-20 and carries no modifier bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cell.h"
#include "memory.h"

namespace vel::event {

constexpr uint32_t EVENT_MADE = 1u << 12;
constexpr uint32_t EVENT_CURRENT_MESSAGE = 1;

// The event types, numbered as the backend numbers them.
#define VEL_EVENT_TYPES(X)                                                                             \
  X(DOWN, "down") X(UP, "up") X(MID_DOWN, "mid-down") X(MID_UP, "mid-up") X(ALT_DOWN, "alt-down")      \
  X(ALT_UP, "alt-up") X(AUX_DOWN, "aux-down") X(AUX_UP, "aux-up") X(CLICK, "click")                    \
  X(DBL_CLICK, "dbl-click") X(WHEEL, "wheel") X(OVER, "over") X(KEY, "key") X(KEY_DOWN, "key-down")    \
  X(KEY_UP, "key-up") X(IME, "ime") X(FOCUS, "focus") X(UNFOCUS, "unfocus") X(ENTER, "enter")          \
  X(ZOOM, "zoom") X(PAN, "pan") X(ROTATE, "rotate") X(TWO_TAP, "two-tap") X(PRESS_TAP, "press-tap")    \
  X(SELECT, "select") X(CHANGE, "change") X(MENU, "menu") X(CLOSE, "close") X(MOVE, "move")            \
  X(RESIZE, "resize") X(MOVING, "moving") X(RESIZING, "resizing") X(TIME, "time")                      \
  X(DRAWING, "drawing") X(SCROLL, "scroll") X(MINIMIZE, "minimize") X(MAXIMIZE, "maximize")            \
  X(RESTORE, "restore")

enum EventType : uint32_t {
  EVT_NONE = 0,
#define VEL_X(cname, text) EVT_##cname,
  VEL_EVENT_TYPES(VEL_X)
#undef VEL_X
  EVT_LAST = EVT_RESTORE,
};
static_assert(EVT_RESTORE == 38);

// The fields, by the index pick takes.
#define VEL_EVENT_FIELDS(X)                                                                          \
  X(TYPE, "type") X(FACE, "face") X(WINDOW, "window") X(OFFSET, "offset") X(KEY, "key")              \
  X(PICKED, "picked") X(FLAGS, "flags") X(AWAY_Q, "away?") X(DOWN_Q, "down?")                        \
  X(MID_DOWN_Q, "mid-down?") X(ALT_DOWN_Q, "alt-down?") X(AUX_DOWN_Q, "aux-down?") X(CTRL_Q, "ctrl?") \
  X(SHIFT_Q, "shift?") X(ORIENTATION, "orientation")

enum EventField : int {
  FIELD_NONE = 0,
#define VEL_X(cname, text) FIELD_##cname,
  VEL_EVENT_FIELDS(VEL_X)
#undef VEL_X
  FIELD_LAST = FIELD_ORIENTATION,
};
static_assert(FIELD_ORIENTATION == 15);

// The flag bits of w3 and the words that name them, in the order
// event/flags lists them (command is accepted by make but never listed).
#define VEL_EVENT_FLAGS(X)                                                                          \
  X(AWAY, "away", 0x04000000u) X(DOWN, "down", 0x02000000u) X(MID_DOWN, "mid-down", 0x01000000u)    \
  X(ALT_DOWN, "alt-down", 0x00800000u) X(AUX_DOWN, "aux-down", 0x00400000u)                         \
  X(CONTROL, "control", 0x10000000u) X(SHIFT, "shift", 0x20000000u) X(ALT, "alt", 0x40000000u)      \
  X(COMMAND, "command", 0x80000000u)

enum EventFlag : uint32_t {
#define VEL_X(cname, text, bit) FLAG_##cname = bit,
  VEL_EVENT_FLAGS(VEL_X)
#undef VEL_X
};
constexpr uint32_t FLAG_KEY_MASK = 0xFFFF;
// The bits a character beyond U+FFFF uses above bits 0-15.
constexpr uint32_t FLAG_WIDE_KEY_MASK = 0x1F0000;

inline Cell backend_cell(EventType type, uint32_t flags) {
  return make_cell(TYPE_EVENT, type, EVENT_CURRENT_MESSAGE, flags);
}
inline bool is_made(const Cell& e) { return e.header & EVENT_MADE; }
inline EventType type_of(const Cell& e) { return EventType(e.w1); }
inline uint32_t flags_of(const Cell& e) { return e.w3; }

// The key code a flags word carries: bits 0-15, or bits 0-20 for a
// character beyond U+FFFF.
inline uint32_t key_code(uint32_t flags) {
  return flags & FLAG_WIDE_KEY_MASK ? flags & (FLAG_WIDE_KEY_MASK | FLAG_KEY_MASK) : flags & FLAG_KEY_MASK;
}

// A fixed list of texts, interned the first time a word is asked for (the
// types register before the symbol table exists). Symbols never change,
// so the ids stay good for the run.
class WordList {
 public:
  template <size_t N>
  explicit WordList(const char* const (&texts)[N]) : texts_(texts), n_(N) {}

  may_gc uint32_t symbol(size_t i) {
    intern();
    return exact_[i];
  }
  // A word! of the global context.
  may_gc Cell word(size_t i);
  // The position of the text a word names, without regard to case; -1
  // for none (and for a value that is no word!, set-word!, lit-word! or
  // get-word!).
  may_gc int32_t find(const Cell& w);
  // word and find where they need not allocate: false (nothing done) when
  // the list is not interned yet or the word not made in this global
  // context.
  bool word_made(size_t i, Cell* out) const;
  bool find_interned(const Cell& w, int32_t* at) const;

 private:
  may_gc void intern();

  const char* const* texts_;
  size_t n_;
  std::vector<uint32_t> exact_, canonical_;
  // The words made, for the global context they were made in (a word's
  // place there never changes once added).
  std::vector<Cell> words_;
  NodeId words_ctx_ = 0;
};

// A word of the global context for a type, a field or any text this module
// and the GUI layer answer with; interned on first use.
may_gc Cell type_word(EventType t);
// A path's read of event e by sel where it can neither fail nor allocate
// (its type, flags of one bit, a made event's face, window, offset, picked
// and key): false, having done nothing, for any other.
bool read_quiet(const Cell& e, const Cell& sel, Cell* out);
// A path's store of word v into event *e's type where it can neither fail
// nor allocate (sel names the type field and v an event type): false,
// having done nothing, for any other.
bool set_type_quiet(Cell* e, const Cell& sel, const Cell& v);
// The type a word names (compared without regard to case), or EVT_NONE.
may_gc EventType type_named(const Cell& word);

}  // namespace vel::event
