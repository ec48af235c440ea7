// The Win32 platform: the system's version, the displays and their DPI,
// dark-mode support, the message loop and send-event (win32_events.cpp),
// and native windows for window, panel and base faces (geometry, rate and
// destruction; their other facets are not applied yet). Controls, fonts,
// text measurement, drawing and the requesters are not built on Win32 yet:
// their routines raise not-done ("reserved for future use (or not yet
// implemented)") instead of answering as if they had worked.
#include "gui/windows/win32_platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "datatypes/block.h"
#include "datatypes/callback.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "errors.h"
#include "gui/event_routines.h"
#include "gui/windows/base_paint.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/dx_text.h"
#include "gui/windows/win32_window.h"
#include "platform/win32/wide.h"
#include "unicode.h"
#include "roots.h"
#include "valpool.h"

namespace vel::gui {

namespace {

[[noreturn]] void not_built() { fire(ErrId::NOT_DONE); }

// MDT_EFFECTIVE_DPI of GetDpiForMonitor (shcore.dll, Windows 8.1 and later).
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

UINT monitor_dpi(HMONITOR m) {
  static GetDpiForMonitorFn get_dpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(GetProcAddress(shcore, "GetDpiForMonitor")) : nullptr;
  }();
  UINT x = 0, y = 0;
  if (get_dpi && SUCCEEDED(get_dpi(m, 0, &x, &y)) && x > 0) return x;
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? UINT(dpi) : 96;
}

HMONITOR monitor_under_pointer() {
  POINT p{0, 0};
  GetCursorPos(&p);
  return MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST);
}

BOOL CALLBACK add_screen(HMONITOR m, HDC, LPRECT, LPARAM data) {
  return callback_boundary<BOOL>(FALSE, [&] {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(m, &info)) return TRUE;
    const RECT& r = info.rcMonitor;
    Screen s;
    s.x = r.left;
    s.y = r.top;
    s.width = r.right - r.left;
    s.height = r.bottom - r.top;
    s.scale = monitor_dpi(m) / 96.0;
    s.handle = uint64_t(reinterpret_cast<uintptr_t>(m));
    reinterpret_cast<std::vector<Screen>*>(data)->push_back(s);
    return TRUE;
  });
}

using win32::WindowData;

HWND hwnd_of(uint64_t h) { return reinterpret_cast<HWND>(uintptr_t(h)); }

// A geometry facet in units; false when it is neither a pair! nor a point2D!.
bool units_of(const Cell* c, float* x, float* y) {
  if (c && c->is(TYPE_PAIR)) {
    *x = float(c->i2()), *y = float(c->i3());
    return true;
  }
  if (c && c->is(TYPE_POINT2D)) {
    *x = point_coord(*c, 0), *y = point_coord(*c, 1);
    return true;
  }
  return false;
}

// The types a native view is made for so far.
bool window_type(std::string_view t) { return t == "window" || t == "panel" || t == "base"; }

class Win32 final : public Platform {
 public:
  const char* name() const override { return "win32"; }

  // RtlGetVersion answers the true version whatever the manifest says.
  OsVersion os_version() override {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    auto rtl = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
    if (!rtl || rtl(&v) != 0) return {};
    return {int32_t(v.dwMajorVersion), int32_t(v.dwMinorVersion), int32_t(v.dwBuildNumber), int32_t(v.wProductType)};
  }

  std::vector<Screen> screens() override {
    std::vector<Screen> out;
    EnumDisplayMonitors(nullptr, nullptr, add_screen, reinterpret_cast<LPARAM>(&out));
    // The primary display first, as the engine's screens block has it.
    for (size_t i = 1; i < out.size(); i++)
      if (out[i].x == 0 && out[i].y == 0) std::swap(out[0], out[i]);
    return out;
  }

  uint64_t current_screen() override { return uint64_t(reinterpret_cast<uintptr_t>(monitor_under_pointer())); }

  // The primary display's pixels in units at the DPI of the display under
  // the pointer.
  Cell screen_size() override {
    HDC dc = GetDC(nullptr);
    int w = dc ? GetDeviceCaps(dc, HORZRES) : 0, h = dc ? GetDeviceCaps(dc, VERTRES) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    int dpi = int(monitor_dpi(monitor_under_pointer()));
    return pair_cell(w * 96 / dpi, h * 96 / dpi);
  }

  bool supports_dark_mode() override {
    if (os_version().major < 10) return false;
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON))
      return false;
    return true;
  }

  may_gc uint64_t make_view(const Cell& face_in, uint64_t parent) override {
    RootedCell face(face_in);
    std::string_view type = type_of(*face);
    const wchar_t* cls = win32::class_of_type(type);
    if (!cls) {
      const Cell* t = field(*face, "type");
      fire(ErrId::FACE_TYPE, t ? *t : none_cell());
    }
    if (!window_type(type)) not_built();
    if (!win32::register_classes()) return 0;
    float x = 0, y = 0, w = 0, h = 0;
    units_of(field(*face, "offset"), &x, &y);
    const Cell* size = field(*face, "size");
    units_of(size, &w, &h);
    bool pair_geometry = size && size->is(TYPE_PAIR);
    bool top = type == "window";
    DWORD style = top ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN : WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    // A window's size is its client area; its offset its outer corner.
    RECT r{0, 0, win32::to_pixels(w), win32::to_pixels(h)};
    if (top) AdjustWindowRectEx(&r, style, FALSE, 0);
    int px = win32::to_pixels(x), py = win32::to_pixels(y);
    std::wstring title;
    if (const Cell* text = field(*face, "text"); text && text->is(TYPE_STRING))
      title = platform::win32::to_wide(to_utf8(text->node(), text->index()));
    HWND hwnd = CreateWindowExW(0, cls, title.c_str(), style, px, py, r.right - r.left, r.bottom - r.top,
                                top ? nullptr : hwnd_of(parent), nullptr, GetModuleHandleW(nullptr), face.get());
    // A failed creation stops here: no data, no timer for a null window.
    if (!hwnd) {
      std::fprintf(stdout, "*** Error: CreateWindowEx failed (%lu)\n", GetLastError());
      return 0;
    }
    if (WindowData* d = win32::data_of(hwnd)) {
      d->pair_geometry = pair_geometry;
      if (const Cell* flags = field(*face, "flags")) {
        RootedCell f(*flags);
        d->face_flags = face_flags(*f);
      }
    }
    if (const Cell* rate = field(*face, "rate"); rate && !rate->is(TYPE_NONE)) {
      RootedCell r(*rate);
      try {
        win32::set_rate(hwnd, *r);
      } catch (...) {
        forget_window(hwnd);
        throw;
      }
    }
    if (type == "base") win32::refresh(hwnd, *face);
    return uint64_t(reinterpret_cast<uintptr_t>(hwnd));
  }

  // Geometry and rate: the other facets come with the native controls.
  may_gc void update_view(const Cell& face_in) override {
    RootedCell face(face_in);
    HWND w = hwnd_of(window_of(*face));
    if (!w) return;
    float x = 0, y = 0, sw = 0, sh = 0;
    bool top = type_of(*face) == "window";
    if (units_of(field(*face, "offset"), &x, &y) && units_of(field(*face, "size"), &sw, &sh)) {
      RECT r{0, 0, win32::to_pixels(sw), win32::to_pixels(sh)};
      if (top) AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), FALSE, 0);
      SetWindowPos(w, nullptr, win32::to_pixels(x), win32::to_pixels(y), r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (const Cell* rate = field(*face, "rate")) {
      RootedCell r(*rate);
      win32::set_rate(w, *r);
    }
    clear_change_bits(*face);
    win32::refresh(w, *face);
  }
  may_gc void update_views(const Cell& faces) override {
    RootedCell blk(faces);
    for (int32_t i = std::max(0, blk->index()); i < int32_t(block::total(*blk)); i++) {
      RootedCell f(*block::rs_abs_at(*blk, uint32_t(i)));
      update_view(*f);
    }
  }
  may_gc void update_facet(const Cell& owner, const Cell&, const Cell&, const Cell&, const Cell&, int32_t,
                           int32_t) override {
    update_view(owner);
  }

  // The face tree's windows go with the top one; every face of it lets go
  // of its window (state none) and its pool slot.
  may_gc void destroy_view(const Cell& face, bool empty) override {
    HWND top = hwnd_of(window_of(face));
    RootedCellStack work;
    work.push(face);
    while (work.size() > 0) {
      RootedCell f(work.back());
      work.truncate(work.size() - 1);
      HWND w = hwnd_of(window_of(*f));
      if (!w) continue;
      if (const Cell* pane = field(*f, "pane"); pane && pane->is(TYPE_BLOCK)) {
        RootedCell p(*pane);
        for (int32_t i = int32_t(block::total(*p)) - 1; i >= std::max(0, p->index()); i--) {
          const Cell& child = *block::rs_abs_at(*p, uint32_t(i));
          if (child.is(TYPE_OBJECT)) work.push(child);
        }
      }
      forget_window(w);
      if (Cell* state = field(*f, "state")) *state = none_cell();
    }
    if (top && IsWindow(top)) DestroyWindow(top);
    if (empty) win32::hand_level_to_pending_exit();
  }

  void show_window(uint64_t w) override {
    HWND h = hwnd_of(w);
    ShowWindow(h, SW_SHOWNORMAL);
    UpdateWindow(h);
  }
  may_gc void refresh_window(uint64_t w) override { refresh(w); }
  may_gc void redraw(uint64_t w) override { refresh(w); }

  // The devices are made again for the new GPU? setting once they exist;
  // before that the first paint makes them.
  may_gc void toggle_gpu() override {
    if (!dx::devices().started) return;
    Cell gpu = win32::value_at("system/view/GPU?");
    dx::release_all_records();
    dx::create_device(!(gpu.is(TYPE_LOGIC) && gpu.w1 == 0) && !gpu.is(TYPE_NONE));
  }

  may_gc bool do_events(bool no_wait) override { return win32::do_events(no_wait); }
  void exit_loop() override { win32::exit_loop(); }
  may_gc bool send_event(const Cell& e, bool queued) override { return win32::send_event(e, queued); }

 private:
  may_gc static void refresh(uint64_t w) {
    RootedCell face(win32::face_of_window(hwnd_of(w)));
    win32::refresh(hwnd_of(w), *face);
  }

  // The engine lets go of a window: no close event, its timer stopped,
  // its face's slot freed.
  static void forget_window(HWND w) {
    KillTimer(w, 1);
    if (WindowData* d = win32::data_of(w)) {
      d->engine_destroying = true;
      if (d->face_slot && g_value_pool.in_use(d->face_slot)) g_value_pool.free(d->face_slot);
      d->face_slot = 0;
    }
  }

  // The change bits (state slot 2) once applied.
  static void clear_change_bits(const Cell& face) {
    Cell* state = field(face, "state");
    if (!state || !state->is(TYPE_BLOCK) || block::rs_length(*state) < 2) return;
    Cell* bits = block::rs_abs_at(*state, uint32_t(state->index()) + 1);
    if (bits->is(TYPE_INTEGER)) *bits = integer_cell(0);
  }

 public:

  void set_dark_mode(const Cell&, uint64_t, bool, bool) override { not_built(); }
  may_gc void text_size(const Cell& face, const Cell& text, float* w, float* h) override {
    dx::text_size(face, text, w, h);
  }
  void update_text(const Cell&) override { not_built(); }
  void update_font(const Cell&, int32_t) override { not_built(); }
  void update_para(const Cell&, int32_t) override { not_built(); }
  void update_scroller(const Cell&, int32_t) override { not_built(); }
  may_gc void draw_image(const Cell& image, const Cell& cmds) override { win32::draw_image(image, cmds); }
  may_gc void draw_face(const Cell&, uint64_t window, const Cell& cmds) override {
    win32::draw_face(hwnd_of(window), cmds);
  }
  Cell request_font(const Cell&, const Cell&, bool) override { not_built(); }
  Cell request_file(const Cell&, const Cell&, const Cell&, bool, bool) override { not_built(); }
  Cell request_dir(const Cell&, const Cell&, const Cell&, bool, bool) override { not_built(); }
  may_gc Cell text_box_metrics(const Cell& box, const Cell& arg, int32_t type, bool) override {
    return dx::text_box_metrics(box, arg, type);
  }
};

}  // namespace

std::unique_ptr<Platform> make_win32_platform() { return std::make_unique<Win32>(); }

}  // namespace vel::gui
