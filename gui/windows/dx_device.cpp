// The graphics devices and render records (dx_device.h).
//
// DirectWrite, Direct2D and Direct3D are loaded at run time: a system
// without one of them still runs, painting through GDI. Records are kept
// by window here, so that a lost device can release every one of them and
// a destroyed window its own (forget_window, from WM_NCDESTROY).
//
// Making the Direct3D device and drawing the first frame are most of a
// window's start on some systems (under Wine with a software OpenGL, about
// 0.4 s for the device and as much again for the first frame's shaders and
// buffers). start_in_background has a worker thread make the devices and
// draw one small frame off-screen, text included, while the GUI thread
// goes on building its faces; the GUI thread's first drawing
// waits for the worker and takes what it made. Showing a window and
// painting wait for the worker too (keep_clear_of_worker): under Wine
// both reach the one display connection its drawing shares, where two
// threads at once may deadlock. Nothing else touches the
// worker's objects until then, and the process waits for the worker (a
// bounded time) before it exits, so that it never ends inside Direct3D.
// A worker started ahead, before the runtime, makes the DirectWrite
// factory as well and hands it over by an event of its own, the one
// object the GUI thread may take before the devices are ready.
#include "gui/windows/dx_device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "datatypes/tuple.h"
#include "gui/windows/win32_platform.h"
#include "gui/windows/win32_window.h"
#include "platform/win32/com.h"

namespace vel::gui::dx {

using platform::win32::Com;
using platform::win32::drop;

namespace {

Devices g_devices;
std::unordered_map<HWND, RenderRecord*> g_records;
HWND g_auxiliary = nullptr;

// The worker making the devices, and what it made: its Devices are its own
// until the GUI thread has waited for ready (take_background).
struct Background {
  HANDLE thread = nullptr;
  HANDLE ready = nullptr;  // set once the devices are made, or failed
  // Set once made.dwrite is made (or failed), when the worker makes it;
  // null when the GUI thread made it and lent it to the worker.
  HANDLE writer_ready = nullptr;
  bool taken = false;
  bool gpu = true;         // the device the worker makes
  bool wanted_gpu = true;  // the device the GUI thread asked for since
  Devices made;
};
Background g_background;

bool make_factory(Devices& d);
bool make_writer(Devices& d);
bool create_device_in(Devices& d, bool gpu, CreateDeviceFn create);
void wait_at_exit();

template <typename Fn>
Fn proc_of(const wchar_t* dll, const char* name) {
  HMODULE m = LoadLibraryW(dll);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

using D2D1CreateFactoryFn = HRESULT(WINAPI*)(D2D1_FACTORY_TYPE, REFIID, const D2D1_FACTORY_OPTIONS*, void**);
using DWriteCreateFactoryFn = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);
using GetUserDefaultLocaleNameFn = int(WINAPI*)(LPWSTR, int);

// The target bitmap over a swap chain's buffer.
ID2D1Bitmap1* bitmap_of_swap_chain(IDXGISwapChain1* chain) {
  Devices& d = g_devices;
  Com<IDXGISurface> surface;
  if (FAILED(chain->GetBuffer(0, __uuidof(IDXGISurface), reinterpret_cast<void**>(surface.out())))) return nullptr;
  d.context->SetDpi(d.dpi, d.dpi);
  D2D1_BITMAP_PROPERTIES1 props{};
  props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
  props.dpiX = props.dpiY = d.dpi;
  props.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW;
  ID2D1Bitmap1* bitmap = nullptr;
  if (FAILED(d.context->CreateBitmapFromDxgiSurface(surface.get(), &props, &bitmap))) return nullptr;
  return bitmap;
}

void release_read_back(RenderRecord& r) {
  drop(r.staging);
  drop(r.readable);
  if (r.memory_dc) {
    if (r.dib_old) SelectObject(r.memory_dc, r.dib_old);
    DeleteDC(r.memory_dc);
  }
  if (r.dib) DeleteObject(r.dib);
  r.memory_dc = nullptr, r.dib = nullptr, r.dib_old = nullptr, r.dib_pixels = nullptr;
  r.dib_width = r.dib_height = 0;
}

}  // namespace

Devices& devices() { return g_devices; }

bool start_writer() {
  Devices& d = g_devices;
  if (d.writer_started) return d.dwrite != nullptr;
  d.writer_started = true;
  d.dpi = win32::scale() * 96.0f;
  Background& b = g_background;
  if (!b.writer_ready) return make_writer(d);
  // The worker's, which it keeps using: shared, with a reference each.
  WaitForSingleObject(b.writer_ready, INFINITE);
  if (b.made.dwrite) {
    d.dwrite = b.made.dwrite;
    d.dwrite->AddRef();
    wcscpy(d.locale, b.made.locale);
  }
  return d.dwrite != nullptr;
}

namespace {

// The DirectWrite factory and the user's locale (any thread; it touches
// nothing but d).
bool make_writer(Devices& d) {
  auto dwrite_create = proc_of<DWriteCreateFactoryFn>(L"DWrite.dll", "DWriteCreateFactory");
  if (!dwrite_create) return false;
  if (auto locale = proc_of<GetUserDefaultLocaleNameFn>(L"kernel32.dll", "GetUserDefaultLocaleName"))
    if (locale(d.locale, 85) <= 0) wcscpy(d.locale, L"en-us");
  // IDWriteFactory1 where the system has it; the base interface is all the
  // text layer asks for.
  if (FAILED(dwrite_create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory1),
                           reinterpret_cast<IUnknown**>(&d.dwrite))))
    dwrite_create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), reinterpret_cast<IUnknown**>(&d.dwrite));
  return d.dwrite != nullptr;
}

}  // namespace

bool start(bool gpu) {
  Devices& d = g_devices;
  if (!g_background.taken) g_background.wanted_gpu = gpu;
  take_background();
  if (d.started) return !d.no_directx;
  d.started = true;
  wait_at_exit();
  if (!start_writer()) {
    d.no_directx = true;
    return false;
  }
  if (!make_factory(d)) {
    d.no_directx = true;
    return false;
  }
  return create_device(gpu);
}

namespace {

bool make_factory(Devices& d) {
  auto d2d_create = proc_of<D2D1CreateFactoryFn>(L"d2d1.dll", "D2D1CreateFactory");
  D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
  return d2d_create && SUCCEEDED(d2d_create(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1), &options,
                                            reinterpret_cast<void**>(&d.d2d)));
}

void release_device_of(Devices& d) {
  drop(d.context);
  drop(d.d3d_context);
  drop(d.d3d);
  drop(d.dxgi);
}

// The Direct3D device of d's Direct2D factory and what hangs from it (any
// thread; it touches nothing but d).
bool create_device_in(Devices& d, bool gpu, CreateDeviceFn create) {
  if (d.d3d) release_device_of(d);
  if (!create) create = proc_of<CreateDeviceFn>(L"d3d11.dll", "D3D11CreateDevice");
  if (!create || !d.d2d) {
    d.no_directx = true;
    return false;
  }
  const UINT flags = D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_BGRA_SUPPORT;
  D3D_DRIVER_TYPE type = gpu ? D3D_DRIVER_TYPE_HARDWARE : D3D_DRIVER_TYPE_WARP;
  HRESULT hr = create(nullptr, type, nullptr, flags, nullptr, 0, D3D11_SDK_VERSION, &d.d3d, nullptr, &d.d3d_context);
  if (FAILED(hr)) {
    type = D3D_DRIVER_TYPE_WARP;
    hr = create(nullptr, type, nullptr, flags, nullptr, 0, D3D11_SDK_VERSION, &d.d3d, nullptr, &d.d3d_context);
  }
  // With no device at all, nothing hangs from it: windows paint through GDI.
  bool ok = SUCCEEDED(hr) && d.d3d;
  if (ok) {
    Com<IDXGIDevice1> dxgi_device;
    Com<ID2D1Device> d2d_device;
    Com<IDXGIAdapter> adapter;
    ok = SUCCEEDED(d.d3d->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void**>(dxgi_device.out()))) &&
         SUCCEEDED(d.d2d->CreateDevice(dxgi_device.get(), d2d_device.out())) &&
         SUCCEEDED(d2d_device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &d.context)) &&
         SUCCEEDED(dxgi_device->GetAdapter(adapter.out())) &&
         SUCCEEDED(adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&d.dxgi)));
  }
  if (!ok) {
    release_device_of(d);
    d.no_directx = true;
    return false;
  }
  d.no_directx = false;
  d.warp = type == D3D_DRIVER_TYPE_WARP;
  return true;
}

// One small frame drawn the ways windows are first drawn (a clear, a
// filled box, a line of text), so that the shaders and buffers those need
// exist before the first window is painted. What fails here is only left
// cold. Nothing is read back: under Wine the first read-back sets aside a
// buffer of its own (64 MB, zero-filled by a software renderer at about
// 0.2 s), which only layered faces that draw more than a colour need.
void warm_up(Devices& d, const wchar_t* family) {
  D2D1_BITMAP_PROPERTIES1 props{};
  props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
  props.dpiX = props.dpiY = 96;
  props.bitmapOptions = D2D1_BITMAP_OPTIONS_TARGET;
  Com<ID2D1Bitmap1> target;
  if (FAILED(d.context->CreateBitmap({16, 16}, nullptr, 0, &props, target.out()))) return;
  d.context->SetTarget(target.get());
  d.context->BeginDraw();
  d.context->Clear(D2D1::ColorF(1, 1, 1, 1));
  Com<ID2D1SolidColorBrush> brush;
  if (SUCCEEDED(d.context->CreateSolidColorBrush(D2D1::ColorF(0, 0, 0, 1), brush.out()))) {
    d.context->FillRectangle({1, 1, 3, 15}, brush.get());
    Com<IDWriteTextFormat> format;
    if (d.dwrite && SUCCEEDED(d.dwrite->CreateTextFormat(family, nullptr, DWRITE_FONT_WEIGHT_NORMAL,
                                                         DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                                         11, L"en-us", format.out())))
      d.context->DrawText(L"Ag", 2, format.get(), {0, 0, 16, 16}, brush.get());
  }
  d.context->EndDraw();
  d.context->SetTarget(nullptr);
}

DWORD WINAPI background_main(void*) {
  Devices& d = g_background.made;
  trace_start("devices: worker started");
  if (g_background.writer_ready) {
    make_writer(d);
    trace_start("devices: DirectWrite made");
    SetEvent(g_background.writer_ready);
  }
  if (make_factory(d) && create_device_in(d, g_background.gpu, nullptr)) {
    trace_start("devices: Direct3D device made");
    warm_up(d, L"Consolas");
  } else {
    d.no_directx = true;
  }
  trace_start("devices: ready");
  SetEvent(g_background.ready);
  // Direct3D may have made windows of its own on this thread (under Wine,
  // the one its off-screen drawing goes through), which end with the
  // thread: it stays, answering their messages, until the process ends.
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
  }
}

// Waits (a bounded time) until the device has done all it was given.
void finish_drawing(ID3D11Device* d3d, ID3D11DeviceContext* context) {
  if (!d3d || !context) return;
  D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
  Com<ID3D11Query> done;
  if (FAILED(d3d->CreateQuery(&desc, done.out()))) return;
  context->End(done.get());
  context->Flush();
  BOOL result = FALSE;
  ULONGLONG start = GetTickCount64();
  while (context->GetData(done.get(), &result, sizeof result, 0) == S_FALSE && GetTickCount64() - start < 2000)
    Sleep(1);
}

// At exit: a worker still making the devices is waited for, a bounded
// time, so that the process does not end while it is inside Direct3D
// (waiting for messages, it holds nothing); then the drawing given to the
// device is waited for: under Wine the software renderer's own threads
// may still be drawing the last frame, and a process that ends under them
// now and then crashes on its way out. (vel and the script test runner end
// through platform::exit_process, which terminates and runs no exit
// handler; this is for a program that exits.)
void wait_for_background() {
  trace_start("exit: waiting for the devices");
  Background& b = g_background;
  if (b.ready && WaitForSingleObject(b.ready, 10000) != WAIT_OBJECT_0) return;
  Devices& d = b.ready && !b.taken ? b.made : g_devices;
  finish_drawing(d.d3d, d.d3d_context);
  trace_start("exit: drawing done");
}

void wait_at_exit() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(wait_for_background);
  }
}

}  // namespace

namespace {

// The worker, with the events it sets; false (and nothing left behind)
// when the system refused one of them.
bool start_worker(bool gpu, bool makes_writer) {
  Background& b = g_background;
  b.gpu = b.wanted_gpu = gpu;
  b.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (makes_writer && b.ready) {
    b.writer_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!b.writer_ready) {
      CloseHandle(b.ready);
      b.ready = nullptr;
    }
  }
  b.thread = b.ready ? CreateThread(nullptr, 0, background_main, nullptr, 0, nullptr) : nullptr;
  if (!b.thread) {
    if (b.ready) CloseHandle(b.ready);
    if (b.writer_ready) CloseHandle(b.writer_ready);
    b.ready = b.writer_ready = nullptr;
    return false;
  }
  wait_at_exit();
  return true;
}

}  // namespace

void start_in_background(bool gpu) {
  Devices& d = g_devices;
  if (d.started) return;
  Background& b = g_background;
  if (b.thread) {
    b.wanted_gpu = gpu;
    return;
  }
  // DirectWrite is the GUI thread's from the start (text is measured long
  // before anything is drawn); the worker borrows its factory, which may
  // be used from any thread.
  if (!start_writer()) return;
  b.made = Devices{};
  b.made.dwrite = d.dwrite;
  b.made.dwrite->AddRef();
  if (!start_worker(gpu, false)) drop(b.made.dwrite);
}

void start_ahead() {
  Devices& d = g_devices;
  if (d.started || d.writer_started || g_background.thread) return;
  g_background.made = Devices{};
  start_worker(true, true);
}

HANDLE ahead_pending() {
  Background& b = g_background;
  if (!b.writer_ready || b.taken || WaitForSingleObject(b.ready, 0) == WAIT_OBJECT_0) return nullptr;
  return b.ready;
}

void take_background() {
  Background& b = g_background;
  if (!b.ready || b.taken) return;
  // A worker started ahead may still hold the only DirectWrite factory.
  start_writer();
  WaitForSingleObject(b.ready, INFINITE);
  trace_start("devices: taken");
  b.taken = true;
  Devices& d = g_devices;
  Devices& m = b.made;
  drop(m.dwrite);
  d.started = true;
  d.d2d = std::exchange(m.d2d, nullptr);
  d.d3d = std::exchange(m.d3d, nullptr);
  d.d3d_context = std::exchange(m.d3d_context, nullptr);
  d.context = std::exchange(m.context, nullptr);
  d.dxgi = std::exchange(m.dxgi, nullptr);
  d.warp = m.warp;
  d.no_directx = !d.d2d || !d.context;
  // GPU? changed while the worker made the device of the other setting.
  if (d.d2d && b.wanted_gpu != b.gpu) create_device(b.wanted_gpu);
}

void keep_clear_of_worker() {
  static bool waited = false;
  Background& b = g_background;
  if (waited || !b.ready || b.taken) return;
  waited = true;
  // The worker sets ready on every path, failure included; one that has
  // not in 5 s is left to itself, as when nothing waited for it.
  DWORD got = WaitForSingleObject(b.ready, 5000);
  trace_start(got == WAIT_OBJECT_0 ? "display: clear of the devices" : "display: worker not answering");
}

bool create_device(bool gpu, CreateDeviceFn create) {
  Devices& d = g_devices;
  bool ok = create_device_in(d, gpu, create);
  d.dpi = win32::scale() * 96.0f;
  return ok;
}

void release_device() { release_device_of(g_devices); }

uint32_t color_key(const Cell& v) {
  if (!v.is(TYPE_TUPLE)) return kTransparent;
  uint32_t key = uint32_t(tuple_byte(v, 0)) | uint32_t(tuple_byte(v, 1)) << 8 | uint32_t(tuple_byte(v, 2)) << 16;
  if (tuple_count(v) > 3) key |= uint32_t(tuple_byte(v, 3)) << 24;
  return key;
}

bool is_opaque(const Cell& v) { return v.is(TYPE_TUPLE) && (tuple_count(v) == 3 || tuple_byte(v, 3) == 0); }

D2D1_COLOR_F to_d2d_color(uint32_t key) {
  return {float(key & 0xFF) / 255.0f, float(key >> 8 & 0xFF) / 255.0f, float(key >> 16 & 0xFF) / 255.0f,
          float(255 - (key >> 24)) / 255.0f};
}

BrushRef& BrushRef::operator=(BrushRef&& o) noexcept {
  if (this != &o) {
    if (owned_ && brush_) brush_->Release();
    brush_ = std::exchange(o.brush_, nullptr);
    owned_ = o.owned_;
  }
  return *this;
}

BrushRef::~BrushRef() {
  if (owned_ && brush_) brush_->Release();
}

BrushRef brush_for(RenderRecord& r, ID2D1RenderTarget* target, uint32_t key) {
  for (int i = 0; i < r.brush_count; i++)
    if (r.brushes[i].key == key) return {r.brushes[i].brush, false};
  ID2D1SolidColorBrush* b = nullptr;
  if (FAILED(target->CreateSolidColorBrush(to_d2d_color(key), &b)) || !b) return {};
  // The cache only grows; a colour past its end is made for this use only.
  if (r.brush_count < kBrushCacheSize) {
    r.brushes[r.brush_count++] = {key, b};
    return {b, false};
  }
  return {b, true};
}

RenderRecord* record_of(HWND w) {
  auto it = g_records.find(w);
  return it == g_records.end() ? nullptr : it->second;
}

RenderRecord* render_record(HWND w, bool offscreen) {
  Devices& d = g_devices;
  RECT client{};
  if (RenderRecord* r = record_of(w)) {
    if (!r->awaits_target || !d.context) return r;
    if (!offscreen) {
      // Drawn through a swap chain after all: made anew below.
      release_record(r);
    } else {
      GetClientRect(w, &client);
      resize(*r, UINT(std::max<LONG>(0, client.right)), UINT(std::max<LONG>(0, client.bottom)));
      return r;
    }
  }
  if (!d.context || !d.dxgi || !IsWindow(w)) return nullptr;
  GetClientRect(w, &client);
  if (offscreen) {
    auto* r = new (std::nothrow) RenderRecord;
    if (!r) return nullptr;
    r->window = w;
    g_records[w] = r;
    resize(*r, UINT(std::max<LONG>(0, client.right)), UINT(std::max<LONG>(0, client.bottom)));
    return r;
  }
  DXGI_SWAP_CHAIN_DESC1 desc{};
  // A swap chain cannot be empty: an empty client area gets one pixel,
  // resized when the window is.
  desc.Width = UINT(std::max<LONG>(1, client.right));
  desc.Height = UINT(std::max<LONG>(1, client.bottom));
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  IDXGISwapChain1* chain = nullptr;
  if (FAILED(d.dxgi->CreateSwapChainForHwnd(d.d3d, w, &desc, nullptr, nullptr, &chain)) || !chain) return nullptr;
  auto* r = new (std::nothrow) RenderRecord;
  if (!r) {
    chain->Release();
    return nullptr;
  }
  r->window = w;
  r->swap_chain = chain;
  r->swap_flags = desc.Flags;
  r->target = bitmap_of_swap_chain(chain);
  g_records[w] = r;
  return r;
}

bool resize(RenderRecord& r, UINT width, UINT height) {
  drop(r.target);
  drop(r.staging);
  drop(r.readable);
  Devices& d = g_devices;
  if (!d.context) return false;
  width = std::max(1u, width), height = std::max(1u, height);
  if (r.swap_chain) {
    if (FAILED(r.swap_chain->ResizeBuffers(0, width, height, DXGI_FORMAT_B8G8R8A8_UNORM, r.swap_flags))) {
      std::fputs("resizing failed\n", stdout);
      return false;
    }
    r.target = bitmap_of_swap_chain(r.swap_chain);
  } else {
    r.target = create_bitmap_target(d.context, width, height, D2D1_BITMAP_OPTIONS_TARGET);
  }
  if (r.target) r.awaits_target = false;
  return r.target != nullptr;
}

namespace {

// The DIB section of the client size the pixels are copied into.
bool ensure_dib(RenderRecord& r, int cw, int ch) {
  if (r.memory_dc && r.dib_width == cw && r.dib_height == ch) return true;
  ID3D11Texture2D* staging = std::exchange(r.staging, nullptr);
  ID2D1Bitmap1* readable = std::exchange(r.readable, nullptr);
  release_read_back(r);
  r.staging = staging, r.readable = readable;
  BITMAPINFO bi = top_down_dib(cw, ch);
  r.memory_dc = CreateCompatibleDC(nullptr);
  r.dib = r.memory_dc ? CreateDIBSection(r.memory_dc, &bi, DIB_RGB_COLORS, &r.dib_pixels, nullptr, 0) : nullptr;
  if (!r.dib || !r.dib_pixels) {
    release_read_back(r);
    return false;
  }
  r.dib_old = SelectObject(r.memory_dc, r.dib);
  r.dib_width = cw, r.dib_height = ch;
  return true;
}

void copy_rows(RenderRecord& r, const uint8_t* from, size_t pitch) {
  auto* to = static_cast<uint8_t*>(r.dib_pixels);
  size_t row = size_t(r.dib_width) * 4;
  for (int y = 0; y < r.dib_height; y++) memcpy(to + size_t(y) * row, from + size_t(y) * pitch, row);
}

// An offscreen record: its target copied into a CPU-readable bitmap.
HDC read_back_offscreen(RenderRecord& r, int cw, int ch) {
  Devices& d = g_devices;
  if (!r.target) return nullptr;
  D2D1_SIZE_U have = r.target->GetPixelSize();
  if (have.width != UINT(cw) || have.height != UINT(ch)) return nullptr;
  if (r.readable) {
    D2D1_SIZE_U s = r.readable->GetPixelSize();
    if (s.width != have.width || s.height != have.height) drop(r.readable);
  }
  if (!r.readable) r.readable = create_bitmap_target(d.context, have.width, have.height,
                                                     D2D1_BITMAP_OPTIONS_CPU_READ | D2D1_BITMAP_OPTIONS_CANNOT_DRAW);
  if (!r.readable || !ensure_dib(r, cw, ch)) return nullptr;
  if (FAILED(r.readable->CopyFromBitmap(nullptr, r.target, nullptr))) return nullptr;
  D2D1_MAPPED_RECT map{};
  if (FAILED(r.readable->Map(D2D1_MAP_OPTIONS_READ, &map))) return nullptr;
  copy_rows(r, map.bits, map.pitch);
  r.readable->Unmap();
  return r.memory_dc;
}

}  // namespace

HDC read_back_layered(HWND w) {
  Devices& d = g_devices;
  RenderRecord* r = record_of(w);
  if (!d.d3d || !r) return nullptr;
  RECT client{};
  GetClientRect(w, &client);
  int cw = client.right, ch = client.bottom;
  if (cw < 1 || ch < 1) return nullptr;
  if (!r->swap_chain) return read_back_offscreen(*r, cw, ch);
  if (!r->staging || r->dib_width != cw || r->dib_height != ch) {
    drop(r->staging);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(cw), desc.Height = UINT(ch);
    desc.MipLevels = 1, desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(d.d3d->CreateTexture2D(&desc, nullptr, &r->staging))) return nullptr;
    if (!ensure_dib(*r, cw, ch)) return nullptr;
  }
  Com<ID3D11Texture2D> buffer;
  if (FAILED(r->swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(buffer.out()))))
    return nullptr;
  // The back buffer may lag a resize: copy only what both hold.
  D3D11_TEXTURE2D_DESC have{};
  buffer->GetDesc(&have);
  if (have.Width != UINT(cw) || have.Height != UINT(ch)) return nullptr;
  d.d3d_context->CopyResource(r->staging, buffer.get());
  D3D11_MAPPED_SUBRESOURCE map{};
  if (FAILED(d.d3d_context->Map(r->staging, 0, D3D11_MAP_READ, 0, &map))) return nullptr;
  copy_rows(*r, static_cast<const uint8_t*>(map.pData), map.RowPitch);
  d.d3d_context->Unmap(r->staging, 0);
  return r->memory_dc;
}

HDC fill_layered(HWND w, uint32_t key) {
  RECT client{};
  if (!IsWindow(w) || !GetClientRect(w, &client) || client.right < 1 || client.bottom < 1) return nullptr;
  RenderRecord* r = record_of(w);
  if (!r) {
    r = new (std::nothrow) RenderRecord;
    if (!r) return nullptr;
    r->window = w;
    r->awaits_target = true;
    g_records[w] = r;
  }
  if (!ensure_dib(*r, client.right, client.bottom)) return nullptr;
  // Premultiplied, rounded to the nearest as the drawing devices round.
  uint32_t alpha = 255 - (key >> 24);
  auto times_alpha = [alpha](uint32_t channel) { return (channel * alpha + 127) / 255; };
  uint32_t pixel = times_alpha(key >> 16 & 0xFF) | times_alpha(key >> 8 & 0xFF) << 8 | times_alpha(key & 0xFF) << 16 |
                   alpha << 24;
  GdiFlush();
  std::fill_n(static_cast<uint32_t*>(r->dib_pixels), size_t(r->dib_width) * size_t(r->dib_height), pixel);
  return r->memory_dc;
}

void release_record(RenderRecord* r) {
  if (!r) return;
  for (int i = 0; i < r->brush_count; i++) drop(r->brushes[i].brush);
  r->brush_count = 0;
  drop(r->target);
  drop(r->swap_chain);
  release_read_back(*r);
  if (auto it = g_records.find(r->window); it != g_records.end() && it->second == r) g_records.erase(it);
  delete r;
}

void forget_window(HWND w) { release_record(record_of(w)); }

void release_all_records() {
  std::vector<HWND> windows;
  windows.reserve(g_records.size());
  for (auto& [w, r] : g_records) windows.push_back(w);
  for (HWND w : windows) {
    release_record(record_of(w));
    InvalidateRect(w, nullptr, FALSE);
  }
}

void recover_lost_device() {
  release_all_records();
  Devices& d = g_devices;
  if (d.d3d_context) {
    d.d3d_context->ClearState();
    d.d3d_context->Flush();
  }
  create_device(!d.warp);
}

ID2D1Bitmap1* create_bitmap_target(ID2D1DeviceContext* context, UINT width, UINT height,
                                   D2D1_BITMAP_OPTIONS options) {
  if (!context) return nullptr;
  D2D1_BITMAP_PROPERTIES1 props{};
  props.pixelFormat = {DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
  props.dpiX = props.dpiY = g_devices.dpi;
  props.bitmapOptions = options;
  ID2D1Bitmap1* bitmap = nullptr;
  if (FAILED(context->CreateBitmap({width, height}, nullptr, 0, &props, &bitmap))) return nullptr;
  return bitmap;
}

HWND auxiliary_window() {
  if (g_auxiliary && IsWindow(g_auxiliary)) return g_auxiliary;
  if (!win32::register_classes()) return nullptr;
  g_auxiliary = CreateWindowExW(WS_EX_TOOLWINDOW, L"VelBaseInternal", L"", WS_POPUP, 0, 0, 2, 2, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  return g_auxiliary;
}

}  // namespace vel::gui::dx
