// The current message, and the fields of backend events read from it.
#include "gui/message.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include "datatypes/event.h"
#include "datatypes/pair.h"
#include "datatypes/percent.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "eval.h"

namespace vel::gui {

namespace {

// Answered by current_message outside any scope.
const Message kNoMessage{};
// The innermost scope's message; each MessageScope saves and restores it, so scopes nest.
const Message* g_current = nullptr;

using namespace event;

// The words of keys, scroll requests, the wheel and the orientations.
constexpr const char* kTexts[] = {
    "page-up", "page-down", "end", "home", "left", "up", "right", "down", "insert", "delete",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "left-shift", "right-shift", "left-control", "right-control", "caps-lock", "num-lock",
    "left-alt", "right-alt", "left-command", "right-command", "scroll-lock", "pause",
    "track", "page-left", "page-right", "wheel", "vertical", "horizontal",
};
// Indices into kTexts in the same order, which the static_assert checks by count; F2 to F11 fall
// between T_F1 and T_F12.
enum Text : uint8_t {
  T_PAGE_UP, T_PAGE_DOWN, T_END, T_HOME, T_LEFT, T_UP, T_RIGHT, T_DOWN, T_INSERT, T_DELETE,
  T_F1, T_F12 = T_F1 + 11,
  T_LEFT_SHIFT, T_RIGHT_SHIFT, T_LEFT_CONTROL, T_RIGHT_CONTROL, T_CAPS_LOCK, T_NUM_LOCK,
  T_LEFT_ALT, T_RIGHT_ALT, T_LEFT_COMMAND, T_RIGHT_COMMAND, T_SCROLL_LOCK, T_PAUSE,
  T_TRACK, T_PAGE_LEFT, T_PAGE_RIGHT, T_WHEEL, T_VERTICAL, T_HORIZONTAL, T_COUNT,
  T_NO_WORD = 0xFF,
};
static_assert(T_COUNT == std::size(kTexts));

WordList& words() {
  // Built once, on first use.
  static WordList w(kTexts);
  return w;
}

// The word of a virtual key, or T_NO_WORD.
Text key_text(int32_t vk) {
  // Codes 33 to 40 follow the enum's order from page-up to down: 37 gives T_PAGE_UP + 4, T_LEFT.
  if (vk >= 33 && vk <= 40) return Text(T_PAGE_UP + (vk - 33));
  // 112 to 123 are F1 to F12: 115 gives F4.
  if (vk >= 112 && vk <= 123) return Text(T_F1 + (vk - 112));
  if (vk >= 160 && vk <= 165) {
    // Codes 160 to 165 alternate left and right of shift, control and alt.
    constexpr Text kModifiers[] = {T_LEFT_SHIFT,    T_RIGHT_SHIFT, T_LEFT_CONTROL,
                                   T_RIGHT_CONTROL, T_LEFT_ALT,    T_RIGHT_ALT};
    return kModifiers[vk - 160];
  }
  switch (vk) {
    case 45: return T_INSERT;
    case 46: return T_DELETE;
    case 20: return T_CAPS_LOCK;
    case 144: return T_NUM_LOCK;
    case 91: return T_LEFT_COMMAND;
    case 92: return T_RIGHT_COMMAND;
    case 145: return T_SCROLL_LOCK;
    case 19: return T_PAUSE;
    default: return T_NO_WORD;
  }
}

Text scroll_text(ScrollBar bar, int32_t code) {
  constexpr Text kVertical[] = {T_UP, T_DOWN, T_PAGE_UP, T_PAGE_DOWN};
  constexpr Text kHorizontal[] = {T_LEFT, T_RIGHT, T_PAGE_LEFT, T_PAGE_RIGHT};
  // Codes 0 to 3 are line and page requests of the bar: 2 on a horizontal bar is page-left.
  if (code >= 0 && code <= 3) return bar == ScrollBar::VERTICAL ? kVertical[code] : kHorizontal[code];
  // 5 is track; any other code, 4 and negatives included, answers end.
  return code == 5 ? T_TRACK : T_END;
}

// Pixels to units; a pair! truncates toward zero and stops at the
// integer range.
double units(int32_t pixels, double scale) { return pixels / (scale > 0 && std::isfinite(scale) ? scale : 1.0); }
int32_t whole_units(int32_t pixels, double scale) {
  double u = units(pixels, scale);
  // Clamping before the conversion keeps it defined, as converting a double outside the int32
  // range is not.
  return u >= 2147483647.0 ? INT32_MAX : u <= -2147483648.0 ? INT32_MIN : int32_t(u);
}

may_gc Cell offset(const Message& m, EventType t) {
  switch (t) {
    // These types report the point in units: x 150 at scale 1.5 is 100.
    case EVT_DOWN: case EVT_UP: case EVT_MID_DOWN: case EVT_MID_UP: case EVT_ALT_DOWN: case EVT_ALT_UP:
    case EVT_AUX_DOWN: case EVT_AUX_UP: case EVT_CLICK: case EVT_DBL_CLICK: case EVT_WHEEL: case EVT_OVER:
    case EVT_KEY: case EVT_KEY_DOWN: case EVT_KEY_UP:
    case EVT_ZOOM: case EVT_PAN: case EVT_ROTATE: case EVT_TWO_TAP: case EVT_PRESS_TAP:
    case EVT_MENU: case EVT_MOVE: case EVT_MOVING:
      break;
    case EVT_RESIZE: case EVT_RESIZING:
      // A pair! size answers truncated whole units; any other size falls through to a point.
      if (m.pair_size) return pair_cell(whole_units(m.x, m.scale), whole_units(m.y, m.scale));
      break;
    default:
      return none_cell();
  }
  return point2D_cell(float(units(m.x, m.scale)), float(units(m.y, m.scale)));
}

may_gc Cell key(const Message& m, EventType t, uint32_t flags) {
  switch (t) {
    case EVT_KEY: case EVT_KEY_DOWN: case EVT_KEY_UP: {
      // -1 means the last key was a character, read from the flags.
      if (m.last_key == -1) return char_cell(key_code(flags));
      Text k = key_text(m.last_key);
      if (k != T_NO_WORD) return words().word(k);
      // A key with no word gives none for key, and the flags' low 16 bits as a character for
      // key-down and key-up.
      return t == EVT_KEY ? none_cell() : char_cell(flags & FLAG_KEY_MASK);
    }
    case EVT_SCROLL:
      if (m.scroll_bar == ScrollBar::NONE) return none_cell();
      return words().word(scroll_text(m.scroll_bar, m.scroll_code));
    case EVT_WHEEL:
      return words().word(T_WHEEL);
    default:
      return none_cell();
  }
}

// A wheel delta in notches; deltas beyond +-24000 are folded back by
// 30720, as the backend has always reported them.
double wheel_notches(int32_t delta) {
  // The delta is taken as signed 16 bits, then folded: 30600 becomes -120, one notch down; 120 is
  // one notch up.
  int32_t d = int16_t(delta);
  if (d < -24000) d += 30720;
  else if (d > 24000) d -= 30720;
  return d / 120.0;
}

may_gc Cell picked(const Message& m, EventType t, uint32_t flags) {
  switch (t) {
    case EVT_DOWN: case EVT_MID_DOWN: case EVT_ALT_DOWN: case EVT_AUX_DOWN: case EVT_DBL_CLICK:
      // list_item is 1-based; 0 means no item.
      return m.list_item > 0 ? integer_cell(m.list_item) : none_cell();
    case EVT_WHEEL:
      return float_cell(wheel_notches(m.wheel_delta));
    case EVT_ZOOM:
      // The ratio to the previous argument of the gesture; none for its
      // first message (and for a previous argument of 0, which has none).
      if (!m.has_previous_gesture || m.previous_gesture == 0) return none_cell();
      // A previous argument of 200 and an argument of 300 give a ratio of 1.5.
      return percent_cell(1.0 + double(m.gesture - m.previous_gesture) / double(m.previous_gesture));
    case EVT_PAN: case EVT_ROTATE: case EVT_TWO_TAP: case EVT_PRESS_TAP:
      return integer_cell(int32_t(m.gesture));
    case EVT_MENU: {
      // Menu items are known by the symbol id of their word: the whole id
      // when the message names it, else the flags' 16 bits (0xFFFF for
      // none), which cannot hold every symbol.
      uint32_t id = m.menu_symbol ? m.menu_symbol : flags & FLAG_KEY_MASK;
      // 0 is none either way; 0xFFFF is none only from the flags; ids that are not symbols are
      // none.
      if (id == 0 || (!m.menu_symbol && id == 0xFFFF) || !symbol::valid(id)) return none_cell();
      return word::make_global(id);
    }
    case EVT_SCROLL:
      return integer_cell(m.scroll_pos);
    default:
      // The flags' low 16 bits, signed: 0xFFFF gives -1.
      return integer_cell(int16_t(flags & FLAG_KEY_MASK));
  }
}

}  // namespace

const Message& current_message() { return g_current ? *g_current : kNoMessage; }
bool message_is_current() { return g_current != nullptr; }

// Roots the message's face and window for the scope's life and saves the message it replaces.
MessageScope::MessageScope(Message& m) : previous_(g_current), face_(&m.face, 1), window_(&m.window, 1) {
  g_current = &m;
}

// Restoring the saved message needs scopes to end in reverse order, as automatic scopes do.
MessageScope::~MessageScope() { g_current = previous_; }

may_gc Cell backend_event_field(const Cell& e, int field) {
  const Message& m = current_message();
  // Only the type and flags come from e; every other field is read from the current message.
  EventType t = type_of(e);
  uint32_t flags = flags_of(e);
  switch (EventField(field)) {
    case FIELD_FACE: return m.face;
    case FIELD_WINDOW: return m.window;
    case FIELD_OFFSET: return offset(m, t);
    case FIELD_KEY: return key(m, t, flags);
    case FIELD_PICKED: return picked(m, t, flags);
    case FIELD_ORIENTATION:
      // Only scroll events from a bar have an orientation.
      if (t != EVT_SCROLL || m.scroll_bar == ScrollBar::NONE) return none_cell();
      return words().word(m.scroll_bar == ScrollBar::VERTICAL ? T_VERTICAL : T_HORIZONTAL);
    default:
      return none_cell();
  }
}

}  // namespace vel::gui
