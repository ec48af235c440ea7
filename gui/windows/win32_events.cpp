// The message loop, its pre-filter, make_event, the rate timers and
// send-event (win32_window.h).
//
// Levels and pending exits: a waiting loop raises the level while it runs
// and leaves it as it found it (or lower, when a window closed inside it
// handed its level over); destroying a window with empty? turns one
// running level into a pending exit; a WM_QUIT ends the innermost waiting
// loop and is posted again while exits remain pending. Pending exits
// never fall below 0, and exit-event-loop with no waiting loop posts
// nothing (a stray quit would end the next loop at its start).
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "datatypes/block.h"
#include "datatypes/callback.h"
#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/word.h"
#include "errors.h"
#include "eval.h"
#include "evaluator/script.h"
#include "gui/message.h"
#include "gui/platform.h"
#include "gui/windows/base_paint.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/win32_controls.h"
#include "gui/windows/win32_ime.h"
#include "gui/windows/win32_window.h"
#include "roots.h"
#include "stack.h"

namespace vel::gui::win32 {

namespace {

using namespace event;

int32_t g_level = 0, g_pending_exits = 0;
int32_t g_injected_flags = -1;  // modifier and button bits of a key event being played
int32_t g_last_key = -1;        // last key message's virtual key when no character key
uint32_t g_high_surrogate = 0;
LPARAM g_last_mouse = -1;
HWND g_hover = nullptr;
const MSG* g_current = nullptr;

// Makes a message current for as long as it is dispatched.
struct CurrentMsg {
  const MSG* previous;
  explicit CurrentMsg(const MSG* m) : previous(g_current) { g_current = m; }
  ~CurrentMsg() { g_current = previous; }
};

// Virtual keys whose key events carry a character.
bool is_character_key(uint32_t vk) {
  static const struct Bits {
    uint64_t w[4] = {};
    Bits() {
      auto set = [&](uint32_t a, uint32_t b) {
        for (uint32_t k = a; k <= b; k++) w[k >> 6] |= uint64_t(1) << (k & 63);
      };
      set(8, 9), set(13, 13), set(27, 27), set(32, 32), set(48, 57), set(65, 90), set(96, 107);
      set(109, 111), set(186, 192), set(219, 223), set(226, 228), set(233, 245);
    }
  } bits;
  return vk < 256 && (bits.w[vk >> 6] >> (vk & 63) & 1);
}

bool key_held(int vk) { return GetKeyState(vk) < 0; }

// control, shift, alt and the mouse buttons, as held now.
uint32_t held_flags() {
  uint32_t f = 0;
  if (key_held(VK_CONTROL)) f |= FLAG_CONTROL;
  if (key_held(VK_SHIFT)) f |= FLAG_SHIFT;
  if (key_held(VK_MENU)) f |= FLAG_ALT;
  if (key_held(VK_LBUTTON)) f |= FLAG_DOWN;
  if (key_held(VK_RBUTTON)) f |= FLAG_ALT_DOWN;
  if (key_held(VK_MBUTTON)) f |= FLAG_MID_DOWN;
  if (key_held(VK_XBUTTON1) || key_held(VK_XBUTTON2)) f |= FLAG_AUX_DOWN;
  return f;
}

uint32_t modifier_flags() { return g_injected_flags != -1 ? uint32_t(g_injected_flags) : held_flags(); }

// The mouse bits of a mouse message's wParam with the keyboard's alt.
uint32_t mouse_flags(WPARAM wp) {
  uint32_t f = 0;
  if (wp & MK_LBUTTON) f |= FLAG_DOWN;
  if (wp & MK_RBUTTON) f |= FLAG_ALT_DOWN;
  if (wp & MK_SHIFT) f |= FLAG_SHIFT;
  if (wp & MK_CONTROL) f |= FLAG_CONTROL;
  if (wp & MK_MBUTTON) f |= FLAG_MID_DOWN;
  if (wp & (MK_XBUTTON1 | MK_XBUTTON2)) f |= FLAG_AUX_DOWN;
  if (key_held(VK_MENU)) f |= FLAG_ALT;
  return f;
}

// The flags of the event; false when the message makes no event.
bool event_flags(const MSG& msg, EventType type, int32_t extra, uint32_t* flags) {
  switch (type) {
    case EVT_OVER: *flags = uint32_t(extra); return true;
    case EVT_KEY_DOWN:
    case EVT_KEY_UP: {
      uint32_t key = LOWORD(msg.wParam);
      if (type == EVT_KEY_DOWN && key == 229) {  // the input method's placeholder
        g_last_key = -1;
        return false;
      }
      if ((type == EVT_KEY_DOWN && ime_composing()) || is_character_key(key)) {
        g_last_key = -1;
      } else {
        uint32_t scan = (msg.lParam >> 16) & 0xFF;
        bool extended = (msg.lParam >> 24) & 1;
        if (key == VK_SHIFT) key = MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX);
        else if (key == VK_CONTROL) key = extended ? VK_RCONTROL : VK_LCONTROL;
        else if (key == VK_MENU) key = extended ? VK_RMENU : VK_LMENU;
        g_last_key = int32_t(key);
      }
      if (g_last_key == -1) {
        uint32_t c = MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) & 0x7FFFFFFF;
        if (c) key = c;
      }
      *flags = (key & FLAG_KEY_MASK) | modifier_flags();
      return true;
    }
    case EVT_KEY: {
      uint32_t mods = modifier_flags();
      uint32_t c = uint32_t(msg.wParam);
      if (c >= 0xD800 && c <= 0xDBFF) {
        g_high_surrogate = c;
        return false;
      }
      if (c >= 0xDC00 && c <= 0xDFFF && g_high_surrogate) {
        c = 0x10000 + (((g_high_surrogate & 0x3FF) << 10) | (c & 0x3FF));
        mods = 0;
      }
      g_high_surrogate = 0;
      if (g_last_key == VK_LMENU || g_last_key == VK_RMENU || (ime_composing() && (mods & FLAG_SHIFT)))
        g_last_key = -1;
      *flags = c > 0xFFFF ? (c & (FLAG_WIDE_KEY_MASK | FLAG_KEY_MASK)) | mods : (c & FLAG_KEY_MASK) | mods;
      return true;
    }
    case EVT_DOWN: case EVT_UP: case EVT_MID_DOWN: case EVT_MID_UP: case EVT_ALT_DOWN: case EVT_ALT_UP:
    case EVT_DBL_CLICK: case EVT_WHEEL:
      *flags = uint32_t(extra) | held_flags();
      return true;
    case EVT_CLICK:
      *flags = held_flags() & (FLAG_CONTROL | FLAG_SHIFT | FLAG_ALT);
      return true;
    case EVT_MENU: *flags = uint32_t(extra) & 0xFFFF; return true;
    case EVT_SELECT: *flags = uint32_t(extra + 1) & 0xFFFF; return true;
    // A tab panel's change carries its new tab; an edit's (-1) and a list's
    // (0) carry nothing.
    case EVT_CHANGE: *flags = extra > 0 ? uint32_t(extra) & 0xFFFF : 0; return true;
    default: *flags = 0; return true;
  }
}

bool is_mouse_message(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST; }

// The point an event reports, in client pixels.
POINT event_point(const MSG& msg) {
  if (is_mouse_message(msg.message) && msg.message != WM_MOUSEWHEEL)
    return {GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  if (msg.message == WM_MOVE || msg.message == WM_SIZE) return {GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  POINT p = msg.pt;
  if (msg.hwnd) ScreenToClient(msg.hwnd, &p);
  return p;
}

// awake's answer: stop consumes the message (0); anything else lets it go on.
may_gc int call_awake(const Cell& e) {
  RootedCell code(load_text("system/view/awake"));
  block::rs_append(code->node(), e);
  uint32_t top = cell_index(g_stack.top);
  callback_exit(throw_if_error(interp::eval_block(*code, false)));
  Cell answer = g_stack.begin[top];
  g_stack.top = g_stack.begin + top;
  return answer.is(TYPE_WORD) && symbol::text(answer.w2) == "stop" ? 0 : 1;
}

}  // namespace

const MSG* current_msg() { return g_current; }

namespace {
// The paths read, loaded once: the default font's is read at every text
// laid out, and loading costs more than evaluating.
constexpr size_t kLoadedPaths = 8;
std::string g_path_texts[kLoadedPaths];
Cell g_path_code[kLoadedPaths] = {};
StaticRoot g_path_root("gui/windows: paths value_at loaded", g_path_code, kLoadedPaths);

may_gc Cell loaded_path(std::string_view path) {
  size_t i = 0;
  for (; i < kLoadedPaths && g_path_code[i].is(TYPE_BLOCK); i++)
    if (g_path_texts[i] == path) return g_path_code[i];
  Cell code = load_text(path);
  if (i < kLoadedPaths) g_path_texts[i] = std::string(path), g_path_code[i] = code;
  return code;
}
}  // namespace

may_gc Cell value_at(std::string_view path) {
  RootedCell code(loaded_path(path));
  uint32_t top = cell_index(g_stack.top);
  callback_exit(throw_if_error(interp::eval_block(*code, false)));
  Cell v = g_stack.begin[top];
  g_stack.top = g_stack.begin + top;
  return v;
}
int32_t loop_level() { return g_level; }

namespace {
// The gesture the next event is made for (make_gesture_event).
struct GestureNote {
  bool active = false;
  int64_t argument = 0;
  bool has_previous = false;
  int64_t previous = 0;
} g_gesture;
}  // namespace

int make_gesture_event(const MSG& msg, EventType type, int64_t argument, bool has_previous,
                       int64_t previous) noexcept {
  g_gesture = {true, argument, has_previous, previous};
  int answer = make_event(msg, type, 0);
  g_gesture = {};
  return answer;
}

MSG message_of(HWND w, UINT message) {
  MSG m{};
  m.hwnd = w;
  m.message = message;
  DWORD pos = GetMessagePos();
  m.pt = {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
  return m;
}

int make_event(const MSG& msg, EventType type, int32_t extra) noexcept {
  return callback_boundary(1, [&] {
    uint32_t flags = 0;
    if (!event_flags(msg, type, extra, &flags)) return 1;
    RootedCell face(face_of_window(msg.hwnd));
    if (!face->is(TYPE_OBJECT)) return 1;
    before_event(msg.hwnd, *face, type, extra);
    WindowData* d = data_of(msg.hwnd);
    Message m;
    m.face = *face;
    m.window = face_of_window(GetAncestor(msg.hwnd, GA_ROOT));
    POINT p = event_point(msg);
    m.x = p.x, m.y = p.y;
    m.scale = scale();
    m.pair_size = d && d->pair_geometry;
    m.last_key = g_last_key;
    if (msg.message == WM_MOUSEWHEEL) m.wheel_delta = GET_WHEEL_DELTA_WPARAM(msg.wParam);
    if (g_gesture.active) {
      m.gesture = g_gesture.argument;
      m.has_previous_gesture = g_gesture.has_previous;
      m.previous_gesture = g_gesture.previous;
      g_gesture.active = false;  // not for the events its handlers cause
    }
    if (type == EVT_MENU) m.menu_symbol = uint32_t(extra);
    MessageScope scope(m);
    CurrentMsg current(&msg);
    int32_t level = g_level;
    int answer = 1;
    // An error in a handler is printed; the message then counts as done.
    callback_boundary(0, [&] {
      answer = call_awake(backend_cell(type, flags));
      return 0;
    });
    // A window closed inside the handler ends the loop that dispatched it.
    if (g_level < level) PostQuitMessage(0);
    return answer;
  });
}

int pre_filter(MSG& msg) noexcept {
  switch (msg.message) {
    case WM_KEYDOWN: {
      int a = make_event(msg, EVT_KEY_DOWN, 0);
      // A key that gives no character gets a key event of its own.
      if (a != 0 && g_last_key != -1 && g_last_key != 16 && g_last_key != 17 &&
          !(g_last_key >= 160 && g_last_key <= 165))
        a = make_event(msg, EVT_KEY, 0);
      return a;
    }
    case WM_SYSKEYDOWN: return make_event(msg, EVT_KEY_DOWN, 0);
    case WM_KEYUP:
    case WM_SYSKEYUP: return make_event(msg, EVT_KEY_UP, 0);
    case WM_CHAR: g_last_key = -1; return make_event(msg, EVT_KEY, 0);
    case WM_MOUSEMOVE: {
      if (msg.lParam == g_last_mouse) return 0;
      g_last_mouse = msg.lParam;
      WindowData* d = data_of(msg.hwnd);
      if (IsWindowEnabled(msg.hwnd) && (msg.hwnd != g_hover || (d && (d->face_flags & 1)))) {
        if (msg.hwnd != g_hover) {
          TRACKMOUSEEVENT t{};
          t.cbSize = sizeof t;
          t.dwFlags = TME_LEAVE;
          t.hwndTrack = msg.hwnd;
          TrackMouseEvent(&t);
        }
        make_event(msg, EVT_OVER, int32_t(mouse_flags(msg.wParam)));
      }
      g_hover = msg.hwnd;
      return 1;
    }
    case WM_MOUSELEAVE:
      g_last_mouse = -1;
      make_event(msg, EVT_OVER, int32_t(mouse_flags(msg.wParam) | FLAG_AWAY));
      if (g_hover == msg.hwnd) g_hover = nullptr;
      return 1;
    case WM_LBUTTONDOWN: return make_event(msg, EVT_DOWN, int32_t(mouse_flags(msg.wParam)));
    case WM_LBUTTONUP: return make_event(msg, EVT_UP, int32_t(mouse_flags(msg.wParam)));
    case WM_LBUTTONDBLCLK:
      make_event(msg, EVT_DOWN, 0);
      make_event(msg, EVT_DBL_CLICK, int32_t(mouse_flags(msg.wParam)));
      return 1;
    case WM_RBUTTONDOWN:
      if (GetCapture()) return 1;
      return make_event(msg, EVT_ALT_DOWN, int32_t(mouse_flags(msg.wParam)));
    case WM_RBUTTONUP: return make_event(msg, EVT_ALT_UP, int32_t(mouse_flags(msg.wParam)));
    case WM_MBUTTONDOWN: return make_event(msg, EVT_MID_DOWN, int32_t(mouse_flags(msg.wParam)));
    case WM_MBUTTONUP: return make_event(msg, EVT_MID_UP, int32_t(mouse_flags(msg.wParam)));
    case WM_MOUSEWHEEL: return make_event(msg, EVT_WHEEL, int32_t(mouse_flags(LOWORD(msg.wParam))));
    case WM_XBUTTONDOWN: return make_event(msg, EVT_AUX_DOWN, int32_t(mouse_flags(msg.wParam)));
    case WM_XBUTTONUP: return make_event(msg, EVT_AUX_UP, int32_t(mouse_flags(msg.wParam)));
    default: return 1;
  }
}

may_gc bool do_events(bool no_wait) {
  int32_t saved_injected = g_injected_flags;
  g_injected_flags = -1;
  int32_t entry = g_level;
  // However the loop ends, it leaves the level it found (or the lower one
  // a window closed inside it left) and the injected flags.
  struct Restore {
    bool waiting;
    int32_t entry, injected;
    ~Restore() {
      if (waiting) g_level = std::min(g_level, entry);
      g_injected_flags = injected;
    }
  } restore{!no_wait, entry, saved_injected};
  if (!no_wait) g_level++;
  bool taken = false;
  MSG msg;
  for (;;) {
    // Paints owed to the devices being made are released once they are;
    // a loop that does not wait for input waits for them, as for a paint.
    if (paints_owed()) {
      if (HANDLE devices = dx::ahead_pending()) {
        if (no_wait) dx::take_background();
        else MsgWaitForMultipleObjectsEx(1, &devices, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      }
      if (!dx::ahead_pending()) release_owed_paints();
    }
    BOOL got;
    if (no_wait) {
      got = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
      if (got && msg.message == WM_QUIT) {
        // Not ours to end: leave it for the waiting loop it is meant for.
        PostQuitMessage(int(msg.wParam));
        return taken;
      }
    } else {
      got = GetMessageW(&msg, nullptr, 0, 0);
    }
    if (got == -1) return taken;  // a failure ends the loop and owes no exit
    if (!got) break;
    taken = true;
    if (pre_filter(msg) >= 1) {
      CurrentMsg current(&msg);
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (no_wait) return taken;
  }
  if (g_pending_exits > 0 && --g_pending_exits > 0) PostQuitMessage(0);
  return taken;
}

void exit_loop() {
  if (g_level > 0) PostQuitMessage(0);
}

void hand_level_to_pending_exit() {
  if (g_level > 0) {
    g_pending_exits++;
    g_level--;
  }
}

namespace {

VOID CALLBACK timer_proc(HWND w, UINT, UINT_PTR, DWORD) {
  MSG m{};
  m.hwnd = w;
  m.message = WM_TIMER;
  DWORD pos = GetMessagePos();
  m.pt = {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
  make_event(m, EVT_TIME, 0);
}

}  // namespace

may_gc void set_rate(HWND w, const Cell& rate) {
  UINT ms = 0;
  if (rate.is(TYPE_NONE)) {
    KillTimer(w, 1);
    return;
  }
  if (rate.is(TYPE_INTEGER) && rate.i2() >= 1) {
    ms = UINT(1000 / rate.i2());
  } else if (rate.is(TYPE_TIME) && rate.f64() > 0) {
    ms = UINT(std::min(rate.f64() * 1000.0, double(USER_TIMER_MAXIMUM)));
  } else {
    fire(ErrId::INVALID_FACET_TYPE, rate);
  }
  SetTimer(w, 1, std::max<UINT>(ms, USER_TIMER_MINIMUM), timer_proc);
}

namespace {

// The event's offset (a pair! or point2D! in units) in client pixels,
// packed as a mouse message's lParam.
LPARAM packed_offset(const Cell& offset) {
  float x = 0, y = 0;
  if (offset.is(TYPE_PAIR)) x = float(offset.i2()), y = float(offset.i3());
  else if (offset.is(TYPE_POINT2D)) x = point_coord(offset, 0), y = point_coord(offset, 1);
  return MAKELPARAM(to_pixels(x) & 0xFFFF, to_pixels(y) & 0xFFFF);
}

}  // namespace

may_gc bool send_event(const Cell& e_in, bool queued) {
  RootedCell e(e_in);
  if (!is_made(*e) || !e->w2) return false;
  // The value block of a made event: face, window, offset, picked.
  RootedCell values(series_cell(TYPE_BLOCK, e->w2));
  auto value = [&](uint32_t i) { return *block::rs_abs_at(*values, i); };
  RootedCell face(value(0));
  if (!face->is(TYPE_OBJECT)) return false;
  HWND w = reinterpret_cast<HWND>(uintptr_t(window_of(*face)));
  if (!w) return false;
  EventType type = event::type_of(*e);
  uint32_t flags = flags_of(*e);
  if (type == EVT_MINIMIZE || type == EVT_MAXIMIZE || type == EVT_RESTORE) {
    if (type_of(*face) != "window") return false;
    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    if ((type == EVT_MINIMIZE && !(style & WS_MINIMIZEBOX)) || (type == EVT_MAXIMIZE && !(style & WS_MAXIMIZEBOX)))
      return false;
    if (queued) return PostMessageW(w, WM_USER + 2, WPARAM(type), 0) != 0;
    perform_show_state(w, type);
    return true;
  }
  WPARAM wp = 0;
  UINT msg = 0;
  bool mouse = true;
  switch (type) {
    case EVT_DOWN: msg = WM_LBUTTONDOWN, wp = MK_LBUTTON; break;
    case EVT_UP: msg = WM_LBUTTONUP; break;
    case EVT_MID_DOWN: msg = WM_MBUTTONDOWN, wp = MK_MBUTTON; break;
    case EVT_MID_UP: msg = WM_MBUTTONUP; break;
    case EVT_ALT_DOWN: msg = WM_RBUTTONDOWN, wp = MK_RBUTTON; break;
    case EVT_ALT_UP: msg = WM_RBUTTONUP; break;
    case EVT_AUX_DOWN: msg = WM_XBUTTONDOWN, wp = 0x10020; break;
    case EVT_AUX_UP: msg = WM_XBUTTONUP, wp = 0x10000; break;
    case EVT_DBL_CLICK: msg = WM_LBUTTONDBLCLK, wp = MK_LBUTTON; break;
    case EVT_WHEEL: msg = WM_MOUSEWHEEL; break;
    case EVT_OVER: msg = flags & FLAG_AWAY ? WM_MOUSELEAVE : WM_MOUSEMOVE; break;
    case EVT_KEY: msg = WM_CHAR, wp = flags & FLAG_KEY_MASK, mouse = false; break;
    case EVT_KEY_DOWN:
    case EVT_KEY_UP:
      msg = type == EVT_KEY_DOWN ? WM_KEYDOWN : WM_KEYUP;
      wp = LOBYTE(VkKeyScanW(WCHAR(flags & FLAG_KEY_MASK)));
      mouse = false;
      break;
    default: return false;
  }
  LPARAM lp = 0;
  if (mouse) {
    if (flags & FLAG_CONTROL) wp |= MK_CONTROL;
    if (flags & FLAG_SHIFT) wp |= MK_SHIFT;
    if (flags & FLAG_DOWN) wp |= MK_LBUTTON;
    if (flags & FLAG_ALT_DOWN) wp |= MK_RBUTTON;
    if (flags & FLAG_MID_DOWN) wp |= MK_MBUTTON;
    if (flags & FLAG_AUX_DOWN) wp |= MK_XBUTTON1;
    lp = packed_offset(value(2));
    if (type == EVT_WHEEL) {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ClientToScreen(w, &p);
      lp = MAKELPARAM(p.x & 0xFFFF, p.y & 0xFFFF);
      Cell picked = value(3);
      if (picked.is(TYPE_INTEGER)) wp += WPARAM(uint32_t(picked.i2() * 120) << 16);
    }
    if (msg == WM_MOUSEMOVE) g_last_mouse = -1;
  }
  if (queued) return PostMessageW(w, msg, wp, lp) != 0;
  MSG m{};
  m.hwnd = w, m.message = msg, m.wParam = wp, m.lParam = lp;
  DWORD pos = GetMessagePos();
  m.pt = {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
  if (msg == WM_MOUSELEAVE) {
    // A leave message has no point of its own: the event's offset is it.
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    ClientToScreen(w, &p);
    m.pt = p;
  }
  int32_t saved = g_injected_flags;
  if (!mouse) g_injected_flags = int32_t(flags & 0x73C00000u);
  if (pre_filter(m) >= 1) {
    CurrentMsg current(&m);
    DispatchMessageW(&m);
  }
  g_injected_flags = saved;
  return true;
}

}  // namespace vel::gui::win32
