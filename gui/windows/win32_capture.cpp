// to-image of a face on Win32 (win32_capture.h).
//
// A window is printed with PrintWindow and then every window inside it is
// printed again over it, bottom to top: PrintWindow leaves out what a
// window paints through Direct2D (its swap chain or layered frames are not
// in the window's device context), and where WM_PRINT does not pass on to
// the children (Wine) it leaves them out altogether. A window that paints
// itself is drawn into an image as its paint draws it and blended in; any
// other is sent WM_PRINT, its frame at its window rectangle and its client
// area at its client origin, clipped to its parents' client areas.
#include "gui/windows/win32_capture.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "datatypes/image.h"
#include "gui/platform.h"
#include "gui/windows/base_paint.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/win32_camera.h"
#include "gui/windows/win32_layered.h"
#include "gui/windows/win32_window.h"
#include "roots.h"

namespace vel::gui::win32 {

namespace {

// A top-down 32-bit DIB section selected into a memory DC; everything is
// let go of however the capture ends.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;
  int width = 0, height = 0;

  Canvas(int w, int h) : width(w), height(h) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    BITMAPINFO bi = dx::top_down_dib(w, h);
    void* p = nullptr;
    bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    ReleaseDC(nullptr, screen);
    bits = static_cast<uint8_t*>(p);
    if (dc && bitmap) old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    if (old) SelectObject(dc, old);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool ok() const { return dc && bitmap && bits; }

  // The pixels as an opaque image! (GDI leaves the fourth byte as it
  // finds it).
  may_gc Cell image() {
    GdiFlush();
    for (size_t i = 3, n = size_t(width) * height * 4; i < n; i += 4) bits[i] = 255;
    RootedCell out;
    img::make_from_pixels(out.get(), uint32_t(width), uint32_t(height), bits);
    return *out;
  }
};

may_gc Cell empty_image() {
  RootedCell out;
  img::make_at(out.get(), nullptr, 0, 0);
  return *out;
}

bool intersect(const RECT& a, const RECT& b, RECT* out) { return IntersectRect(out, &a, &b) != 0; }

// The window's client area in canvas coordinates (origin: the canvas's
// top-left corner on the screen).
RECT client_on_canvas(HWND w, POINT origin) {
  RECT r{};
  GetClientRect(w, &r);
  POINT at{0, 0};
  ClientToScreen(w, &at);
  OffsetRect(&r, at.x - origin.x, at.y - origin.y);
  return r;
}

// Straight-alpha pixels (B, G, R, opacity) of an image blended over the
// canvas at (x, y), inside clip.
void blend(Canvas& c, const std::vector<uint8_t>& src, int w, int h, int x, int y, const RECT& clip) {
  GdiFlush();
  int x0 = std::max<int>(x, clip.left), y0 = std::max<int>(y, clip.top);
  int x1 = std::min<int>(x + w, clip.right), y1 = std::min<int>(y + h, clip.bottom);
  for (int py = y0; py < y1; py++)
    for (int px = x0; px < x1; px++) {
      const uint8_t* s = &src[(size_t(py - y) * w + (px - x)) * 4];
      uint8_t* d = c.bits + (size_t(py) * c.width + px) * 4;
      uint32_t a = s[3];
      for (int k = 0; k < 3; k++) d[k] = uint8_t((s[k] * a + d[k] * (255 - a) + 127) / 255);
    }
}

// WM_PRINT of the given parts, copied onto the canvas at a point, clipped.
// Each part is printed at the origin of a canvas of its own: the system's
// controls clip their painting to their own rectangle taken as device
// coordinates, so a moved viewport would clip it all away.
void print_part(Canvas& c, HWND w, POINT at, SIZE size, const RECT& clip, LPARAM parts) {
  if (size.cx <= 0 || size.cy <= 0) return;
  Canvas part(size.cx, size.cy);
  if (!part.ok()) return;
  SendMessageW(w, WM_PRINT, reinterpret_cast<WPARAM>(part.dc), parts);
  int saved = SaveDC(c.dc);
  HRGN region = CreateRectRgnIndirect(&clip);
  SelectClipRgn(c.dc, region);
  DeleteObject(region);
  BitBlt(c.dc, at.x, at.y, size.cx, size.cy, part.dc, 0, 0, SRCCOPY);
  RestoreDC(c.dc, saved);
}

// The window's client area as it paints it, when it paints itself: true
// when it was drawn.
may_gc bool draw_own(Canvas& c, HWND w, POINT origin, const RECT& clip) {
  RootedCell face(face_of_window(w));
  if (!face->is(TYPE_OBJECT) || !paints_itself(w, *face)) return false;
  RECT client = client_on_canvas(w, origin), visible{};
  if (!intersect(client, clip, &visible)) return true;
  int cw = client.right - client.left, ch = client.bottom - client.top;
  RootedCell drawn(render_face(w, *face, uint32_t(cw), uint32_t(ch)));
  if (drawn->is(TYPE_IMAGE)) {
    if (img::node_of(*drawn)) blend(c, img::pixels(*drawn), cw, ch, client.left, client.top, visible);
    return true;
  }
  // No Direct2D: what its GDI and GDI+ paint draws.
  int saved = SaveDC(c.dc);
  HRGN region = CreateRectRgnIndirect(&visible);
  SelectClipRgn(c.dc, region);
  DeleteObject(region);
  SetViewportOrgEx(c.dc, client.left, client.top, nullptr);
  print_face(w, c.dc, *face);
  RestoreDC(c.dc, saved);
  return true;
}

// A child window and the windows inside it, over what is below them.
may_gc void print_tree(Canvas& c, HWND w, POINT origin, const RECT& clip) {
  RECT frame{};
  GetWindowRect(w, &frame);
  OffsetRect(&frame, -origin.x, -origin.y);
  RECT visible{};
  if (!intersect(frame, clip, &visible)) return;
  RECT client = client_on_canvas(w, origin);
  if (!draw_own(c, w, origin, visible)) {
    print_part(c, w, {frame.left, frame.top}, {frame.right - frame.left, frame.bottom - frame.top}, visible,
               PRF_NONCLIENT);
    RECT inside{};
    if (intersect(client, visible, &inside))
      print_part(c, w, {client.left, client.top}, {client.right - client.left, client.bottom - client.top}, inside,
                 PRF_ERASEBKGND | PRF_CLIENT);
  }
  RECT inside{};
  if (!intersect(client, visible, &inside)) return;
  // The children bottom to top: the last in z-order first.
  HWND top = GetWindow(w, GW_CHILD);
  for (HWND k = top ? GetWindow(top, GW_HWNDLAST) : nullptr; k; k = GetWindow(k, GW_HWNDPREV))
    if (IsWindowVisible(k)) print_tree(c, k, origin, inside);
}

may_gc Cell print_window(HWND w, bool full_content) {
  RECT frame{};
  GetWindowRect(w, &frame);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return empty_image();
  Canvas c(width, height);
  if (!c.ok()) return none_cell();
  constexpr UINT kRenderFullContent = 2;  // PW_RENDERFULLCONTENT
  PrintWindow(w, c.dc, full_content ? kRenderFullContent : 0);
  POINT origin{frame.left, frame.top};
  RECT all{0, 0, width, height};
  RECT client = client_on_canvas(w, origin), inside{};
  draw_own(c, w, origin, all);
  if (intersect(client, all, &inside)) {
    HWND top = GetWindow(w, GW_CHILD);
    for (HWND k = top ? GetWindow(top, GW_HWNDLAST) : nullptr; k; k = GetWindow(k, GW_HWNDPREV))
      if (IsWindowVisible(k)) print_tree(c, k, origin, inside);
  }
  // Layered base faces kept as top-level windows (before Windows 8) lie
  // over the whole window, each cut to its clip region.
  for (HWND p : layered_popups_in(w)) {
    if (!IsWindowVisible(p)) continue;
    RECT frame{}, cut{}, shown{};
    GetWindowRect(p, &frame);
    OffsetRect(&frame, -origin.x, -origin.y);
    if (GetWindowRgnBox(p, &cut) != ERROR) OffsetRect(&cut, frame.left, frame.top);
    else cut = frame;
    if (intersect(frame, cut, &shown) && intersect(shown, all, &shown)) draw_own(c, p, origin, shown);
  }
  return c.image();
}

// The screen from its origin, the face's size in pixels.
may_gc Cell capture_screen(const Cell& face) {
  uint32_t w = 0, h = 0;
  size_in_pixels(face, scale(), &w, &h);
  if (!w || !h) return empty_image();
  Canvas c{int(w), int(h)};
  if (!c.ok()) return none_cell();
  HDC screen = GetDC(nullptr);
  bool ok = BitBlt(c.dc, 0, 0, int(w), int(h), screen, 0, 0, SRCCOPY | CAPTUREBLT);
  ReleaseDC(nullptr, screen);
  return ok ? c.image() : none_cell();
}

}  // namespace

may_gc Cell capture(const Cell& face_in, HWND w, bool full_content) {
  RootedCell face(face_in);
  if (!w) return type_of(*face) == "screen" ? capture_screen(*face) : none_cell();
  if (!IsWindow(w)) return none_cell();
  if (is_camera(w)) return camera_grab_frame(w);
  if (type_of(*face) == "base") {
    RECT frame{};
    GetWindowRect(w, &frame);
    int width = std::max<LONG>(0, frame.right - frame.left), height = std::max<LONG>(0, frame.bottom - frame.top);
    RootedCell drawn(render_face(w, *face, uint32_t(width), uint32_t(height)));
    if (!drawn->is(TYPE_NONE)) return *drawn;
  }
  return print_window(w, full_content);
}

}  // namespace vel::gui::win32
