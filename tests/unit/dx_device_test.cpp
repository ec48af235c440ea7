// The Windows graphics devices below what scripts reach: device creation
// and its fallbacks, colour keys, the brush cache, render records through
// resizing and read-back.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "datatypes/tuple.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/win32_window.h"

namespace vel::gui::dx {
namespace {

CreateDeviceFn system_create() {
  // The real creator from d3d11.dll is looked up once and cached in a function-local static; the
  // hooks below forward to it.
  static auto fn = reinterpret_cast<CreateDeviceFn>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"d3d11.dll"), "D3D11CreateDevice")));
  return fn;
}

int g_attempts = 0;
// Holds up to four driver types; the hooks mask the index with 3, so calls beyond four wrap around
// rather than writing past the array.
D3D_DRIVER_TYPE g_types[4];

// Fails the first attempt, records the driver types asked for.
HRESULT WINAPI first_fails(IDXGIAdapter* a, D3D_DRIVER_TYPE t, HMODULE m, UINT f, const D3D_FEATURE_LEVEL* l, UINT n,
                           UINT v, ID3D11Device** d, D3D_FEATURE_LEVEL* got, ID3D11DeviceContext** c) {
  // The type is stored before the count goes up, so g_types[0] holds the first attempt, which is
  // then refused with E_FAIL.
  g_types[g_attempts & 3] = t;
  if (g_attempts++ == 0) return E_FAIL;
  return system_create()(a, t, m, f, l, n, v, d, got, c);
}
HRESULT WINAPI always_fails(IDXGIAdapter*, D3D_DRIVER_TYPE t, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                            ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**) {
  g_types[g_attempts++ & 3] = t;
  return DXGI_ERROR_UNSUPPORTED;
}

class DxDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!start(true)) GTEST_SKIP() << "no Direct3D device on this display";
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
    // Recreating the device with the default creator keeps a hooked or failed device from reaching
    // the next test.
    create_device(true);
  }
  HWND window(int w, int h) {
    win32::register_classes();
    window_ = CreateWindowExW(0, L"VelBaseInternal", L"", WS_POPUP, 0, 0, w, h, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    return window_;
  }
  HWND window_ = nullptr;
};

TEST_F(DxDevice, RetryWithWarpAndNoDirectXWhenBothFail) {
  g_attempts = 0;
  ASSERT_TRUE(create_device(true, first_fails));
  EXPECT_EQ(g_attempts, 2);
  EXPECT_EQ(g_types[0], D3D_DRIVER_TYPE_HARDWARE);
  EXPECT_EQ(g_types[1], D3D_DRIVER_TYPE_WARP);
  EXPECT_TRUE(devices().warp);
  EXPECT_NE(devices().context, nullptr);
  EXPECT_FALSE(devices().no_directx);

  g_attempts = 0;
  ASSERT_TRUE(create_device(false, first_fails));
  EXPECT_EQ(g_types[0], D3D_DRIVER_TYPE_WARP);

  // Both refused: no device, nothing dangling, GDI painting from now on,
  // and no record can be made.
  g_attempts = 0;
  EXPECT_FALSE(create_device(true, always_fails));
  EXPECT_EQ(g_attempts, 2);
  EXPECT_TRUE(devices().no_directx);
  EXPECT_EQ(devices().d3d, nullptr);
  EXPECT_EQ(devices().context, nullptr);
  // Without a device, no render record is made for the window.
  EXPECT_EQ(render_record(window(20, 20)), nullptr);
  // A later success clears the flag.
  ASSERT_TRUE(create_device(true));
  EXPECT_FALSE(devices().no_directx);
}

TEST(DxColor, KeysPackChannelsAndTransparency) {
  struct Case {
    Cell value;
    uint32_t key;
    float r, a;
    bool opaque;
  } cases[] = {
      {tuple_cell(3, 0x030201u, 0, 0), 0x00030201u, 1 / 255.0f, 1.0f, true},
      {tuple_cell(4, 0x00FF0000u, 0, 0), 0x00FF0000u, 0, 1.0f, true},
      {tuple_cell(4, 0xFF0000FFu, 0, 0), 0xFF0000FFu, 1, 0.0f, false},
      {tuple_cell(4, 0x80000000u, 0, 0), 0x80000000u, 0, 127 / 255.0f, false},
      {none_cell(), kTransparent, 1, 0.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(color_key(c.value), c.key);
    D2D1_COLOR_F f = to_d2d_color(color_key(c.value));
    EXPECT_FLOAT_EQ(f.r, c.r);
    EXPECT_FLOAT_EQ(f.a, c.a);
    EXPECT_EQ(is_opaque(c.value), c.opaque);
  }
}

TEST_F(DxDevice, BrushCacheKeepsSixtyFourColours) {
  RenderRecord* r = render_record(window(30, 20));
  ASSERT_NE(r, nullptr);
  ID2D1SolidColorBrush* first = nullptr;
  for (uint32_t i = 0; i < 64; i++) {
    BrushRef b = brush_for(*r, devices().context, i);
    ASSERT_TRUE(b.cached());
    if (i == 0) first = b.get();
  }
  EXPECT_EQ(r->brush_count, 64);
  {
    // Once 64 colours are cached, a new key still gets a brush, but an uncached one. Key 1000 is
    // 0x3E8, so its green byte is 3.
    BrushRef extra = brush_for(*r, devices().context, 1000);
    ASSERT_NE(extra.get(), nullptr);
    EXPECT_FALSE(extra.cached());
    D2D1_COLOR_F c = extra.get()->GetColor();
    EXPECT_FLOAT_EQ(c.g, 3 / 255.0f);
  }
  EXPECT_EQ(r->brush_count, 64);
  // The cache is unchanged: key 0 still returns the first brush, and key 1000 is still not cached.
  EXPECT_EQ(brush_for(*r, devices().context, 0).get(), first);
  EXPECT_EQ(brush_for(*r, devices().context, 1000).cached(), false);
}

TEST_F(DxDevice, RecordThroughResizeReadBackAndDestruction) {
  HWND w = window(40, 30);
  RenderRecord* r = render_record(w);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(render_record(w), r);
  ASSERT_NE(r->target, nullptr);
  D2D1_SIZE_U s = r->target->GetPixelSize();
  EXPECT_EQ(s.width, 40u);
  EXPECT_EQ(s.height, 30u);

  // Paint blue, read it back through the DIB section.
  ID2D1DeviceContext* ctx = devices().context;
  ctx->SetTarget(r->target);
  ctx->BeginDraw();
  // Key 0x00FF0000 has blue 0xFF and transparency 0, so it clears opaque blue.
  ctx->Clear(to_d2d_color(0x00FF0000u));
  ASSERT_HRESULT_SUCCEEDED(ctx->EndDraw());
  ctx->SetTarget(nullptr);
  HDC dc = read_back_layered(w);
  ASSERT_NE(dc, nullptr);
  auto* px = static_cast<uint32_t*>(r->dib_pixels);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x0000FFu);  // BGRA: blue in the low byte
  EXPECT_EQ(px[40 * 30 - 1] & 0xFFFFFF, 0x0000FFu);

  // Empty client area: the record stays, read-back answers none.
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A zero-sized client area still counts as a successful resize and keeps the record; only
  // read-back answers null.
  EXPECT_TRUE(resize(*r, 0, 0));
  EXPECT_EQ(record_of(w), r);
  EXPECT_EQ(read_back_layered(w), nullptr);
  SetWindowPos(w, nullptr, 0, 0, 64, 16, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(resize(*r, 64, 16));
  EXPECT_EQ(r->target->GetPixelSize().width, 64u);

  // The record goes with its window.
  DestroyWindow(w);
  // Clearing window_ stops TearDown from destroying the window a second time.
  window_ = nullptr;
  EXPECT_EQ(record_of(w), nullptr);
}

TEST_F(DxDevice, LostDeviceReleasesRecordsAndRecreates) {
  HWND w = window(10, 10);
  ASSERT_NE(render_record(w), nullptr);
  ID3D11Device* before = devices().d3d;
  // The extra reference keeps the old device alive, so the new device cannot reuse its address and
  // the inequality check is meaningful.
  before->AddRef();
  recover_lost_device();
  EXPECT_EQ(record_of(w), nullptr);
  EXPECT_NE(devices().d3d, nullptr);
  EXPECT_NE(devices().d3d, before);
  before->Release();
  // The lost device dropped the window's record, so asking again builds a new one on the new
  // device.
  EXPECT_NE(render_record(w), nullptr);
}

}  // namespace
}  // namespace vel::gui::dx
#endif
