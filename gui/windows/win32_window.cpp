// Window classes, the data of each window, and the main window procedure
// (win32_window.h).
//
// Five classes are our own; the others are superclasses of system
// controls, each with a procedure of ours in front of the system's, so
// that every window's WindowData is freed when the window goes
// (WM_NCDESTROY). Every procedure runs its body behind the callback
// boundary: nothing thrown in Vel code or in C++ unwinds through Windows'
// frames.
#include "gui/windows/win32_window.h"

#include <windowsx.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "datatypes/callback.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "gui/platform.h"
#include "gui/windows/base_paint.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/win32_controls.h"
#include "gui/windows/win32_camera.h"
#include "gui/windows/win32_ime.h"
#include "gui/windows/win32_layered.h"
#include "gui/windows/win32_widgets.h"
#include "roots.h"
#include "valpool.h"

namespace vel::gui::win32 {

namespace {

LRESULT CALLBACK main_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

// The superclasses: name, system base class, and the base's procedure once
// registered. Order is that of kSuperProcs below.
struct SuperClass {
  const wchar_t* name;
  const wchar_t* base;
  WNDPROC base_proc;
};
SuperClass g_supers[] = {
    {L"VelButton", L"BUTTON", nullptr},         {L"VelListBox", L"ListBox", nullptr},
    {L"VelProgress", L"msctls_progress32", nullptr}, {L"VelSlider", L"msctls_trackbar32", nullptr},
    {L"VelScroller", L"SCROLLBAR", nullptr},    {L"VelTabpanel", L"SysTabControl32", nullptr},
    {L"VelCombo", L"ComboBox", nullptr},        {L"VelFace", L"STATIC", nullptr},
    {L"VelCalendar", L"SysMonthCal32", nullptr}, {L"VelArea", L"EDIT", nullptr},
    {L"VelField", L"VelArea", nullptr},
};
constexpr int kSuperCount = int(sizeof g_supers / sizeof g_supers[0]);

void free_window_data(HWND w) {
  dx::forget_window(w);
  ime_forget(w);
  WindowData* d = data_of(w);
  if (!d) return;
  SetWindowLongPtrW(w, GWLP_USERDATA, 0);
  // A window the engine did not free (destroyed by Windows with its
  // parent) still gives its face's slot back.
  if (d->face_slot && g_value_pool.in_use(d->face_slot)) g_value_pool.free(d->face_slot);
  delete d;
}

// A new window's data, and the face it was made for.
void attach_window_data(HWND w, const CREATESTRUCTW* cs) {
  SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new (std::nothrow) WindowData));
  if (cs->lpCreateParams)
    callback_boundary(0, [&] {
      set_face_of_window(w, *static_cast<const Cell*>(cs->lpCreateParams));
      return 0;
    });
}

// The procedure in front of a system control's: its data comes and goes
// with it.
template <int K>
LRESULT CALLBACK super_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    attach_window_data(w, reinterpret_cast<CREATESTRUCTW*>(lp));
  } else if (msg == WM_NCDESTROY) {
    callback_boundary(0, [&] { free_window_data(w); return 0; });
  } else if (WindowData* d = data_of(w); d && d->face_slot) {
    LRESULT r = callback_boundary(kPass, [&] { return control_message(g_supers[K].name, w, msg, wp, lp); });
    if (r != kPass) return r;
    // An actor may have closed the control's window meanwhile.
    if (!IsWindow(w)) return 0;
  }
  return CallWindowProcW(g_supers[K].base_proc, w, msg, wp, lp);
}
template <int... K>
constexpr WNDPROC super_procs_for(std::integer_sequence<int, K...>, int i) {
  constexpr WNDPROC procs[] = {super_proc<K>...};
  return procs[i];
}
WNDPROC super_proc_of(int i) { return super_procs_for(std::make_integer_sequence<int, kSuperCount>{}, i); }

bool register_own(const wchar_t* name, WNDPROC proc, HBRUSH background) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  c.lpfnWndProc = proc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.hIcon = LoadIconW(c.hInstance, MAKEINTRESOURCEW(1));
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  c.hbrBackground = background;
  c.lpszClassName = name;
  return RegisterClassExW(&c) != 0;
}

bool register_super(int i) {
  SuperClass& s = g_supers[i];
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  // Our own "VelArea" is found with this module's instance, the system's
  // with none.
  bool own_base = std::wstring_view(s.base).substr(0, 3) == L"Vel";
  if (!GetClassInfoExW(own_base ? GetModuleHandleW(nullptr) : nullptr, s.base, &c)) {
    std::fputs("*** Error in GetClassInfoEx\n", stdout);
    return false;
  }
  // VelField's base is VelArea: go on to the system procedure, not ours.
  s.base_proc = own_base ? g_supers[i - 1].base_proc : c.lpfnWndProc;
  c.cbSize = sizeof c;
  c.lpfnWndProc = super_proc_of(i);
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = s.name;
  return RegisterClassExW(&c) != 0;
}

// A geometry facet set directly (no change notification), as the face was
// given it: a pair! or a point2D! in units.
void set_geometry(const Cell& face, const char* name, bool as_pair, int32_t px, int32_t py) {
  Cell* c = field_for_store(face, name);
  if (!c) return;
  float x = to_units(px), y = to_units(py);
  *c = as_pair ? pair_cell(int32_t(x), int32_t(y)) : point2D_cell(x, y);
}

// A display as the screen faces hold it (fetch-all-screens' handles).
uint64_t monitor_id(HMONITOR m) { return uint64_t(reinterpret_cast<uintptr_t>(m)); }

MSG message_for(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  MSG m{};
  m.hwnd = w;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  DWORD pos = GetMessagePos();
  m.pt = {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
  return m;
}

// The main procedure's body for a window that carries a face; nullopt-like
// answer -1 sends the message on to DefWindowProcW.
constexpr LRESULT kDefault = LRESULT(-0x7FFFFFFF);

LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp, WindowData* d) {
  if (msg == WM_PAINT || msg == WM_ERASEBKGND) {
    LRESULT r = 0;
    return paint_message(w, msg, wp, &r) ? r : kDefault;
  }
  RootedCell face(face_of_window(w));
  bool is_window = type_of(*face) == "window";
  switch (msg) {
    case WM_CLOSE: {
      if (d->engine_destroying || !is_window) return kDefault;
      SetFocus(w);
      if (make_event(message_for(w, msg, wp, lp), event::EVT_CLOSE, 0) == 0) PostQuitMessage(0);
      return 0;
    }
    case WM_SIZE:
      resize_render(w);
      InvalidateRect(w, nullptr, TRUE);
      [[fallthrough]];
    case WM_MOVE: {
      if (!is_window) return kDefault;
      if (msg == WM_SIZE && wp == SIZE_MINIMIZED) return 0;
      int32_t x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      if (msg == WM_MOVE && x < -9999 && y < -9999) return 0;
      if (msg == WM_MOVE) {
        // The face's offset is the window's outer corner.
        RECT r{};
        GetWindowRect(w, &r);
        POINT p{0, 0};
        ClientToScreen(w, &p);
        d->frame_dx = r.left - p.x, d->frame_dy = r.top - p.y, d->frame_known = true;
        d->client_x = x, d->client_y = y;
        set_geometry(*face, "offset", d->pair_geometry, x + d->frame_dx, y + d->frame_dy);
        // The event reports the offset given to the face: the outer corner.
        x += d->frame_dx, y += d->frame_dy;
        // Moved onto another display, the face stands on its screen before
        // the actors hear of the move.
        move_to_screen(*face, monitor_id(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST)));
      } else {
        set_geometry(*face, "size", d->pair_geometry, x, y);
      }
      make_event(message_for(w, msg, wp, MAKELPARAM(x & 0xFFFF, y & 0xFFFF)),
                 msg == WM_MOVE ? event::EVT_MOVE : event::EVT_RESIZE, 0);
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      // Layered base faces kept as top-level windows follow the windows
      // they are in.
      parent_moved(w);
      // A change of shown state, told by the state itself: Windows' own
      // flag for it is not set by every implementation.
      if (!is_window) return kDefault;
      int8_t state = IsIconic(w) ? 1 : IsZoomed(w) ? 2 : 0;
      if (state == d->show_state) return kDefault;
      d->show_state = state;
      if (state != 1) {
        RECT r{};
        GetClientRect(w, &r);
        set_geometry(*face, "size", d->pair_geometry, r.right, r.bottom);
        GetWindowRect(w, &r);
        set_geometry(*face, "offset", d->pair_geometry, r.left, r.top);
      }
      make_event(message_for(w, msg, wp, lp),
                 state == 1 ? event::EVT_MINIMIZE : state == 2 ? event::EVT_MAXIMIZE : event::EVT_RESTORE, 0);
      return kDefault;
    }
    case WM_USER + 2:
      if (is_window) perform_show_state(w, event::EventType(wp));
      return 0;
    // A camera's capture thread has a frame ready.
    case WM_USER + 1:
      if (!is_camera(w)) return kDefault;
      camera_take_frame(w);
      return 0;
    case WM_SHOWWINDOW:
      if (wp) push_owed_frames(w);
      return kDefault;
    case WM_DESTROY:
      camera_release(w);
      return kDefault;
    case WM_ENTERSIZEMOVE:
      if (is_window) d->in_size_move = true;
      return kDefault;
    case WM_EXITSIZEMOVE: {
      if (!is_window) return kDefault;
      d->in_size_move = false;
      // The event reports where the drag left the window: its outer corner
      // after a move, its client size after a resize (not the pointer).
      bool moved = d->size_move_kind == event::EVT_MOVING;
      RECT r{};
      if (moved) GetWindowRect(w, &r);
      else GetClientRect(w, &r);
      MSG m = message_for(w, moved ? WM_MOVE : WM_SIZE, 0,
                          moved ? MAKELPARAM(r.left & 0xFFFF, r.top & 0xFFFF) : MAKELPARAM(r.right & 0xFFFF, r.bottom & 0xFFFF));
      make_event(m, moved ? event::EVT_MOVE : event::EVT_RESIZE, 0);
      return 0;
    }
    case WM_ACTIVATE:
      if (!is_window) return kDefault;
      if (current_msg())
        make_event(message_for(w, msg, wp, lp), LOWORD(wp) == WA_INACTIVE ? event::EVT_UNFOCUS : event::EVT_FOCUS, 0);
      if (LOWORD(wp) == WA_INACTIVE) return kDefault;
      focus_selected(w);
      return 0;
    case WM_SIZING:
    case WM_MOVING: {
      if (!is_window) return kDefault;
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!d->frame_known) {
        RECT wr{};
        GetWindowRect(w, &wr);
        POINT p{0, 0};
        ClientToScreen(w, &p);
        d->frame_dx = wr.left - p.x, d->frame_dy = wr.top - p.y, d->frame_known = true;
      }
      // Frame offsets are negative: the right and bottom borders are taken
      // as wide as the left one.
      int32_t dx = d->frame_dx, dy = d->frame_dy;
      event::EventType kind = msg == WM_MOVING ? event::EVT_MOVING : event::EVT_RESIZING;
      d->size_move_kind = kind;
      MSG m = message_for(w, msg, wp, lp);
      if (msg == WM_MOVING) {
        d->client_x = r->left - dx, d->client_y = r->top - dy;
        set_geometry(*face, "offset", d->pair_geometry, r->left, r->top);
        m.lParam = MAKELPARAM(r->left & 0xFFFF, r->top & 0xFFFF);
      } else {
        int32_t sw = r->right - r->left + 2 * dx, sh = r->bottom - r->top + dx + dy;
        set_geometry(*face, "size", d->pair_geometry, sw, sh);
        m.lParam = MAKELPARAM(sw & 0xFFFF, sh & 0xFFFF);
      }
      m.message = msg == WM_MOVING ? WM_MOVE : WM_SIZE;  // the point the event reports is the value
      make_event(m, kind, 0);
      return TRUE;
    }
    case WM_GESTURE: {
      GESTUREINFO info{};
      info.cbSize = sizeof info;
      if (GetGestureInfo(reinterpret_cast<HGESTUREINFO>(lp), &info)) gesture(w, info);
      return kDefault;  // the default handling closes the gesture's handle
    }
    case WM_THEMECHANGED:
      if (is_window) relayout(*face);
      return kDefault;
    case WM_DISPLAYCHANGE:
      value_at("system/view/platform/refresh-screens");
      RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return kDefault;
    case WM_NOTIFY: {
      LRESULT r = control_notify(w, lp);
      return r == kPass ? kDefault : r;
    }
    case WM_COMMAND: {
      LRESULT r = process_command(w, wp, lp);
      return r == kPass ? kDefault : r;
    }
    // From the window clicked, or passed up from a child without a menu of
    // its own.
    case WM_CONTEXTMENU:
      return context_menu(w, reinterpret_cast<HWND>(wp), GET_X_LPARAM(lp), GET_Y_LPARAM(lp)) ? 0 : kDefault;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      if (!lp) return kDefault;
      LRESULT r = control_scroll(w, msg, wp, lp);
      return r == kPass ? kDefault : r;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
      LRESULT r = control_color(w, msg, wp, lp);
      return r == kPass ? kDefault : r;
    }
    case WM_SETCURSOR: {
      LRESULT r = set_cursor(w, wp, lp);
      return r == kPass ? kDefault : r;
    }
    case WM_GETMINMAXINFO: {
      if (!is_window) return kDefault;
      float sw = 0, sh = 0;
      if (!units_of(get(*face, "size"), &sw, &sh)) return kDefault;
      RECT r{0, 0, to_pixels(sw), to_pixels(sh)};
      AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), GetMenu(w) != nullptr,
                         DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE)));
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      LONG fw = r.right - r.left, fh = r.bottom - r.top;
      bool changed = false;
      // A window may be larger than its screen.
      for (POINT* p : {&mm->ptMaxSize, &mm->ptMaxTrackSize}) {
        if (p->x < fw) p->x = fw, changed = true;
        if (p->y < fh) p->y = fh, changed = true;
      }
      return changed ? 0 : kDefault;
    }
    case WM_DPICHANGED: {
      if (!field(*face, "state") || !field(*face, "state")->is(TYPE_BLOCK)) return 0;
      auto* r = reinterpret_cast<RECT*>(lp);
      // The display is the one of the rectangle the window is about to
      // take: a window told of a display it has not reached yet goes there.
      if (is_window) move_to_screen(*face, monitor_id(MonitorFromRect(r, MONITOR_DEFAULTTONEAREST)));
      set_scale(float(LOWORD(wp)) / 96.0f);
      SetWindowPos(w, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      if (is_window) relayout(*face);
      InvalidateRect(w, nullptr, TRUE);
      return kDefault;
    }
    // Input-method text comes as characters: a key event each, as if typed
    // (the default handling would turn them into characters sent past the
    // loop that makes key events).
    case WM_IME_CHAR:
      make_event(message_for(w, WM_CHAR, wp, lp), event::EVT_KEY, 0);
      return 0;
    case WM_IME_SETCONTEXT:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
      ime_message(w, msg, wp);
      return kDefault;
    // The first press takes the mouse, the last release lets it go; the
    // count starts over when something else took the capture (a modal
    // dialog opened during a press).
    case WM_LBUTTONDOWN:
      if (d->buttons++ == 0 || GetCapture() != w) SetCapture(w);
      return 0;
    case WM_LBUTTONUP:
      if (d->buttons > 0 && --d->buttons == 0) ReleaseCapture();
      return 0;
    // A click on a layered base face's top-level window activates the
    // window it belongs to instead.
    case WM_MOUSEACTIVATE:
      if (!d->layered_popup) return kDefault;
      if (d->layered_parent) SetForegroundWindow(GetAncestor(d->layered_parent, GA_ROOT));
      return MA_NOACTIVATE;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lp) != w) d->buttons = 0;
      return kDefault;
    default:
      return kDefault;
  }
}

LRESULT CALLBACK main_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    attach_window_data(w, reinterpret_cast<CREATESTRUCTW*>(lp));
    return DefWindowProcW(w, msg, wp, lp);
  }
  if (msg == WM_NCDESTROY) {
    callback_boundary(0, [&] { free_window_data(w); return 0; });
    return DefWindowProcW(w, msg, wp, lp);
  }
  WindowData* d = data_of(w);
  if (!d || !d->face_slot) return DefWindowProcW(w, msg, wp, lp);
  LRESULT r = callback_boundary(kDefault, [&] { return handle(w, msg, wp, lp, d); });
  return r == kDefault ? DefWindowProcW(w, msg, wp, lp) : r;
}

}  // namespace

namespace {
float g_scale = 0;
}  // namespace

void set_scale(float s) {
  if (s > 0) g_scale = s;
}

Cell get(const Cell& object, const char* name) {
  const Cell* c = field(object, name);
  return c ? *c : none_cell();
}

bool is_word(const Cell& c, std::string_view name) {
  if (!c.is(TYPE_WORD) && !c.is(TYPE_LIT_WORD)) return false;
  std::string_view t = symbol::text(c.w2);
  return t.size() == name.size() && std::equal(t.begin(), t.end(), name.begin(), [](char a, char b) {
           return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b));
         });
}

bool units_of(const Cell& c, float* x, float* y) {
  if (c.is(TYPE_PAIR)) {
    *x = float(c.i2()), *y = float(c.i3());
    return true;
  }
  if (c.is(TYPE_POINT2D)) {
    *x = point_coord(c, 0), *y = point_coord(c, 1);
    return true;
  }
  return false;
}

WindowData* data_of(HWND w) { return w ? reinterpret_cast<WindowData*>(GetWindowLongPtrW(w, GWLP_USERDATA)) : nullptr; }

Cell face_of_window(HWND w) {
  WindowData* d = data_of(w);
  return d && g_value_pool.in_use(d->face_slot) ? g_value_pool.get(d->face_slot) : none_cell();
}

may_gc void set_face_of_window(HWND w, const Cell& face) {
  WindowData* d = data_of(w);
  if (!d || d->face_slot) return;
  d->face_slot = g_value_pool.store(face);
}

bool register_classes() {
  static int done = 0;  // 1 registered, -1 failed
  if (done) return done > 0;
  HBRUSH face = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  bool ok = register_own(L"VelWindow", main_proc, face) && register_own(L"VelPanel", main_proc, face) &&
            // The base faces' own procedures come with them; the main one
            // keeps their geometry and events meanwhile.
            register_own(L"VelBase", main_proc, face) && register_own(L"VelBaseInternal", main_proc, face) &&
            register_own(L"VelCamera", main_proc, reinterpret_cast<HBRUSH>(COLOR_BACKGROUND + 1));
  for (int i = 0; i < kSuperCount; i++) ok = register_super(i) && ok;
  done = ok ? 1 : -1;
  return ok;
}

const wchar_t* class_of_type(std::string_view type) {
  static const struct {
    std::string_view type;
    const wchar_t* cls;
  } kClasses[] = {
      {"window", L"VelWindow"},     {"panel", L"VelPanel"},        {"base", L"VelBase"},
      {"rich-text", L"VelBase"},    {"button", L"VelButton"},      {"toggle", L"VelButton"},
      {"check", L"VelButton"},      {"radio", L"VelButton"},       {"group-box", L"VelPanel"},
      {"text-list", L"VelListBox"}, {"progress", L"VelProgress"},  {"slider", L"VelSlider"},
      {"scroller", L"VelScroller"}, {"tab-panel", L"VelTabpanel"}, {"drop-down", L"VelCombo"},
      {"drop-list", L"VelCombo"},   {"text", L"VelFace"},          {"calendar", L"VelCalendar"},
      {"area", L"VelArea"},         {"field", L"VelField"},        {"camera", L"VelCamera"},
  };
  for (const auto& c : kClasses)
    if (c.type == type) return c.cls;
  return nullptr;
}

void gesture(HWND w, const GESTUREINFO& info) noexcept {
  // The previous argument of the zoom under way.
  static bool has_previous = false;
  static int64_t previous = 0;
  event::EventType type;
  switch (info.dwID) {
    case GID_BEGIN:
    case GID_END: has_previous = false; return;
    case GID_ZOOM: type = event::EVT_ZOOM; break;
    case GID_PAN: type = event::EVT_PAN; break;
    case GID_ROTATE: type = event::EVT_ROTATE; break;
    case GID_TWOFINGERTAP: type = event::EVT_TWO_TAP; break;
    case GID_PRESSANDTAP: type = event::EVT_PRESS_TAP; break;
    default: return;
  }
  // The child window under the gesture's location gets the event.
  POINT at{info.ptsLocation.x, info.ptsLocation.y}, client = at;
  ScreenToClient(w, &client);
  HWND target = ChildWindowFromPointEx(w, client, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
  MSG m{};
  m.hwnd = target ? target : w;
  m.message = WM_GESTURE;
  m.pt = at;
  int64_t argument = int64_t(info.ullArguments);
  make_gesture_event(m, type, argument, has_previous, previous);
  if (type == event::EVT_ZOOM) has_previous = true, previous = argument;
}

void perform_show_state(HWND w, event::EventType type) {
  if (type == event::EVT_MINIMIZE) SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (type == event::EVT_MAXIMIZE) SendMessageW(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (type == event::EVT_RESTORE && (IsIconic(w) || IsZoomed(w))) {
    ShowWindow(w, SW_SHOWNORMAL);
    SetForegroundWindow(w);
  }
}

float scale() {
  if (g_scale == 0) {
    HDC dc = GetDC(nullptr);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    g_scale = float(dpi > 0 ? dpi : 96) / 96.0f;
  }
  return g_scale;
}

// Kept as the float arithmetic Windows' own code does, so that rounding
// matches: pixel = trunc(units * scale + 0.5).
// A value beyond what a window's coordinates take (or no number at all)
// saturates instead of overflowing the conversion.
int32_t to_pixels(float units) {
  float p = units * scale() + 0.5f;
  if (!(p == p)) return 0;
  return int32_t(std::clamp(p, -1.0e6f, 1.0e6f));
}
float to_units(int32_t pixels) { return float(pixels) / scale(); }

}  // namespace vel::gui::win32
