// The graphics devices of the process: one Direct2D factory, one
// DirectWrite factory, one Direct3D 11 device with its immediate context,
// one Direct2D device context shared by every window, and the DXGI factory
// that makes swap chains. Each window painted through Direct2D gets a
// render record: its swap chain and target bitmap, its colour brushes, and
// for layered windows the read-back path into a DIB section.
//
// When Direct3D gives no device (no DirectX, or a display without the
// acceleration it needs), the no-DirectX flag is set and windows paint
// through GDI and GDI+; DirectWrite still measures text when it loaded.
// Everything here runs on the GUI thread.
#pragma once
#include <windows.h>

#include <d2d1_1.h>
#include <d3d11.h>
#include <dwrite_1.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <vector>

#include "cell.h"

namespace vel::gui::dx {

struct Devices {
  ID2D1Factory1* d2d = nullptr;
  IDWriteFactory* dwrite = nullptr;
  wchar_t locale[85] = L"en-us";
  ID3D11Device* d3d = nullptr;
  ID3D11DeviceContext* d3d_context = nullptr;
  ID2D1DeviceContext* context = nullptr;  // shared by every window
  IDXGIFactory2* dxgi = nullptr;
  float dpi = 96;
  bool writer_started = false;  // DirectWrite tried
  bool started = false;         // Direct2D and Direct3D tried
  bool no_directx = false;  // paint through GDI and GDI+
  bool warp = false;        // the device is WARP (software)
};

// The devices, started on first use (DX-init): DirectWrite, Direct2D, then
// the Direct3D device of system/view/GPU? (true: hardware first). A worker
// making them (start_in_background) is waited for first.
Devices& devices();
bool start(bool gpu);
// DirectWrite alone, for measuring text: false when it is missing.
bool start_writer();
// Has a worker thread make the Direct2D and Direct3D devices and draw a
// first frame off-screen, unless they exist or are being made; DirectWrite
// is started here, on the calling (GUI) thread. With a worker under way,
// gpu is what its device is to be once taken (made again if it differs).
void start_in_background(bool gpu);
// The same, from the process's start, before anything else is known: the
// worker makes the DirectWrite factory too (first, handed over as soon as
// the GUI thread asks for it), and the device of the default setting
// (hardware first).
void start_ahead();
// While a worker started ahead is making the devices, the event it sets
// once they are made; else null.
HANDLE ahead_pending();
// Waits for the worker, if one was started and not yet waited for, and
// takes the devices it made (or its failure: the no-DirectX flag).
void take_background();
// Under Wine the devices' making and a window's frames reach the same
// display connection, and two threads there at once now and then deadlock
// in its error handling. The GUI thread calls this before it shows a
// window or pushes a frame: while a worker is making the devices it waits
// for it, at most a few seconds in all (then it goes on regardless);
// after that it returns at once.
void keep_clear_of_worker();

// The signature of D3D11CreateDevice, so that tests can hand in one that
// fails.
using CreateDeviceFn = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*,
                                        UINT, UINT, ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
// (Re)creates the Direct3D device and what hangs from it: hardware when gpu
// is true, else WARP; a failed first attempt is tried again with WARP. When
// both fail the no-DirectX flag is set and false answered. create is the
// system's D3D11CreateDevice when null.
bool create_device(bool gpu, CreateDeviceFn create = nullptr);
// Releases the device context, the immediate context, the device and the
// DXGI factory (the factories stay).
void release_device();

// Colour keys: a colour tuple packed with its first channel in the low
// byte, then the second and third, and transparency (0 opaque) in the high
// byte. A value that is not a tuple gives kTransparent (transparent white).
constexpr uint32_t kTransparent = 0xFFFFFFFFu;
uint32_t color_key(const Cell& value);
// A colour tuple is opaque when it has three values or its fourth is 0.
bool is_opaque(const Cell& value);

// A top-down 32-bit DIB of the given size, as CreateDIBSection takes it.
inline BITMAPINFO top_down_dib(int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}
D2D1_COLOR_F to_d2d_color(uint32_t key);

constexpr int kBrushCacheSize = 64;

struct Backdrop {
  uint32_t start, length;  // UTF-16 units of the layout
  uint32_t color;
};

struct RenderRecord {
  HWND window = nullptr;
  struct Brush {
    uint32_t key;
    ID2D1SolidColorBrush* brush;
  } brushes[kBrushCacheSize] = {};
  int brush_count = 0;
  std::vector<Backdrop> backdrops;  // waiting to be painted under a text
  ID2D1Bitmap1* target = nullptr;   // null after a failed resize: nothing is painted
  IDXGISwapChain1* swap_chain = nullptr;
  UINT swap_flags = 0;
  ID3D11Texture2D* staging = nullptr;
  ID2D1Bitmap1* readable = nullptr;  // read-back copy of an offscreen record's target
  HDC memory_dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ dib_old = nullptr;
  void* dib_pixels = nullptr;
  int dib_width = 0, dib_height = 0;
  // Made by fill_layered, which needs no target: one is made at its first
  // drawing.
  bool awaits_target = false;
};

// A brush of a colour for one drawing: taken from the record's cache, or
// made and cached while the cache has room; a brush made when it is full
// is released when this goes.
class BrushRef {
 public:
  BrushRef() = default;
  BrushRef(ID2D1SolidColorBrush* b, bool owned) : brush_(b), owned_(owned) {}
  BrushRef(BrushRef&& o) noexcept : brush_(o.brush_), owned_(o.owned_) { o.brush_ = nullptr; }
  BrushRef& operator=(BrushRef&& o) noexcept;
  BrushRef(const BrushRef&) = delete;
  BrushRef& operator=(const BrushRef&) = delete;
  ~BrushRef();
  ID2D1SolidColorBrush* get() const { return brush_; }
  bool cached() const { return brush_ && !owned_; }

 private:
  ID2D1SolidColorBrush* brush_ = nullptr;
  bool owned_ = false;
};
BrushRef brush_for(RenderRecord& record, ID2D1RenderTarget* target, uint32_t key);

// The window's record, made on first use with a swap chain of its client
// size; null when the devices are missing or the swap chain was refused
// (nothing is stored then, so the next paint tries again). offscreen: a
// record drawing into a bitmap of the client size instead, read back for
// a layered window (which then needs no swap chain of its own).
RenderRecord* render_record(HWND window, bool offscreen = false);
// The record the window holds, or null.
RenderRecord* record_of(HWND window);
// A new client size. False (and "resizing failed" printed) when the swap
// chain refused it: the record then has no target until a resize works.
bool resize(RenderRecord& record, UINT width, UINT height);
// Copies the window's back buffer (or offscreen bitmap) into the record's
// DIB section and answers its memory DC, for UpdateLayeredWindow; null
// when there is nothing to read (no device, no record, an empty client
// area, a failed copy).
HDC read_back_layered(HWND window);
// A layered window's frame of one colour (a colour key), filled straight
// into the record's DIB section without the drawing devices, for a face
// that shows nothing but its colour: the DIB's memory DC, for
// UpdateLayeredWindow, or null for an empty client area or a failed DIB.
// Makes the window's record when it has none.
HDC fill_layered(HWND window, uint32_t key);
// Releases everything the record holds and the record; clears the window's
// reference to it.
void release_record(RenderRecord* record);
// The window is going: its record with it.
void forget_window(HWND window);
// Every window's record released and the window invalidated, so that its
// next paint makes a new one (after the devices changed).
void release_all_records();
// After a lost device: every window's record released and the window
// invalidated, the devices made again.
void recover_lost_device();

// A bitmap of that pixel size in B8G8R8A8, premultiplied, at the current DPI.
ID2D1Bitmap1* create_bitmap_target(ID2D1DeviceContext* context, UINT width, UINT height,
                                   D2D1_BITMAP_OPTIONS options);

// The hidden window that gives a face without a window of its own a render
// record ("VelBaseInternal", made once).
HWND auxiliary_window();

}  // namespace vel::gui::dx
