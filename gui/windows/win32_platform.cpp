// The Win32 platform: the system's version, the displays and their DPI, and
// dark-mode support, over the real calls. Native views, fonts, text
// measurement, drawing, the message loop and the requesters are not built
// on Win32 yet: their routines raise not-done ("reserved for future use (or
// not yet implemented)") instead of answering as if they had worked, except
// exit-event-loop, which posts its quit message as the loop will expect.
#include "gui/windows/win32_platform.h"

#include <windows.h>

#include "datatypes/callback.h"
#include "datatypes/pair.h"
#include "errors.h"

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

  void exit_loop() override { PostQuitMessage(0); }

  void set_dark_mode(const Cell&, uint64_t, bool, bool) override { not_built(); }
  void toggle_gpu() override { not_built(); }
  void text_size(const Cell&, const Cell&, float*, float*) override { not_built(); }
  uint64_t make_view(const Cell&, uint64_t) override { not_built(); }
  void update_view(const Cell&) override { not_built(); }
  void update_views(const Cell&) override { not_built(); }
  void update_facet(const Cell&, const Cell&, const Cell&, const Cell&, const Cell&, int32_t, int32_t) override {
    not_built();
  }
  void destroy_view(const Cell&, bool) override { not_built(); }
  void update_text(const Cell&) override { not_built(); }
  void update_font(const Cell&, int32_t) override { not_built(); }
  void update_para(const Cell&, int32_t) override { not_built(); }
  void update_scroller(const Cell&, int32_t) override { not_built(); }
  void refresh_window(uint64_t) override { not_built(); }
  void redraw(uint64_t) override { not_built(); }
  void show_window(uint64_t) override { not_built(); }
  void draw_image(const Cell&, const Cell&) override { not_built(); }
  void draw_face(const Cell&, uint64_t, const Cell&) override { not_built(); }
  bool do_events(bool) override { not_built(); }
  Cell request_font(const Cell&, const Cell&, bool) override { not_built(); }
  Cell request_file(const Cell&, const Cell&, const Cell&, bool, bool) override { not_built(); }
  Cell request_dir(const Cell&, const Cell&, const Cell&, bool, bool) override { not_built(); }
  Cell text_box_metrics(const Cell&, const Cell&, int32_t, bool) override { not_built(); }
};

}  // namespace

std::unique_ptr<Platform> make_win32_platform() { return std::make_unique<Win32>(); }

}  // namespace vel::gui
