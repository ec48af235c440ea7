// Base faces painting themselves on screen, through Direct2D and, without
// Direct3D, through GDI+: the pixels a capture of the window shows.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "datatypes/handle.h"
#include "gui/windows/dx_device.h"
#include "test_util.h"

namespace vel::gui::dx {
namespace {
using namespace vel::test;

void pump() {
  MSG m;
  for (int i = 0; i < 20; i++) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  }
}

// R low byte, as colours are packed.
// A pixel of the window's client area, copied out of its DC.
uint32_t pixel(HWND w, int x, int y) {
  HDC src = GetDC(w);
  HDC mem = CreateCompatibleDC(src);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 1;
  bi.bmiHeader.biHeight = -1;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  uint32_t bgra = 0xDEADBEEF;
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    BOOL ok = BitBlt(mem, 0, 0, 1, 1, src, x, y, SRCCOPY | CAPTUREBLT);
    SelectObject(mem, old);
    GdiFlush();
    if (ok) bgra = *static_cast<uint32_t*>(bits);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(w, src);
  return (bgra >> 16 & 0xFF) | (bgra & 0xFF00) | (bgra & 0xFF) << 16;
}

bool close_to(uint32_t a, uint32_t b) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > 40) return false;
  return true;
}

TEST(BasePaint, ColourTextAndImageThroughDirect2DAndGdiPlus) {
  boot_library_once();
  HWND b = nullptr, t = nullptr;
  auto show = [&](const char* color) {
    (void)run(std::string(R"(
      paint-base: make face! [type: 'base offset: 0x0 size: 80x60 color: )") + color + R"(]
      paint-text: make face! [type: 'base offset: 0x60 size: 80x40 color: 255.255.255 text: "MMMM"
        font: make font! [size: 20 color: 0.0.255]]
      paint-win: make face! [type: 'window offset: 10x10 size: 120x100 pane: reduce [paint-base paint-text]]
      view/no-wait paint-win
    )");
    b = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first paint-base/state"))));
    t = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first paint-text/state"))));
  };
  show("255.0.0");
  ASSERT_TRUE(IsWindow(b));
  // Direct2D: what the window's swap chain holds (a capture of the window
  // does not see what Direct3D presents into a child window everywhere).
  auto swap_chain_pixel = [](HWND w, int x, int y) -> uint32_t {
    if (!read_back_layered(w)) return 0xDEADBEEF;
    RenderRecord* r = record_of(w);
    uint32_t bgra = static_cast<uint32_t*>(r->dib_pixels)[y * r->dib_width + x];
    return (bgra >> 16 & 0xFF) | (bgra & 0xFF00) | (bgra & 0xFF) << 16;
  };
  for (bool gdi : {false, true}) {
    // Without Direct3D (as when no device could be made): GDI+, checked
    // on the screen.
    if (gdi) {
      (void)run("unview/all");
      devices().no_directx = true;
      show("0.255.0");
    }
    pump();
    auto at = [&](HWND w, int x, int y) { return gdi ? pixel(w, x, y) : swap_chain_pixel(w, x, y); };
    uint32_t want = gdi ? 0x00FF00u : 0x0000FFu;
    EXPECT_TRUE(close_to(at(b, 40, 30), want)) << gdi << " " << std::hex << at(b, 40, 30);
    EXPECT_TRUE(close_to(at(b, 79, 59), want)) << gdi;
    // The text is blue, centred on white.
    int blue = 0, white = 0;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 80; x++) {
        uint32_t p = at(t, x, y);
        blue += close_to(p, 0xFF0000u);
        white += close_to(p, 0xFFFFFFu);
      }
    EXPECT_GT(blue, 30) << gdi;
    EXPECT_GT(white, 1000) << gdi;
    EXPECT_TRUE(close_to(at(t, 1, 1), 0xFFFFFFu)) << gdi;
  }
  devices().no_directx = false;
  (void)run("unview/all");
}

// A face without a draw block paints through its on-drawing actor, whose
// draw-face draws on the paint under way; draw-face at any other time
// draws nothing.
TEST(BasePaint, DrawingEventDrawsThroughDrawFace) {
  boot_library_once();
  (void)run(R"(
    ev-base: make face! [type: 'base offset: 0x0 size: 60x40 color: 255.255.255
      actors: object [on-drawing: func [f e] [system/view/platform/draw-face f [pen off fill-pen 255.0.0 box 0x0 20x20]]]]
    ev-win: make face! [type: 'window offset: 10x10 size: 100x100 pane: reduce [ev-base]]
    view/no-wait ev-win
  )");
  HWND b = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first ev-base/state"))));
  pump();
  ASSERT_NE(read_back_layered(b), nullptr);
  RenderRecord* r = record_of(b);
  auto at = [&](int x, int y) { return static_cast<uint32_t*>(r->dib_pixels)[y * r->dib_width + x] & 0xFFFFFF; };
  EXPECT_EQ(at(10, 10), 0xFF0000u);  // BGR: red
  EXPECT_EQ(at(40, 30), 0xFFFFFFu);
  (void)run("system/view/platform/draw-face ev-base [fill-pen 0.0.255 box 0x0 60x40]");
  ASSERT_NE(read_back_layered(b), nullptr);
  EXPECT_EQ(at(40, 30), 0xFFFFFFu);
  (void)run("unview/all");
}

// A window with a draw block paints it over the system's face colour when
// it has no colour of its own.
TEST(BasePaint, WindowWithDrawBlock) {
  boot_library_once();
  (void)run(R"(
    dw-win: make face! [type: 'window offset: 10x10 size: 100x100 draw: [pen off fill-pen 255.0.0 box 0x0 10x10]]
    view/no-wait dw-win
  )");
  HWND w = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first dw-win/state"))));
  pump();
  ASSERT_NE(read_back_layered(w), nullptr);
  RenderRecord* r = record_of(w);
  auto at = [&](int x, int y) { return static_cast<uint32_t*>(r->dib_pixels)[y * r->dib_width + x] & 0xFFFFFF; };
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(at(5, 5), 0xFF0000u);
  EXPECT_EQ(at(50, 50), uint32_t(GetRValue(face)) << 16 | uint32_t(GetGValue(face)) << 8 | GetBValue(face));
  (void)run("unview/all");
}

// A base face without a colour becomes a layered window: its frame, read
// back from its swap chain, is opaque where drawn and transparent
// elsewhere (the bitmap UpdateLayeredWindow is given).
TEST(BasePaint, TransparentBaseBecomesLayered) {
  boot_library_once();
  (void)run(R"(
    lay-base: make face! [type: 'base offset: 10x10 size: 60x40 color: none draw: [pen off fill-pen 255.0.0 box 0x0 20x20]]
    lay-solid: make face! [type: 'base offset: 10x60 size: 20x20 color: 0.0.255]
    lay-win: make face! [type: 'window offset: 10x10 size: 100x100 color: 0.255.0 pane: reduce [lay-base lay-solid]]
    view/no-wait lay-win
  )");
  HWND b = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first lay-base/state"))));
  HWND s = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first lay-solid/state"))));
  pump();
  ASSERT_TRUE(GetWindowLongPtrW(b, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(GetWindowLongPtrW(s, GWL_EXSTYLE) & WS_EX_LAYERED);
  RenderRecord* r = record_of(b);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->dib_pixels, nullptr);
  auto at = [&](int x, int y) { return static_cast<uint32_t*>(r->dib_pixels)[y * r->dib_width + x]; };
  EXPECT_EQ(at(10, 10), 0xFFFF0000u);  // BGRA: opaque red
  EXPECT_EQ(at(40, 30) >> 24, 0u);    // transparent
  // A new draw block reaches the layered window without a paint message.
  (void)run("lay-base/draw: [pen off fill-pen 0.0.255 box 30x20 60x40]");
  pump();
  EXPECT_EQ(at(40, 30), 0xFF0000FFu);
  EXPECT_EQ(at(10, 10) >> 24, 0u);
  // Resized, it is drawn again at its new size.
  (void)run("lay-base/size: 80x50");
  pump();
  EXPECT_EQ(r->dib_width, 80);
  EXPECT_EQ(at(70, 45) >> 24, 0u);
  (void)run("unview/all");
}

// Text from an input method reaches a base face as key events.
TEST(BasePaint, InputMethodTextGivesKeyEvents) {
  boot_library_once();
  (void)run(R"(
    ime-seen: copy ""
    ime-base: make face! [type: 'base offset: 0x0 size: 50x50
      actors: object [on-key: func [f e] [append ime-seen e/key]]]
    ime-win: make face! [type: 'window offset: 10x10 size: 100x100 pane: reduce [ime-base]]
    view/no-wait ime-win
  )");
  HWND b = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first ime-base/state"))));
  SendMessageW(b, WM_IME_CHAR, 0x65E5, 1);  // a CJK character
  SendMessageW(b, WM_IME_CHAR, 0xE9, 1);
  pump();
  EXPECT_NE(run("ime-seen = \"^(65E5)^(E9)\"").w1, 0u) << molded(run("ime-seen"));
  (void)run("unview/all");
}

// Presses and releases counted per window: the capture holds until the
// last release, and a capture taken away (a modal dialog) starts the count
// again.
TEST(BasePaint, MouseCaptureFollowsTheButtonCount) {
  boot_library_once();
  (void)run(R"(
    cap-base: make face! [type: 'base offset: 0x0 size: 50x50]
    cap-win: make face! [type: 'window offset: 10x10 size: 100x100 pane: reduce [cap-base]]
    view/no-wait cap-win
  )");
  HWND b = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first cap-base/state"))));
  HWND top = reinterpret_cast<HWND>(uintptr_t(handle_value(run("first cap-win/state"))));
  SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(6, 6));
  EXPECT_EQ(GetCapture(), b);
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));
  EXPECT_EQ(GetCapture(), b) << "one button still down";
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));
  EXPECT_NE(GetCapture(), b);
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));  // an extra release does nothing
  SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SetCapture(top);  // taken away during the press
  SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(GetCapture(), b);
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));
  EXPECT_NE(GetCapture(), b) << "the count started again at the second press";
  ReleaseCapture();
  (void)run("unview/all");
}

}  // namespace
}  // namespace vel::gui::dx
#endif
