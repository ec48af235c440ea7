// The Win32 platform: the system's version, the displays and their DPI,
// dark-mode support, the message loop and send-event (win32_events.cpp),
// native views of faces (win32_controls.cpp), fonts and the font dialog
// (win32_fonts.cpp), lists, tab panels, calendars and menus
// (win32_widgets.cpp), the file requesters (win32_dialogs.cpp), the text
// layer (dx_text.cpp), faces captured into images (win32_capture.cpp). Cameras are not built on Win32 yet: making one
// raises not-done ("reserved for future use (or not yet implemented)")
// instead of answering as if it had worked.
#include "gui/windows/win32_platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "datatypes/block.h"
#include "datatypes/callback.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "errors.h"
#include "gui/event_routines.h"
#include "gui/windows/base_paint.h"
#include "gui/windows/win32_capture.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/dx_text.h"
#include "gui/windows/win32_controls.h"
#include "gui/windows/win32_dialogs.h"
#include "gui/windows/win32_widgets.h"
#include "gui/windows/win32_fonts.h"
#include "gui/windows/win32_layered.h"
#include "gui/windows/win32_window.h"
#include "platform/line_input.h"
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

class Win32 final : public Platform {
 public:
  const char* name() const override { return "win32"; }

  // The true version whatever the manifest says (or the one a test forced).
  OsVersion os_version() override { return win32::system_version(); }

  SystemFont system_font() override {
    return {platform::win32::to_utf8(win32::default_font_name()), win32::default_font_points()};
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
    win32::ViewSpec v = win32::view_spec(*face);
    if (!win32::register_classes()) return 0;
    // A first window will be drawn soon: the drawing devices are made
    // meanwhile.
    if (v.top) {
      trace_start("window: made");
      dx::start_in_background(dx::gpu_setting());
    }
    const Cell* size = field(*face, "size");
    bool pair_geometry = size && size->is(TYPE_PAIR);
    std::wstring title;
    if (const Cell* text = field(*face, "text"); v.title && text && text->is(TYPE_STRING))
      title = platform::win32::to_wide(to_utf8(text->node(), text->index()));
    // A window is made with its menu bar, so that no resize reaches its
    // face before the face knows its window.
    HMENU bar = v.menu_bar ? win32::make_menu_bar(*face) : nullptr;
    HWND hwnd = CreateWindowExW(v.ex_style, v.cls, title.c_str(), v.style, v.x, v.y, v.w, v.h,
                                v.top ? (v.modal ? GetActiveWindow() : nullptr) : hwnd_of(parent), bar,
                                GetModuleHandleW(nullptr),
                                // System controls may read the creation data as their own.
                                v.own_class ? face.get() : nullptr);
    // A failed creation stops here: no data, no timer for a null window.
    if (!hwnd) {
      if (bar) DestroyMenu(bar);
      std::fputs("*** View Error: CreateWindowEx failed!\n", stdout);
      return 0;
    }
    // A system control's window is given its face once made.
    win32::set_face_of_window(hwnd, *face);
    // Windows leaves rotation out of a window's gestures unless asked: a
    // window hears every gesture the events name.
    if (v.top) {
      GESTURECONFIG all{0, GC_ALLGESTURES, 0};
      SetGestureConfig(hwnd, 0, 1, &all, sizeof all);
    }
    if (WindowData* d = win32::data_of(hwnd)) {
      d->pair_geometry = pair_geometry;
      if (const Cell* flags = field(*face, "flags")) {
        RootedCell f(*flags);
        d->face_flags = face_flags(*f);
      }
    }
    try {
      win32::set_up_view(hwnd, *face);
      win32::panel_made(hwnd, *face);
      if (const Cell* rate = field(*face, "rate"); rate && !rate->is(TYPE_NONE)) {
        RootedCell r(*rate);
        win32::set_rate(hwnd, *r);
      }
    } catch (...) {
      forget_window(hwnd);
      DestroyWindow(hwnd);
      throw;
    }
    if (type_of(*face) == "base") win32::refresh(hwnd, *face);
    return uint64_t(reinterpret_cast<uintptr_t>(hwnd));
  }

  // The changed facets (state slot 2), applied in their order and then
  // cleared; an error on the way puts the bits back.
  may_gc void update_view(const Cell& face) override { apply(face, ~0u); }

  // Positions, sizes and visibility wait until every other change of the
  // batch is applied, then the windows of one parent move together.
  may_gc void update_views(const Cell& faces) override {
    constexpr uint32_t kGeometry = 1u << 1 | 1u << 2 | 1u << 9;
    RootedCell blk(faces);
    RootedCellStack moved;
    for (int32_t i = std::max(0, blk->index()); i < int32_t(block::total(*blk)); i++) {
      RootedCell f(*block::rs_abs_at(*blk, uint32_t(i)));
      uint32_t bits = pending_bits(*f);
      apply(*f, ~kGeometry);
      if (bits & kGeometry) moved.push(*f);
    }
    win32::move_together(moved);
    for (uint32_t i = 0; i < moved.size(); i++) {
      RootedCell f(moved[i]);
      apply(*f, kGeometry);
    }
  }
  may_gc void update_facet(const Cell& owner, const Cell& word, const Cell& value, const Cell& action,
                           const Cell& new_value, int32_t index, int32_t part) override {
    RootedCell o(owner), w(word), v(value), a(action), n(new_value);
    std::string_view name = w->is(TYPE_WORD) ? symbol::text(w->w2) : std::string_view();
    if (name == "pane") {
      win32::pane_changed(*o, *a, *v, part);
    } else if (name == "data") {
      HWND h = hwnd_of(window_of(*o));
      std::string_view t = type_of(*o);
      if (h && (t == "drop-down" || t == "drop-list" || t == "text-list" || t == "tab-panel"))
        win32::list_data_changed(h, *o, *v, *a, index, part);
    } else if (name != "font" && name != "para") {
      update_view(*o);
    }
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
      ShowWindow(w, SW_HIDE);
      win32::free_view(w, *f);
      forget_window(w);
      if (Cell* state = field_for_store(*f, "state")) *state = none_cell();
    }
    if (top && IsWindow(top)) DestroyWindow(top);
    if (empty) win32::hand_level_to_pending_exit();
  }

  // A window shown before and still visible is only brought up to date;
  // else it is shown, brought to the front, and its selected child takes
  // the focus.
  void show_window(uint64_t w) override {
    HWND h = hwnd_of(w);
    WindowData* d = win32::data_of(h);
    if (d && d->shown_once && IsWindowVisible(h)) {
      UpdateWindow(h);
      return;
    }
    if (d) d->shown_once = true;
    ReleaseCapture();
    // Shown, the window has a frame the display is given.
    dx::keep_clear_of_worker();
    trace_start("window: shown");
    ShowWindow(h, SW_SHOWNORMAL);
    // A layered window shows nothing until its first frame is pushed.
    if (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED)
      callback_boundary(0, [&] {
        RootedCell face(win32::face_of_window(h));
        if (face->is(TYPE_OBJECT)) win32::refresh(h, *face);
        return 0;
      });
    UpdateWindow(h);
    SetForegroundWindow(h);
    callback_boundary(0, [&] {
      win32::focus_selected(h);
      return 0;
    });
  }
  may_gc void refresh_window(uint64_t w) override { refresh(w); }
  may_gc void redraw(uint64_t w) override { refresh(w); }

  // The devices are made again for the new GPU? setting once they exist;
  // before that the first paint makes them.
  may_gc void toggle_gpu() override {
    dx::take_background();
    if (!dx::devices().started) return;
    dx::release_all_records();
    dx::create_device(dx::gpu_setting());
  }

  may_gc bool do_events(bool no_wait) override { return win32::do_events(no_wait); }
  void exit_loop() override { win32::exit_loop(); }
  may_gc bool send_event(const Cell& e, bool queued) override { return win32::send_event(e, queued); }

 private:
  may_gc static void refresh(uint64_t w) {
    RootedCell face(win32::face_of_window(hwnd_of(w)));
    win32::refresh(hwnd_of(w), *face);
  }

  // The change bits of a shown face (state slot 2), or 0.
  static uint32_t pending_bits(const Cell& face) {
    if (!window_of(face)) return 0;
    const Cell* state = field(face, "state");
    if (!state || !state->is(TYPE_BLOCK) || block::rs_length(*state) < 2) return 0;
    Cell* cell = block::rs_abs_at(*state, uint32_t(state->index()) + 1);
    return cell->is(TYPE_INTEGER) ? uint32_t(cell->i2()) : 0;
  }

  // Applies the changed facets whose bits are in mask and clears those
  // bits; an error puts them back and goes on.
  static may_gc void apply(const Cell& face_in, uint32_t mask) {
    RootedCell face(face_in);
    HWND w = hwnd_of(window_of(*face));
    uint32_t bits = pending_bits(*face) & mask;
    if (!w || !bits) return;
    auto set_bits = [&](uint32_t b) {
      if (const Cell* st = field(*face, "state"); st && st->is(TYPE_BLOCK) && block::rs_length(*st) >= 2)
        *block::rs_abs_at(*st, uint32_t(st->index()) + 1) = integer_cell(int32_t(b));
    };
    set_bits(pending_bits(*face) & ~bits);
    try {
      win32::apply_facets(w, *face, bits);
    } catch (...) {
      set_bits(pending_bits(*face) | bits);
      throw;
    }
    // A painted face shows its new facets (a layered one is pushed again,
    // unless only what leaves its pixels as they are changed: where it is,
    // whether it is enabled or selected, its timer and its menu; moved, a
    // layered window keeps the frame it was given). Facets by number:
    // offset 1, menu 6, enabled? 8, selected 10, rate 16.
    constexpr uint32_t same_look = 1u << 1 | 1u << 6 | 1u << 8 | 1u << 10 | 1u << 16;
    if (!(bits & ~same_look) && (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED)) return;
    win32::refresh(w, *face);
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

 public:

  // A top-level window's frame takes the dark or light colours (the
  // immersive dark mode attribute), then the window its theme. Either
  // library may be missing: the window keeps what it had.
  void set_dark_mode(const Cell&, uint64_t window, bool dark, bool top_level) override {
    HWND w = hwnd_of(window);
    if (!w || !IsWindow(w)) return;
    using DwmSetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    using SetThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    static DwmSetAttributeFn set_attribute = [] {
      HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
      return dwm ? reinterpret_cast<DwmSetAttributeFn>(GetProcAddress(dwm, "DwmSetWindowAttribute")) : nullptr;
    }();
    static SetThemeFn set_theme = [] {
      HMODULE ux = LoadLibraryW(L"uxtheme.dll");
      return ux ? reinterpret_cast<SetThemeFn>(GetProcAddress(ux, "SetWindowTheme")) : nullptr;
    }();
    constexpr DWORD kImmersiveDarkMode = 20;
    if (top_level && set_attribute) {
      BOOL on = dark;
      set_attribute(w, kImmersiveDarkMode, &on, sizeof on);
    }
    if (set_theme) set_theme(w, dark ? L"DarkMode_Explorer" : L"Explorer", nullptr);
    if (WindowData* d = win32::data_of(w)) d->dark = dark;
  }
  // Base faces and windows measure through the text layer; native
  // controls in their GDI font.
  may_gc void text_size(const Cell& face, const Cell& text, float* w, float* h) override {
    std::string_view t = type_of(face);
    if (t == "base" || t == "rich-text" || t == "window" || t == "panel") dx::text_size(face, text, w, h);
    else win32::measure_text(face, text, w, h);
  }
  may_gc void update_text(const Cell& face) override {
    RootedCell f(face);
    if (HWND w = hwnd_of(window_of(*f))) win32::get_text_alt(*f, w, -1);
  }
  may_gc void update_font(const Cell& font, int32_t n) override { win32::font_changed(font, n); }
  // The styles the paragraph gives take effect at the next update (the
  // para facet's change bit is set).
  may_gc void update_para(const Cell& face, int32_t) override {
    const Cell* state = field(face, "state");
    if (!state || !state->is(TYPE_BLOCK) || block::rs_length(*state) < 2) return;
    Cell* bits = block::rs_abs_at(*state, uint32_t(state->index()) + 1);
    if (bits->is(TYPE_INTEGER)) *bits = integer_cell(bits->i2() | 0x40000);
  }
  may_gc void update_scroller(const Cell& scroller, int32_t n) override { win32::scroller_changed(scroller, n); }
  may_gc void draw_image(const Cell& image, const Cell& cmds) override { win32::draw_image(image, cmds); }
  may_gc void draw_face(const Cell&, uint64_t window, const Cell& cmds) override {
    win32::draw_face(hwnd_of(window), cmds);
  }
  // Windows 8 and later print a window with its Direct2D content.
  may_gc Cell capture(const Cell& face, uint64_t window) override {
    return win32::capture(face, hwnd_of(window), win32::windows8_or_later());
  }
  may_gc Cell request_font(const Cell& font, const Cell& selected, bool mono) override {
    return win32::request_font(font, selected, mono);
  }
  may_gc Cell request_file(const Cell& title, const Cell& name, const Cell& filter, bool save, bool multi) override {
    return win32::request_file(title, name, filter, save, multi);
  }
  may_gc Cell request_dir(const Cell& title, const Cell& dir, const Cell&, bool keep, bool) override {
    return win32::request_dir(title, dir, keep);
  }
  may_gc Cell text_box_metrics(const Cell& box, const Cell& arg, int32_t type, bool) override {
    return dx::text_box_metrics(box, arg, type);
  }
};

}  // namespace

std::unique_ptr<Platform> make_win32_platform() { return std::make_unique<Win32>(); }

void trace_start(const char* step) {
  static FILE* log = [] {
    const wchar_t* path = _wgetenv(L"VEL_START_TRACE");
    return path && *path ? _wfopen(path, L"a") : nullptr;
  }();
  if (!log) return;
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](FILETIME t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
  std::fprintf(log, "%8.1f ms  thread %lu  %s\n", double(ticks(now) - ticks(created)) / 1e4, GetCurrentThreadId(),
               step);
  std::fflush(log);
}

// The arguments are read as the console's start-up reads them: options
// start with "--", and the first other argument (or any after "--") is
// the script.
void start_console_devices(int argc, wchar_t** argv) {
  const wchar_t* gui = _wgetenv(L"VEL_GUI");
  if ((gui && wcscmp(gui, L"headless") == 0) || platform::input_is_stream()) return;
  bool script = false, catch_errors = false;
  const wchar_t* prev = nullptr;
  for (int i = 1; i < argc && !script; i++) {
    const wchar_t* a = argv[i];
    if (wcsncmp(a, L"--", 2) == 0 && !(prev && wcscmp(prev, L"--") == 0)) {
      catch_errors = catch_errors || wcscmp(a, L"--catch") == 0;
      prev = a;
    } else {
      script = true;
    }
  }
  if (!script || catch_errors) dx::start_ahead();
}

}  // namespace vel::gui
