// Layered base faces before Windows 8 (win32_layered.h).
//
// A popup's place is computed from its parent's client origin and its
// face's offset each time, never moved by the parent's last step, so it
// cannot drift however the parent got where it is.
#include "gui/windows/win32_layered.h"

#include <algorithm>
#include <vector>

#include "gui/windows/win32_controls.h"
#include "gui/windows/win32_window.h"
#include "roots.h"

namespace vel::gui::win32 {

namespace {

OsVersion g_forced{};
std::vector<HWND> g_popups;  // the popups made; gone ones are dropped as they are met

OsVersion real_version() {
  static OsVersion v = [] {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    auto rtl = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
    if (!rtl || rtl(&info) != 0) return OsVersion{};
    return OsVersion{int32_t(info.dwMajorVersion), int32_t(info.dwMinorVersion), int32_t(info.dwBuildNumber),
                     int32_t(info.wProductType)};
  }();
  return v;
}

// Where a popup goes: its screen corner, whether it shows, and the part of
// it that its ancestors' client areas leave (in its own coordinates).
struct Place {
  POINT at{};
  bool show = false;
  RECT keep{};
  bool whole = true;
};

may_gc Place place_of(HWND w, WindowData* d) {
  Place p;
  HWND parent = d->layered_parent;
  RECT win{};
  GetWindowRect(w, &win);
  p.at = {win.left, win.top};
  if (!parent || !IsWindow(parent)) return p;
  RootedCell face(face_of_window(w));
  float x = 0, y = 0;
  units_of(get(*face, "offset"), &x, &y);
  p.at = {to_pixels(x), to_pixels(y)};
  ClientToScreen(parent, &p.at);
  LONG width = win.right - win.left, height = win.bottom - win.top;
  RECT seen{p.at.x, p.at.y, p.at.x + width, p.at.y + height};
  // Clipped as a child would be: by its parent's client area and by each
  // ancestor's up to the top-level window.
  for (HWND a = parent; a;) {
    RECT c{};
    GetClientRect(a, &c);
    MapWindowPoints(a, nullptr, reinterpret_cast<POINT*>(&c), 2);
    if (!IntersectRect(&seen, &seen, &c)) {
      seen = {0, 0, 0, 0};
      break;
    }
    a = (GetWindowLongPtrW(a, GWL_STYLE) & WS_CHILD) ? GetParent(a) : nullptr;
  }
  if (IsRectEmpty(&seen)) p.keep = {0, 0, 0, 0};
  else p.keep = {seen.left - p.at.x, seen.top - p.at.y, seen.right - p.at.x, seen.bottom - p.at.y};
  p.whole = p.keep.left == 0 && p.keep.top == 0 && p.keep.right == width && p.keep.bottom == height;
  p.show = truthy(get(*face, "visible?")) && IsWindowVisible(parent) && !IsIconic(GetAncestor(parent, GA_ROOT));
  return p;
}

// The clip region: set when part of the window is cut, removed when none
// is any more.
void clip(HWND w, WindowData* d, const Place& p) {
  if (!p.whole) {
    if (HRGN r = CreateRectRgn(p.keep.left, p.keep.top, p.keep.right, p.keep.bottom)) {
      if (!SetWindowRgn(w, r, TRUE)) DeleteObject(r);  // a region set is the system's
      d->clipped = true;
    }
  } else if (d->clipped) {
    SetWindowRgn(w, nullptr, TRUE);
    d->clipped = false;
  }
}

constexpr UINT kMoveOnly = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;

}  // namespace

OsVersion system_version() { return g_forced.major ? g_forced : real_version(); }

void force_system_version(int32_t major, int32_t minor) {
  g_forced = major > 0 ? OsVersion{major, minor, real_version().build, real_version().product} : OsVersion{};
}

bool windows8_or_later() {
  OsVersion v = system_version();
  return v.major > 6 || (v.major == 6 && v.minor >= 2);
}

bool is_layered_popup(HWND w) {
  WindowData* d = data_of(w);
  return d && d->layered_popup;
}

may_gc void make_layered_popup(HWND w) {
  WindowData* d = data_of(w);
  HWND parent = GetParent(w);
  if (!d || d->layered_popup || !parent || !(GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD)) return;
  // Clear of its parent first, then a popup, as a top-level window must be.
  SetParent(w, nullptr);
  SetWindowLongPtrW(w, GWL_STYLE, (GetWindowLongPtrW(w, GWL_STYLE) & ~LONG_PTR(WS_CHILD)) | WS_POPUP);
  SetWindowLongPtrW(w, GWL_EXSTYLE, GetWindowLongPtrW(w, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_TOOLWINDOW);
  // Owned by the top-level window: above it, and minimized with it.
  SetWindowLongPtrW(w, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(GetAncestor(parent, GA_ROOT)));
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_FRAMECHANGED | kMoveOnly);
  d->layered_popup = true;
  if (std::find(g_popups.begin(), g_popups.end(), w) == g_popups.end()) g_popups.push_back(w);
  set_layered_parent(w, parent);
}

may_gc void set_layered_parent(HWND w, HWND parent) {
  WindowData* d = data_of(w);
  if (!d || !d->layered_popup) return;
  d->layered_parent = parent;
  if (parent) SetWindowLongPtrW(w, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(GetAncestor(parent, GA_ROOT)));
  follow_parent(w);
}

may_gc void follow_parent(HWND w) {
  WindowData* d = data_of(w);
  if (!d || !d->layered_popup) return;
  Place p = place_of(w, d);
  clip(w, d, p);
  SetWindowPos(w, nullptr, p.at.x, p.at.y, 0, 0, kMoveOnly | (p.show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

std::vector<HWND> layered_popups_in(HWND w) {
  std::vector<HWND> in;
  if (g_popups.empty()) return in;
  std::erase_if(g_popups, [](HWND p) { return !IsWindow(p) || !is_layered_popup(p); });
  for (HWND p : g_popups) {
    HWND parent = data_of(p)->layered_parent;
    if (parent && (parent == w || IsChild(w, parent))) in.push_back(p);
  }
  return in;
}

may_gc void parent_moved(HWND w) {
  std::vector<HWND> follow = layered_popups_in(w);
  if (follow.empty()) return;
  // The whole subtree moves in one batch, so its popups land together.
  HDWP batch = BeginDeferWindowPos(int(follow.size()));
  for (HWND p : follow) {
    if (!batch) break;
    WindowData* d = data_of(p);
    Place at = place_of(p, d);
    clip(p, d, at);
    batch = DeferWindowPos(batch, p, nullptr, at.at.x, at.at.y, 0, 0,
                           kMoveOnly | (at.show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  }
  if (batch) {
    EndDeferWindowPos(batch);
    return;
  }
  // No batch (or a failed one, which the system drops whole): one by one.
  for (HWND p : follow) follow_parent(p);
}

}  // namespace vel::gui::win32
