// The Win32 platform's windows: the window classes, the data each window
// keeps for its face, the main window procedure, and the event path
// (the message loop, its pre-filter, and make_event, which hands an event
// to system/view/awake).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "cell.h"
#include "datatypes/event.h"
#include "memory.h"

namespace vel::gui::win32 {

// What a window keeps for its face, reached through GWLP_USERDATA: one
// pointer per window, the same in every class. Made when the window is
// created, freed when it is gone (WM_NCDESTROY).
struct WindowData {
  uint32_t face_slot = 0;        // value-pool slot holding the face (keeps it alive); 0: no face
  uint32_t face_flags = 0;       // the face's flag bits
  bool engine_destroying = false;  // the engine destroys the window: no `close` event
  bool pair_geometry = false;    // the face's offset/size were pair!s: geometry reported back is a pair!
  bool in_size_move = false;     // an interactive move or size runs
  event::EventType size_move_kind = event::EVT_NONE;  // the last one: EVT_MOVING or EVT_RESIZING
  int32_t client_x = 0, client_y = 0;  // last client position
  bool frame_known = false;      // frame offsets computed
  int32_t frame_dx = 0, frame_dy = 0;  // the window rectangle's corner in client coordinates
  HCURSOR cursor = nullptr;
  bool cursor_from_face = false;  // set by the face's cursor option
  HFONT font = nullptr;
  int32_t buttons = 0;           // mouse buttons pressed in the window and not released
  HWND aux = nullptr;            // a group box's frame
  bool shown_once = false;       // a window shown for the first time
  // Shown minimized (1), maximized (2) or normally (0), as last reported.
  int8_t show_state = 0;
  bool dark = false;             // given the dark theme (set-dark-mode)
  bool ime = false;              // input-method support on (base and rich-text faces)
  // A layered base face's top-level window before Windows 8
  // (win32_layered.h): the window it would be a child of, and whether a
  // clip region cuts it.
  bool layered_popup = false;
  HWND layered_parent = nullptr;
  bool clipped = false;
  // A layered window whose frame waits for its hidden top-level window to
  // show (base_paint.h).
  bool frame_owed = false;
  // Its WM_PAINT reaches paint_message (base_paint.h), and it has been
  // invalidated there since its last paint: a second request is not made.
  bool paints_here = false;
  bool invalid = false;
};

// Minimizes, maximizes or restores a window face's window.
void perform_show_state(HWND w, event::EventType type);

// A gesture told to a window (WM_GESTURE): begin and end reset the zoom's
// previous argument; zoom, pan, rotate, two-tap and press-tap make their
// event for the child window under the gesture's location.
void gesture(HWND w, const GESTUREINFO& info) noexcept;

WindowData* data_of(HWND w);
// The face a window carries, or none.
Cell face_of_window(HWND w);
// Keeps a copy of the face in the value pool unless the window has one.
may_gc void set_face_of_window(HWND w, const Cell& face);

// Registers the classes once; false when one could not be registered.
bool register_classes();
// The class of a face type; null for a type that has no class yet.
const wchar_t* class_of_type(std::string_view type);

// The value of an object's field (none when it has none); whether a value
// is a word naming `name` (lower case, compared without regard to case);
// a geometry facet (pair! or point2D!) in units, false for anything else.
Cell get(const Cell& object, const char* name);
bool is_word(const Cell& c, std::string_view name);
bool units_of(const Cell& c, float* x, float* y);

// Pixels per unit (DPI / 96) of the windows being made.
float scale();
// A new DPI for the windows made from now on (WM_DPICHANGED).
void set_scale(float s);
int32_t to_pixels(float units);
float to_units(int32_t pixels);

// --- the event path (win32_events.cpp) -----------------------------------

// Makes an event of the type for the window's face from the message,
// calls system/view/awake, and answers 1 (let Windows handle it) or 0
// (consumed: `stop`). Nothing escapes it.
int make_event(const MSG& msg, event::EventType type, int32_t extra) noexcept;
// A message for make_event from a control's notification: the window, the
// message, and where the pointer was when the last message was taken.
MSG message_of(HWND w, UINT message);
// The same for a gesture: its argument, and the previous one of a zoom
// (has_previous false at a zoom's first message).
int make_gesture_event(const MSG& msg, event::EventType type, int64_t argument, bool has_previous,
                       int64_t previous) noexcept;
// The pre-filter every message of the loop passes: more than 0 to
// translate and dispatch it.
int pre_filter(MSG& msg) noexcept;

// The loop of do-event-loop, its end, and a window destroyed with empty?.
may_gc bool do_events(bool no_wait);
void exit_loop();
void hand_level_to_pending_exit();
int32_t loop_level();

// The rate facet: starts or stops timer 1 of the window (invalid-facet-type
// for a bad value, raised to the routine's caller).
may_gc void set_rate(HWND w, const Cell& rate);

// Plays a made event into its face's window.
may_gc bool send_event(const Cell& event, bool queued);

// The value of a path such as "system/view/GPU?" (errors raised to the
// caller).
may_gc Cell value_at(std::string_view path);

// The message that window procedures read while one is dispatched.
const MSG* current_msg();

}  // namespace vel::gui::win32
