// The current message: what the fields of a backend event read.
//
// An event the backend hands to awake is a thin view of the message being
// handled: its cell holds the type and the flags, and a marker that means
// "the current message" (never an address). The backend that handles a
// message (the Win32 loop and window procedures, the headless platform's
// queue) describes it in a Message, in terms no platform owns, and makes it
// current with a MessageScope for as long as the message is handled. Read
// outside any scope, an event answers from an empty message: no face, no
// window, the point 0x0, no scroll bar, no gesture, no list item.
#pragma once
#include <cstdint>

#include "cell.h"
#include "roots.h"

namespace vel::gui {

enum class ScrollBar : uint8_t { NONE, VERTICAL, HORIZONTAL };

struct Message {
  Cell face = none_cell();    // the face of the message's window, or none
  Cell window = none_cell();  // the face of that window's root owner, or none
  // The point the event reports, in pixels of the window's client area:
  // the pointer for mouse, wheel and key messages, the window's position
  // or size for move and resize, a gesture's location, the last right
  // press for a menu.
  int32_t x = 0, y = 0;
  double scale = 1.0;         // the pixels per unit (DPI / 96) the point is in
  bool pair_size = false;     // the window's face had a pair! size (resize answers a pair!)
  // Virtual key of the last key message that was no character key; -1 when
  // the last key was a character.
  int32_t last_key = -1;
  int32_t wheel_delta = 0;    // a wheel message's signed 16-bit delta
  ScrollBar scroll_bar = ScrollBar::NONE;  // the bar a scroll message came from
  int32_t scroll_code = 0;    // its request (0 line up ... 5 track)
  int32_t scroll_pos = 0;     // the bar's position
  int64_t gesture = 0;        // a gesture's argument
  bool has_previous_gesture = false;  // false at a zoom gesture's first message
  int64_t previous_gesture = 0;
  int32_t list_item = 0;      // 1-based index of the list item under the pointer; 0 for none
  uint32_t menu_symbol = 0;   // the word of the menu item picked (its symbol); 0 for none
};

// The message being handled, or the empty one.
const Message& current_message();
bool message_is_current();

// Makes a message current until the scope ends, then the one it replaced.
// The message's faces stay rooted meanwhile; the caller keeps the record
// alive as long as the scope.
class MessageScope {
 public:
  explicit MessageScope(Message& m);
  ~MessageScope();
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;

 private:
  const Message* previous_;
  RootedCells face_, window_;
};

}  // namespace vel::gui
