// The Win32 platform's testing aids (system/view/platform/win32): input
// played through the system's own queue (SendInput), as a user's would be,
// and the pixels a window shows.
#include <windows.h>

#include <commctrl.h>
#include <imm.h>

#include <algorithm>
#include <string>
#include <vector>
#include <utility>

#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "errors.h"
#include "frame.h"
#include "gui/platform.h"
#include "datatypes/tuple.h"
#include "gui/windows/base_paint.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/win32_fonts.h"
#include "gui/windows/win32_ime.h"
#include "gui/windows/win32_layered.h"
#include "gui/windows/win32_camera.h"
#include "gui/windows/win32_platform.h"
#include "gui/windows/win32_window.h"
#include "platform/image.h"
#include "platform/win32/wide.h"
#include "roots.h"
#include "routine_frames.h"
#include "unicode.h"
#include "valpool.h"

namespace vel::gui {

namespace {

// Appends `name: value` to a report block the test routines build.
may_gc void add_field(NodeId out, const char* name, const Cell& v) {
  RootedCell value(v);
  Cell key = word::load(name);
  key.set_type(TYPE_SET_WORD);
  block::rs_append(out, key);
  block::rs_append(out, *value);
}

// The face's window; null for a face without one.
HWND window_of_face(const Cell& face) {
  HWND w = reinterpret_cast<HWND>(uintptr_t(window_of(face)));
  return w && IsWindow(w) ? w : nullptr;
}

// Waits, letting the system take in the input played so far (the
// pointer's position among it) without handling any message of ours.
void settle(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  MSG m;
  do {
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    Sleep(5);
  } while (GetTickCount64() < end);
}

bool send_all(std::vector<INPUT>& in) {
  return !in.empty() && SendInput(UINT(in.size()), in.data(), sizeof(INPUT)) == in.size();
}

// The screen point of a point in units in the window's client area
// (outside it for negative or large values: the frame, the caption).
POINT screen_point(HWND w, const Cell& at) {
  float x = at.is(TYPE_PAIR) ? float(at.i2()) : point_coord(at, 0);
  float y = at.is(TYPE_PAIR) ? float(at.i3()) : point_coord(at, 1);
  POINT p{win32::to_pixels(x), win32::to_pixels(y)};
  ClientToScreen(w, &p);
  return p;
}

// A move of the pointer to the screen point p.
INPUT absolute_move(POINT p) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  int sx = GetSystemMetrics(SM_XVIRTUALSCREEN), sy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  in.mi.dx = LONG((int64_t(p.x - sx) * 65535 + (sw - 1) / 2) / std::max(1, sw - 1));
  in.mi.dy = LONG((int64_t(p.y - sy) * 65535 + (sh - 1) / 2) / std::max(1, sh - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  return in;
}

// Moves the pointer to p; true once the system has it there (a late report
// of an earlier position may move it back, so the move is sent again).
bool move_pointer(POINT p) {
  std::vector<INPUT> move{absolute_move(p)};
  for (int tries = 0; tries < 20; tries++) {
    if (!send_all(move)) return false;
    settle(40);
    POINT now{};
    GetCursorPos(&now);
    if (now.x == p.x && now.y == p.y) return true;
  }
  return false;
}

// A button pressed or released at p: the event carries its own position,
// so a late report of an earlier pointer position cannot place it there.
bool button(DWORD flag, POINT p) {
  std::vector<INPUT> in{absolute_move(p)};
  in[0].mi.dwFlags |= flag;
  return send_all(in);
}

// The left button pressed at one point and released at another, held a
// moment as a hand would hold it; never taken as part of a double click.
bool press(HWND w, POINT from, POINT to) {
  SetForegroundWindow(GetAncestor(w, GA_ROOT));
  static ULONGLONG last = 0;
  ULONGLONG apart = GetDoubleClickTime() + 50;
  if (last) settle(last + apart > GetTickCount64() ? DWORD(last + apart - GetTickCount64()) : 0);
  bool sent = move_pointer(from);
  settle(60);
  sent = button(MOUSEEVENTF_LEFTDOWN, from) && sent;
  settle(30);
  if (to.x != from.x || to.y != from.y) {
    // Dragged in steps, as a hand moves.
    for (int i = 1; i <= 4; i++) {
      POINT step{from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4};
      std::vector<INPUT> move{absolute_move(step)};
      sent = send_all(move) && sent;
      settle(20);
    }
  }
  sent = button(MOUSEEVENTF_LEFTUP, to) && sent;
  last = GetTickCount64();
  return sent;
}

// click face at: the left button pressed and released over the point
// (units, in the face's client area); false for a face without a window.
may_gc Status click_routine(Cell* base) {
  using enum rtn::win32_click::Frame;
  HWND w = window_of_face(base[FACE]);
  Cell at = base[AT];
  base[RESULT] = logic_cell(false);
  if (!w) return Status::OK;
  POINT p = screen_point(w, at);
  base[RESULT] = logic_cell(press(w, p, p));
  return Status::OK;
}

// A drag played by a thread of its own while the GUI thread handles the
// messages it causes: a press on a window's frame or caption starts the
// system's own loop for the move or size, which must see the pointer move
// and the button come up while it runs (played before it starts, the
// release is never seen and the loop waits on). Should the loop still run
// once the button is up, Escape and a cancel end it: nothing waits for ever.
struct LiveDrag {
  HWND w;
  POINT from, to;
  volatile LONG released = 0;  // the button is up
  volatile LONG back = 0;      // the GUI thread came back to its loop since
  volatile LONG done = 0;
};

// The thread's body allocates nothing and calls nothing that throws.
DWORD WINAPI play_drag(void* p) noexcept {
  auto* d = static_cast<LiveDrag*>(p);
  Sleep(150);
  for (int i = 1; i <= 4; i++) {
    POINT step{d->from.x + (d->to.x - d->from.x) * i / 4, d->from.y + (d->to.y - d->from.y) * i / 4};
    INPUT move = absolute_move(step);
    SendInput(1, &move, sizeof move);
    Sleep(60);
  }
  INPUT up = absolute_move(d->to);
  up.mi.dwFlags |= MOUSEEVENTF_LEFTUP;
  SendInput(1, &up, sizeof up);
  InterlockedExchange(&d->released, 1);
  for (int i = 0; i < 300 && !d->back; i++) Sleep(10);
  if (!d->back) {
    INPUT esc[2] = {};
    esc[0].type = esc[1].type = INPUT_KEYBOARD;
    esc[0].ki.wVk = esc[1].ki.wVk = VK_ESCAPE;
    esc[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, esc, sizeof esc[0]);
    Sleep(300);
    PostMessageW(d->w, WM_CANCELMODE, 0, 0);
  }
  InterlockedExchange(&d->done, 1);
  return 0;
}

// right-click face at: the right button pressed and released over the
// point, as press does it for the left one.
may_gc Status right_click_routine(Cell* base) {
  using enum rtn::win32_right_click::Frame;
  HWND w = window_of_face(base[FACE]);
  Cell at = base[AT];
  base[RESULT] = logic_cell(false);
  if (!w) return Status::OK;
  SetForegroundWindow(GetAncestor(w, GA_ROOT));
  POINT p = screen_point(w, at);
  bool sent = move_pointer(p);
  settle(60);
  sent = button(MOUSEEVENTF_RIGHTDOWN, p) && sent;
  settle(30);
  sent = button(MOUSEEVENTF_RIGHTUP, p) && sent;
  base[RESULT] = logic_cell(sent);
  return Status::OK;
}

// drag face from to: pressed at one point, moved, released at the other
// (units, in the face's client area: outside it for its frame), the
// messages handled meanwhile.
may_gc Status drag_routine(Cell* base) {
  using enum rtn::win32_drag::Frame;
  HWND w = window_of_face(base[FACE]);
  Cell from = base[FROM], to = base[TO];
  base[RESULT] = logic_cell(false);
  if (!w) return Status::OK;
  LiveDrag d{w, screen_point(w, from), screen_point(w, to)};
  SetForegroundWindow(GetAncestor(w, GA_ROOT));
  bool sent = move_pointer(d.from);
  settle(60);
  sent = button(MOUSEEVENTF_LEFTDOWN, d.from) && sent;
  HANDLE player = sent ? CreateThread(nullptr, 0, play_drag, &d, 0, nullptr) : nullptr;
  if (!player) {
    button(MOUSEEVENTF_LEFTUP, d.from);
    return Status::OK;
  }
  // The thread reads d: it is waited for however the loop ends.
  struct Join {
    HANDLE t;
    ~Join() {
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
    }
  } join{player};
  ULONGLONG deadline = GetTickCount64() + 10000;
  while (!d.done && GetTickCount64() < deadline) {
    if (!win32::do_events(true)) Sleep(5);
    if (d.released) InterlockedExchange(&d.back, 1);
  }
  base[RESULT] = logic_cell(true);
  return Status::OK;
}

// type text: each character pressed and released on the keyboard of the
// window that has the focus (Enter as its key, so that it is a key).
may_gc Status type_routine(Cell* base) {
  using enum rtn::win32_type::Frame;
  std::wstring t = platform::win32::to_wide(to_utf8(base[TEXT].node(), base[TEXT].index()));
  std::vector<INPUT> in;
  for (wchar_t c : t) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    if (c == L'\r' || c == L'\n') {
      down.ki.wVk = VK_RETURN;
    } else {
      down.ki.wScan = c;
      down.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    INPUT up = down;
    up.ki.dwFlags |= KEYEVENTF_KEYUP;
    in.push_back(down);
    in.push_back(up);
  }
  base[RESULT] = logic_cell(t.empty() || send_all(in));
  return Status::OK;
}

// raise title: a user's click on a window of another program, by its
// title (a test of one program types into another's window).
may_gc Status raise_routine(Cell* base) {
  using enum rtn::win32_raise::Frame;
  std::wstring t = platform::win32::to_wide(to_utf8(base[TITLE].node(), base[TITLE].index()));
  HWND w = FindWindowW(nullptr, t.c_str());
  if (w && IsIconic(w)) ShowWindow(w, SW_RESTORE);
  if (w) SetForegroundWindow(w);
  base[RESULT] = logic_cell(w && GetForegroundWindow() == w);
  return Status::OK;
}

may_gc Status foreground_routine(Cell* base) {
  HWND w = GetForegroundWindow();
  if (!w) {
    base[0] = none_cell();
    return Status::OK;
  }
  std::wstring text(size_t(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(w, text.data(), int(text.size()))));
  base[0] = string::load(platform::win32::to_utf8(text.c_str(), text.size()));
  return Status::OK;
}

// What Direct2D presented through a swap chain is not always in the
// window's device context (under Wine it goes past GDI): the windows that
// paint themselves, w and those inside it, are read back from their render
// records over what GDI gave, parents before children. Layered windows
// are left as the screen shows them.
void overlay_direct2d(HWND w, HDC into) {
  struct Walk {
    HWND top;
    HDC into;
    static void copy(HWND top, HWND child, HDC into) {
      if (!IsWindowVisible(child) || !dx::record_of(child)) return;
      if (GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_LAYERED) return;
      RECT r{};
      GetClientRect(child, &r);
      POINT at{0, 0};
      MapWindowPoints(child, top, &at, 1);
      if (HDC dc = dx::read_back_layered(child)) BitBlt(into, at.x, at.y, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    }
  } walk{w, into};
  Walk::copy(w, w, into);
  EnumChildWindows(
      w,
      [](HWND child, LPARAM p) -> BOOL {
        auto* k = reinterpret_cast<Walk*>(p);
        Walk::copy(k->top, child, k->into);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
}

// capture face: the face's client area as the screen shows it, copied
// from the window's device context; none for a face without a window.
may_gc Status capture_routine(Cell* base) {
  using enum rtn::win32_capture::Frame;
  HWND w = window_of_face(base[FACE]);
  base[RESULT] = none_cell();
  if (!w) return Status::OK;
  RECT r{};
  GetClientRect(w, &r);
  int cw = r.right, ch = r.bottom;
  if (cw <= 0 || ch <= 0) {
    base[RESULT] = none_cell();
    return Status::OK;
  }
  // Windows that showed only their colour while the drawing devices were
  // being made are drawn once the devices are there; then everything is
  // painted now, children included: a paint still waiting behind input
  // would otherwise be read as the screen showed it before.
  if (win32::paints_owed()) {
    dx::take_background();
    win32::release_owed_paints();
  }
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // A layered window's pixels are the frames pushed to the screen, not
  // its device context's: they are read from the screen where it is.
  bool layered = GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED;
  POINT origin{0, 0};
  if (layered) ClientToScreen(w, &origin);
  HWND from = layered ? nullptr : w;
  HDC src = GetDC(from);
  HDC mem = CreateCompatibleDC(src);
  BITMAPINFO bi = dx::top_down_dib(cw, ch);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bmp && bits;
  if (ok) {
    HGDIOBJ old = SelectObject(mem, bmp);
    ok = BitBlt(mem, 0, 0, cw, ch, src, origin.x, origin.y, SRCCOPY | CAPTUREBLT);
    if (ok && !layered) overlay_direct2d(w, mem);
    SelectObject(mem, old);
    GdiFlush();
  }
  // The pixels are copied out before anything may raise, so that no
  // device context or bitmap is left behind.
  std::vector<uint8_t> pixels;
  if (ok) pixels.assign(static_cast<const uint8_t*>(bits), static_cast<const uint8_t*>(bits) + size_t(cw) * ch * 4);
  if (bmp) DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(from, src);
  if (!ok) {
    base[RESULT] = none_cell();
    return Status::OK;
  }
  image::Node* node = image::create(uint32_t(cw), uint32_t(ch));
  image::Lock lock = image::lock(node, true);
  for (int y = 0; y < ch; y++) {
    const uint8_t* row = pixels.data() + size_t(y) * size_t(cw) * 4;
    uint8_t* out = lock.data + size_t(y) * lock.stride;
    for (int x = 0; x < cw; x++) {
      std::copy(row + x * 4, row + x * 4 + 3, out + x * 4);
      out[x * 4 + 3] = 255;
    }
  }
  image::unlock(lock);
  img::make_at(&base[RESULT], node);
  return Status::OK;
}

// What the face's window was told, as a block of names and values:
// class, style, text, enabled?, visible?, size (client pixels), offset (in
// its parent's client area, pixels), screen (its client corner on the
// screen), region (its clip region's box, or none), and by the
// control's kind check, pos and max, items and cursel, limit, password and
// selection; the cursor its options gave it; its own vertical scroll bar. None for a
// face without a window.
may_gc Status probe_routine(Cell* base) {
  using enum rtn::win32_probe::Frame;
  HWND w = window_of_face(base[FACE]);
  base[RESULT] = none_cell();
  if (!w) return Status::OK;
  RootedCell out(block::make_at(24));
  auto add = [&](const char* name, const Cell& v) { add_field(out->node(), name, v); };
  auto wide_cell = [&](const std::wstring& t) { return string::load(platform::win32::to_utf8(t.c_str(), t.size())); };
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  add("class", wide_cell(cls));
  add("style", integer_cell(int32_t(GetWindowLongPtrW(w, GWL_STYLE))));
  add("ex-style", integer_cell(int32_t(GetWindowLongPtrW(w, GWL_EXSTYLE))));
  HWND owner = GetWindow(w, GW_OWNER);
  add("owner", owner ? handle_cell(uint64_t(reinterpret_cast<uintptr_t>(owner)), HANDLE_WINDOW) : none_cell());
  win32::WindowData* data = win32::data_of(w);
  add("dark?", logic_cell(data && data->dark));
  // The height of the font the window was given (WM_SETFONT), 0 for none.
  LOGFONTW lf{};
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(w, WM_GETFONT, 0, 0));
  add("font-height", integer_cell(font && GetObjectW(font, sizeof lf, &lf) ? lf.lfHeight : 0));
  std::wstring text(size_t(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(w, text.data(), int(text.size()))));
  add("text", wide_cell(text));
  add("enabled?", logic_cell(IsWindowEnabled(w)));
  add("visible?", logic_cell(IsWindowVisible(w)));
  RECT r{};
  GetClientRect(w, &r);
  add("size", pair_cell(r.right, r.bottom));
  RECT outer{};
  GetWindowRect(w, &outer);
  POINT corner{outer.left, outer.top};
  if (HWND parent = GetParent(w); parent && (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD)) ScreenToClient(parent, &corner);
  add("offset", pair_cell(corner.x, corner.y));
  // Its client area's corner on the screen, and its clip region's box (none
  // without a region).
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  add("screen", pair_cell(origin.x, origin.y));
  RECT box{};
  if (GetWindowRgnBox(w, &box) == ERROR) {
    add("region", none_cell());
  } else {
    RootedCell region(block::make_at(2));
    block::rs_append(region->node(), pair_cell(box.left, box.top));
    block::rs_append(region->node(), pair_cell(box.right, box.bottom));
    add("region", *region);
  }
  // The cursor the face's options gave the window, by its name.
  if (win32::WindowData* d = win32::data_of(w); d && d->cursor) {
    static const struct {
      LPCWSTR id;
      const char* name;
    } kCursors[] = {{IDC_ARROW, "arrow"}, {IDC_IBEAM, "I-beam"}, {IDC_HAND, "hand"},
                    {IDC_CROSS, "cross"}, {IDC_SIZENS, "resize-ns"}, {IDC_SIZEWE, "resize-ew"}};
    for (const auto& k : kCursors)
      if (LoadCursorW(nullptr, k.id) == d->cursor) add("cursor", word::load(k.name));
  } else {
    add("cursor", none_cell());
  }
  // The window's own vertical scroll bar: position, page, maximum, shown.
  if (GetWindowLongPtrW(w, GWL_STYLE) & WS_VSCROLL) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(w, SB_VERT, &si);
    SCROLLBARINFO sb{};
    sb.cbSize = sizeof sb;
    bool shown = GetScrollBarInfo(w, OBJID_VSCROLL, &sb) && !(sb.rgstate[0] & STATE_SYSTEM_INVISIBLE);
    RootedCell bar(block::make_at(4));
    for (int v : {si.nPos, int(si.nPage), si.nMax}) block::rs_append(bar->node(), integer_cell(v));
    block::rs_append(bar->node(), logic_cell(shown));
    add("vbar", *bar);
  }
  std::wstring_view c(cls);
  if (c == L"VelButton") add("check", integer_cell(int32_t(SendMessageW(w, BM_GETCHECK, 0, 0))));
  // A button's image list: its image count and their size.
  if (BUTTON_IMAGELIST bl{}; c == L"VelButton" && SendMessageW(w, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&bl)) && bl.himl) {
    int cx = 0, cy = 0;
    ImageList_GetIconSize(bl.himl, &cx, &cy);
    RootedCell images(block::make_at(2));
    block::rs_append(images->node(), integer_cell(ImageList_GetImageCount(bl.himl)));
    block::rs_append(images->node(), pair_cell(cx, cy));
    add("images", *images);
  }
  if (c == L"VelProgress") {
    add("pos", integer_cell(int32_t(SendMessageW(w, PBM_GETPOS, 0, 0))));
    add("max", integer_cell(int32_t(SendMessageW(w, PBM_GETRANGE, FALSE, 0))));
  }
  if (c == L"VelSlider") {
    add("pos", integer_cell(int32_t(SendMessageW(w, TBM_GETPOS, 0, 0))));
    add("max", integer_cell(int32_t(SendMessageW(w, TBM_GETRANGEMAX, 0, 0))));
  }
  if (c == L"VelScroller") {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(w, SB_CTL, &si);
    add("pos", integer_cell(si.nPos));
    add("max", integer_cell(si.nMax));
    add("page", integer_cell(int32_t(si.nPage)));
  }
  if (c == L"VelCombo") {
    add("items", integer_cell(int32_t(SendMessageW(w, CB_GETCOUNT, 0, 0))));
    add("cursel", integer_cell(int32_t(SendMessageW(w, CB_GETCURSEL, 0, 0))));
  }
  // The rows a list box or combo box holds, its tabs for a tab control, as
  // the control answers them.
  if (c == L"VelCombo" || c == L"VelListBox" || c == L"VelTabpanel") {
    bool box = c == L"VelListBox", tabs = c == L"VelTabpanel";
    int32_t n = int32_t(SendMessageW(w, tabs ? TCM_GETITEMCOUNT : box ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
    RootedCell rows(block::make_at(std::max(0, n)));
    for (int32_t i = 0; i < n; i++) {
      std::wstring t;
      if (tabs) {
        wchar_t buf[256] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buf;
        item.cchTextMax = 256;
        SendMessageW(w, TCM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        t = buf;
      } else {
        LRESULT len = SendMessageW(w, box ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, WPARAM(i), 0);
        t.assign(size_t(std::max<LRESULT>(0, len)) + 1, L'\0');
        len = SendMessageW(w, box ? LB_GETTEXT : CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(t.data()));
        t.resize(size_t(std::max<LRESULT>(0, len)));
      }
      RootedCell row(wide_cell(t));
      block::rs_append(rows->node(), *row);
    }
    add("rows", *rows);
    if (box) {
      add("cursel", integer_cell(int32_t(SendMessageW(w, LB_GETCURSEL, 0, 0))));
      add("extent", integer_cell(int32_t(SendMessageW(w, LB_GETHORIZONTALEXTENT, 0, 0))));
    }
    if (tabs) add("cursel", integer_cell(int32_t(SendMessageW(w, TCM_GETCURSEL, 0, 0))));
  }
  if (c == L"VelCalendar") {
    SYSTEMTIME st{};
    if (SendMessageW(w, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&st))) {
      RootedCell d(block::make_at(3));
      for (int v : {int(st.wYear), int(st.wMonth), int(st.wDay)}) block::rs_append(d->node(), integer_cell(v));
      add("date", *d);
    }
  }
  // A window's menu bar: the texts of its top items.
  if (HMENU bar = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) ? nullptr : GetMenu(w)) {
    int n = GetMenuItemCount(bar);
    RootedCell items(block::make_at(std::max(0, n)));
    for (int i = 0; i < n; i++) {
      wchar_t buf[256] = {};
      GetMenuStringW(bar, UINT(i), buf, 256, MF_BYPOSITION);
      RootedCell t(wide_cell(buf));
      block::rs_append(items->node(), *t);
    }
    add("menu", *items);
  }
  if (c == L"VelArea" || c == L"VelField") {
    add("limit", integer_cell(int32_t(SendMessageW(w, EM_GETLIMITTEXT, 0, 0))));
    add("password", integer_cell(int32_t(SendMessageW(w, EM_GETPASSWORDCHAR, 0, 0))));
    DWORD start = 0, end = 0;
    SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    add("selection", pair_cell(int32_t(start), int32_t(end)));
  }
  base[RESULT] = *out;
  return Status::OK;
}

// dpi face n: the face's window told, as Windows tells it, that it is now
// on a display of n dots per inch (its rectangle scaled to match).
may_gc Status dpi_routine(Cell* base) {
  using enum rtn::win32_dpi::Frame;
  HWND w = window_of_face(base[FACE]);
  int32_t dpi = base[DPI].i2();
  base[RESULT] = logic_cell(false);
  if (!w || dpi < 48 || dpi > 960) return Status::OK;
  // The suggested rectangle keeps the client area's size in units.
  RECT r{}, c{};
  GetWindowRect(w, &r);
  GetClientRect(w, &c);
  float f = float(dpi) / (win32::scale() * 96.0f);
  RECT to{0, 0, LONG(c.right * f + 0.5f), LONG(c.bottom * f + 0.5f)};
  AdjustWindowRectEx(&to, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), GetMenu(w) != nullptr,
                     DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE)));
  OffsetRect(&to, r.left - to.left, r.top - to.top);
  SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&to));
  base[RESULT] = logic_cell(true);
  return Status::OK;
}

// display-change face: the face's window told, as Windows tells every
// top-level window, that the displays changed (here: that they are as they
// are, at the primary display's size).
may_gc Status display_change_routine(Cell* base) {
  using enum rtn::win32_display_change::Frame;
  HWND w = window_of_face(base[FACE]);
  base[RESULT] = logic_cell(false);
  if (!w) return Status::OK;
  SendMessageW(w, WM_DISPLAYCHANGE, 32, MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
  base[RESULT] = logic_cell(true);
  return Status::OK;
}

bool is_kind(const Cell& c, std::string_view name) { return c.is(TYPE_WORD) && symbol::text(c.w2) == name; }

// size-move face kind to: what Windows' loop for a drag of the frame sends
// the window (the drag begun, the rectangle it is about to take, the move
// or size itself, the drag ended), without that loop, which waits on the
// pointer.
may_gc Status size_move_routine(Cell* base) {
  using enum rtn::win32_size_move::Frame;
  HWND w = window_of_face(base[FACE]);
  bool moving = is_kind(base[KIND], "moving"), resizing = is_kind(base[KIND], "resizing");
  base[RESULT] = logic_cell(false);
  if (!w || !(moving || resizing)) return Status::OK;
  const Cell& to = base[TO];
  int32_t x = win32::to_pixels(to.is(TYPE_PAIR) ? float(to.i2()) : point_coord(to, 0));
  int32_t y = win32::to_pixels(to.is(TYPE_PAIR) ? float(to.i3()) : point_coord(to, 1));
  RECT r{};
  GetWindowRect(w, &r);
  SendMessageW(w, WM_ENTERSIZEMOVE, 0, 0);
  if (moving) {
    OffsetRect(&r, x - r.left, y - r.top);
    SendMessageW(w, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
  } else {
    RECT c{0, 0, x, y};
    AdjustWindowRectEx(&c, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), GetMenu(w) != nullptr,
                       DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE)));
    r.right = r.left + (c.right - c.left), r.bottom = r.top + (c.bottom - c.top);
    SendMessageW(w, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&r));
  }
  if (IsWindow(w)) SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (IsWindow(w)) SendMessageW(w, WM_EXITSIZEMOVE, 0, 0);
  base[RESULT] = logic_cell(true);
  return Status::OK;
}

// gesture face kind at argument: the gesture as the window procedure gets
// it from WM_GESTURE's information (which only a touch screen gives).
may_gc Status gesture_routine(Cell* base) {
  using enum rtn::win32_gesture::Frame;
  HWND w = window_of_face(base[FACE]);
  base[RESULT] = logic_cell(false);
  static const struct {
    const char* name;
    DWORD id;
  } kKinds[] = {{"begin", GID_BEGIN}, {"end", GID_END},   {"zoom", GID_ZOOM},           {"pan", GID_PAN},
                {"rotate", GID_ROTATE}, {"two-tap", GID_TWOFINGERTAP}, {"press-tap", GID_PRESSANDTAP}};
  DWORD id = 0;
  for (const auto& k : kKinds)
    if (is_kind(base[KIND], k.name)) id = k.id;
  if (!w || !id) return Status::OK;
  POINT p = screen_point(w, base[AT]);
  GESTUREINFO info{};
  info.cbSize = sizeof info;
  info.hwndTarget = w;
  info.dwID = id;
  info.ptsLocation = {SHORT(p.x), SHORT(p.y)};
  info.ullArguments = ULONGLONG(uint32_t(base[ARGUMENT].i2()));
  win32::gesture(w, info);
  base[RESULT] = logic_cell(true);
  return Status::OK;
}

// The button that answers the next dialog, and the timer that presses it.
int g_dialog_answer = 0;
UINT_PTR g_dialog_timer = 0;

BOOL CALLBACK find_dialog(HWND w, LPARAM out) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (IsWindowVisible(w) && std::wstring_view(cls) == L"#32770") {
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
  }
  return TRUE;
}

// The dialog the timer found on its last tick: a dialog is answered on the
// tick after the one that first sees it, as a user's hand would, so that
// what it does once shown (the folder browser's tree filled, the starting
// folder selected) is done before the answer; on a busy machine the first
// tick can come between the two.
HWND g_dialog_seen = nullptr;

VOID CALLBACK press_dialog(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), find_dialog, reinterpret_cast<LPARAM>(&dialog));
  HWND seen = std::exchange(g_dialog_seen, dialog);
  if (!dialog || dialog != seen) return;  // not shown yet, or just shown: the timer comes again
  g_dialog_seen = nullptr;
  KillTimer(nullptr, g_dialog_timer);
  g_dialog_timer = 0;
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(g_dialog_answer, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, g_dialog_answer)));
}

// The text fill-dialog types into the next dialog's name box.
std::wstring g_dialog_text;
UINT_PTR g_fill_timer = 0;

// The name box of a file dialog (a combo box, or an edit in older ones) or
// the edit box of the folder browser, wherever it sits in the dialog.
HWND name_box(HWND dialog) {
  for (int id : {0x47C, 0x480, 0x3744}) {
    struct Find {
      int id;
      HWND found;
    } f{id, nullptr};
    EnumChildWindows(
        dialog,
        [](HWND c, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Find*>(p);
          if (GetDlgCtrlID(c) != f->id || !IsWindowVisible(c)) return TRUE;
          f->found = c;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&f));
    if (f.found) return f.found;
  }
  return nullptr;
}

VOID CALLBACK fill_dialog(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), find_dialog, reinterpret_cast<LPARAM>(&dialog));
  HWND box = dialog ? name_box(dialog) : nullptr;
  if (!box) return;  // not shown yet: the timer comes again
  KillTimer(nullptr, g_fill_timer);
  g_fill_timer = 0;
  SetWindowTextW(box, g_dialog_text.c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// fill-dialog text: the next dialog this thread shows gets the text in its
// name box, then its OK button pressed.
may_gc Status fill_dialog_routine(Cell* base) {
  using enum rtn::win32_fill_dialog::Frame;
  g_dialog_text = platform::win32::to_wide(to_utf8(base[TEXT].node(), base[TEXT].index()));
  if (!g_fill_timer) g_fill_timer = SetTimer(nullptr, 0, 50, fill_dialog);
  base[RESULT] = logic_cell(g_fill_timer != 0);
  return Status::OK;
}

// The keys menu-keys plays into the next context menu shown.
std::vector<WPARAM> g_menu_keys;
UINT_PTR g_menu_timer = 0;

BOOL CALLBACK find_menu(HWND w, LPARAM out) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (IsWindowVisible(w) && std::wstring_view(cls) == L"#32768") {
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
  }
  return TRUE;
}

void post_keys(HWND to, const std::vector<WPARAM>& keys) {
  for (WPARAM k : keys) {
    PostMessageW(to, WM_KEYDOWN, k, 1);
    PostMessageW(to, WM_KEYUP, k, LPARAM(0xC0000001));
  }
}

VOID CALLBACK play_menu_keys(HWND, UINT, UINT_PTR, DWORD) {
  HWND menu = nullptr;
  EnumWindows(find_menu, reinterpret_cast<LPARAM>(&menu));
  if (!menu) return;  // not shown yet: the timer comes again
  KillTimer(nullptr, g_menu_timer);
  g_menu_timer = 0;
  if (g_menu_keys.empty()) EndMenu();
  else post_keys(menu, g_menu_keys);
}

// menu-keys keys: the keys (down up left right enter escape) played into
// the next menu shown, a context menu or one opened from a menu bar (no
// keys: it is closed).
may_gc Status menu_keys_routine(Cell* base) {
  using enum rtn::win32_menu_keys::Frame;
  std::vector<WPARAM> keys;
  const Cell& spec = base[KEYS];
  for (uint32_t i = uint32_t(std::max(0, spec.index())); i < block::total(spec); i++) {
    const Cell& k = *block::rs_abs_at(spec, i);
    static const struct {
      const char* name;
      WPARAM vk;
    } kKeys[] = {{"down", VK_DOWN}, {"up", VK_UP}, {"left", VK_LEFT}, {"right", VK_RIGHT},
                 {"enter", VK_RETURN}, {"escape", VK_ESCAPE}};
    WPARAM vk = 0;
    for (const auto& kk : kKeys)
      if (win32::is_word(k, kk.name)) vk = kk.vk;
    if (!vk) fire(ErrId::INVALID_ARG, k);
    keys.push_back(vk);
  }
  g_menu_keys = std::move(keys);
  if (!g_menu_timer) g_menu_timer = SetTimer(nullptr, 0, 50, play_menu_keys);
  base[RESULT] = logic_cell(g_menu_timer != 0);
  return Status::OK;
}

// camera-source face size top bottom: frames of our own for a camera face,
// handed over as a device's are: the top half of colour top, the bottom of
// bottom; a size of 0x0 stops them.
may_gc Status camera_source_routine(Cell* base) {
  using enum rtn::win32_camera_source::Frame;
  HWND w = window_of_face(base[FACE]);
  base[RESULT] = logic_cell(false);
  if (!w || !win32::is_camera(w)) return Status::OK;
  auto argb = [](const Cell& t) {
    return 0xFF000000u | uint32_t(tuple_byte(t, 0)) << 16 | uint32_t(tuple_byte(t, 1)) << 8 | uint32_t(tuple_byte(t, 2));
  };
  int32_t sw = std::clamp(base[SIZE].i2(), 0, 4096), sh = std::clamp(base[SIZE].i3(), 0, 4096);
  win32::camera_test_source(w, sw, sh, argb(base[TOP]), argb(base[BOTTOM]));
  base[RESULT] = logic_cell(true);
  return Status::OK;
}

// grab-frame face: a camera's frame taken at once, as to-image takes it.
may_gc Status grab_frame_routine(Cell* base) {
  using enum rtn::win32_grab_frame::Frame;
  HWND w = window_of_face(base[FACE]);
  base[RESULT] = w ? win32::camera_grab_frame(w) : none_cell();
  return Status::OK;
}

// answer-dialog ok?: the next dialog this thread shows is answered by its
// OK button (true) or its Cancel button, as a user would press it.
may_gc Status answer_dialog_routine(Cell* base) {
  using enum rtn::win32_answer_dialog::Frame;
  g_dialog_answer = used(base[OK_Q]) ? IDOK : IDCANCEL;
  if (!g_dialog_timer) g_dialog_timer = SetTimer(nullptr, 0, 50, press_dialog);
  base[RESULT] = logic_cell(g_dialog_timer != 0);
  return Status::OK;
}

BOOL CALLBACK count_child(HWND, LPARAM n) {
  ++*reinterpret_cast<int32_t*>(n);
  return TRUE;
}
BOOL CALLBACK count_window(HWND w, LPARAM n) {
  ++*reinterpret_cast<int32_t*>(n);
  EnumChildWindows(w, count_child, n);
  return TRUE;
}

// What the process holds: the windows of this thread (children counted),
// the value pool's cells in use, the GDI objects, the GDI fonts that font
// objects hold.
// ime face step: the input-method messages Windows sends a window, played
// into the face's window (activate, start, end, deactivate; read plays
// nothing; left-key posts the key-down of the left arrow), then what the
// input method was told: the context held, whether a composition runs,
// the composition font the window's context holds and the one the backend
// last gave, the composition window's point in the window, and the
// system's caret when this window holds it (its point and size).
may_gc Status ime_routine(Cell* base) {
  using enum rtn::win32_ime::Frame;
  HWND w = window_of_face(base[FACE]);
  base[RESULT] = none_cell();
  if (!w) return Status::OK;
  const Cell& step = base[STEP];
  if (is_kind(step, "activate")) SendMessageW(w, WM_IME_SETCONTEXT, TRUE, ISC_SHOWUIALL);
  else if (is_kind(step, "deactivate")) SendMessageW(w, WM_IME_SETCONTEXT, FALSE, ISC_SHOWUIALL);
  else if (is_kind(step, "start")) SendMessageW(w, WM_IME_STARTCOMPOSITION, 0, 0);
  else if (is_kind(step, "end")) SendMessageW(w, WM_IME_ENDCOMPOSITION, 0, 0);
  else if (is_kind(step, "left-key")) PostMessageW(w, WM_KEYDOWN, VK_LEFT, 0x014B0001);
  else if (!is_kind(step, "read")) fire(ErrId::INVALID_ARG, step);
  RootedCell out(block::make_at(16));
  auto add = [&](const char* name, const Cell& v) { add_field(out->node(), name, v); };
  auto font_name = [](const LOGFONTW& lf) { return string::load(platform::win32::to_utf8(lf.lfFaceName, wcslen(lf.lfFaceName))); };
  win32::ImeState s = win32::ime_state();
  add("context?", logic_cell(s.context));
  add("composing?", logic_cell(s.composing));
  add("support?", logic_cell(win32::data_of(w) && win32::data_of(w)->ime));
  HIMC imc = ImmGetContext(w);
  LOGFONTW lf{};
  bool held = imc && ImmGetCompositionFontW(imc, &lf);
  add("font", held ? font_name(lf) : none_cell());
  add("height", held ? integer_cell(lf.lfHeight) : none_cell());
  add("given", s.font_set ? font_name(s.font) : none_cell());
  add("given-height", s.font_set ? integer_cell(s.font.lfHeight) : none_cell());
  COMPOSITIONFORM form{};
  bool placed = imc && ImmGetCompositionWindow(imc, &form) && (form.dwStyle & CFS_POINT);
  add("window", placed ? pair_cell(form.ptCurrentPos.x, form.ptCurrentPos.y) : none_cell());
  if (imc) ImmReleaseContext(w, imc);
  // The thread's caret when it is in this window: its place and size.
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  bool caret = GetGUIThreadInfo(GetCurrentThreadId(), &info) && info.hwndCaret == w;
  const RECT& cr = info.rcCaret;
  add("caret", caret ? pair_cell(cr.left, cr.top) : none_cell());
  add("caret-size", caret ? pair_cell(cr.right - cr.left, cr.bottom - cr.top) : none_cell());
  base[RESULT] = *out;
  return Status::OK;
}

// os-version version: the backend decides as on that version of Windows
// from now on (0.0: as on the one it runs on); the answer is the version
// it decides by.
may_gc Status os_version_routine(Cell* base) {
  using enum rtn::win32_os_version::Frame;
  const Cell& v = base[VERSION];
  win32::force_system_version(tuple_byte(v, 0), tuple_count(v) > 1 ? tuple_byte(v, 1) : 0);
  OsVersion now = win32::system_version();
  uint8_t parts[3] = {uint8_t(now.major), uint8_t(now.minor), 0};
  base[RESULT] = tuple_from_bytes(3, parts);
  return Status::OK;
}

may_gc Status stats_routine(Cell* base) {
  int32_t windows = 0;
  EnumThreadWindows(GetCurrentThreadId(), count_window, reinterpret_cast<LPARAM>(&windows));
  RootedCell out(block::make_at(6));
  auto add = [&](const char* name, int32_t v) { add_field(out->node(), name, integer_cell(v)); };
  add("windows", windows);
  add("pool", int32_t(g_value_pool.used()));
  add("gdi", int32_t(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)));
  int32_t fonts = 0;
  g_externals.for_each(win32::font_class(), [&](ExternalHandle) { fonts++; });
  add("fonts", fonts);
  base[0] = *out;
  return Status::OK;
}

}  // namespace

void register_win32_test_routines() {
  func::routine_register(rtn::win32_stats::NAME, stats_routine);
  func::routine_register(rtn::win32_ime::NAME, ime_routine);
  func::routine_register(rtn::win32_os_version::NAME, os_version_routine);
  func::routine_register(rtn::win32_dpi::NAME, dpi_routine);
  func::routine_register(rtn::win32_display_change::NAME, display_change_routine);
  func::routine_register(rtn::win32_size_move::NAME, size_move_routine);
  func::routine_register(rtn::win32_gesture::NAME, gesture_routine);
  func::routine_register(rtn::win32_drag::NAME, drag_routine);
  func::routine_register(rtn::win32_answer_dialog::NAME, answer_dialog_routine);
  func::routine_register(rtn::win32_fill_dialog::NAME, fill_dialog_routine);
  func::routine_register(rtn::win32_menu_keys::NAME, menu_keys_routine);
  func::routine_register(rtn::win32_right_click::NAME, right_click_routine);
  func::routine_register(rtn::win32_camera_source::NAME, camera_source_routine);
  func::routine_register(rtn::win32_grab_frame::NAME, grab_frame_routine);
  func::routine_register(rtn::win32_probe::NAME, probe_routine);
  func::routine_register(rtn::win32_click::NAME, click_routine);
  func::routine_register(rtn::win32_type::NAME, type_routine);
  func::routine_register(rtn::win32_raise::NAME, raise_routine);
  func::routine_register(rtn::win32_foreground::NAME, foreground_routine);
  func::routine_register(rtn::win32_capture::NAME, capture_routine);
}

}  // namespace vel::gui
