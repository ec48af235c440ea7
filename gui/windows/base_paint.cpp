// Painting of self-drawn windows (base_paint.h).
//
// A paint always validates the window's region (BeginPaint and EndPaint
// pair up whatever happens inside), so Windows never sends WM_PAINT again
// at once: a paint asked for while one runs is dropped, not retried in a
// busy loop, and the painting flag is cleared by a scope guard even when
// the drawing raised an error.
#include "gui/windows/base_paint.h"

#include <objidl.h>  // before GDI+, which the lean Windows headers leave without it
#include <gdiplus.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/callback.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "gui/draw_renderer.h"
#include "gui/platform.h"
#include "gui/windows/d2d_renderer.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/dx_text.h"
#include "gui/windows/win32_layered.h"
#include "gui/windows/win32_platform.h"
#include "gui/windows/win32_window.h"
#include "platform/image.h"
#include "platform/win32/image_wic.h"
#include "roots.h"

namespace vel::gui::win32 {

namespace {

bool g_painting = false;
// Windows whose paint waits for the drawing devices (paints_owed).
std::vector<HWND> g_owed;
// The paint whose drawing event runs: draw-face draws on its context.
HWND g_drawing_window = nullptr;
DrawContext* g_drawing = nullptr;
// A layered frame of one colour whose drawing event runs: the context its
// first draw-face makes, if any.
struct PlainFrame {
  HWND window;
  const Cell* face;
  std::unique_ptr<DrawContext> ctx;
  bool tried = false;  // a context was asked for
};
PlainFrame* g_plain = nullptr;

struct PaintScope {
  HWND w;
  PAINTSTRUCT ps{};
  HDC dc;
  explicit PaintScope(HWND window) : w(window), dc(BeginPaint(window, &ps)) { g_painting = true; }
  ~PaintScope() {
    g_painting = false;
    EndPaint(w, &ps);
  }
};

// Faces whose windows paint themselves: base and rich-text always, windows
// and panels when they have a draw block.
bool paints_itself(const Cell& face) {
  std::string_view t = type_of(face);
  if (t == "base" || t == "rich-text") return true;
  if (t != "window" && t != "panel") return false;
  const Cell* draw = field(face, "draw");
  return draw && draw->is(TYPE_BLOCK);
}

COLORREF gdi_color(uint32_t key) { return RGB(key & 0xFF, key >> 8 & 0xFF, key >> 16 & 0xFF); }

bool gdiplus_ready() {
  static int state = 0;  // 1 started, -1 refused
  if (state == 0) {
    Gdiplus::GdiplusStartupInput input{};
    ULONG_PTR token = 0;
    state = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok ? 1 : -1;
  }
  return state > 0;
}

// Without Direct3D: the face's colour, its image stretched over the client
// area, and for a base face its text with the face's font, alignment and
// colour, through GDI+.
void fill_background(HWND w, HDC dc, const Cell& face) {
  RECT client{};
  GetClientRect(w, &client);
  const Cell* color = field(face, "color");
  HBRUSH brush = color && color->is(TYPE_TUPLE) ? CreateSolidBrush(gdi_color(dx::color_key(*color))) : nullptr;
  FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
  if (brush) DeleteObject(brush);
}

may_gc void gdiplus_paint(HWND w, HDC dc, const Cell& face_in) {
  RootedCell face(face_in);
  fill_background(w, dc, *face);
  if (!gdiplus_ready()) return;
  RECT client{};
  GetClientRect(w, &client);
  using namespace Gdiplus;
  GpGraphics* g = nullptr;
  if (DllExports::GdipCreateFromHDC(dc, &g) != Ok) return;
  std::unique_ptr<GpGraphics, void (*)(GpGraphics*)> graphics(g, [](GpGraphics* p) { DllExports::GdipDeleteGraphics(p); });
  if (const Cell* image = field(*face, "image"); image && image->is(TYPE_IMAGE)) {
    if (image::Node* n = img::node_of(*image)) {
      image::Lock lock;
      if (void* bitmap = image::to_gdiplus_bitmap(n, lock)) {
        DllExports::GdipDrawImageRectI(g, static_cast<GpImage*>(bitmap), 0, 0, client.right, client.bottom);
        image::release_gdiplus_bitmap(bitmap, lock);
      }
    }
  }
  const Cell* text = field(*face, "text");
  if (type_of(*face) != "base" || !text || !text->is(TYPE_STRING)) return;
  std::wstring t = dx::wide_text(*text);
  std::wstring family = L"Tahoma";
  float points = 9;
  INT style = FontStyleRegular;
  COLORREF sys = GetSysColor(COLOR_WINDOWTEXT);
  uint32_t argb = 0xFF000000u | uint32_t(GetRValue(sys)) << 16 | uint32_t(GetGValue(sys)) << 8 | GetBValue(sys);
  if (const Cell* font = field(*face, "font"); font && font->is(TYPE_OBJECT)) {
    if (const Cell* n = field(*font, "name"); n && n->is(TYPE_STRING)) family = dx::wide_text(*n);
    if (const Cell* s = field(*font, "size"); s && s->is(TYPE_INTEGER) && s->i2() > 0 && s->i2() < 4096)
      points = float(s->i2());
    if (const Cell* c = field(*font, "color"); c && c->is(TYPE_TUPLE)) {
      uint32_t k = dx::color_key(*c);
      argb = (255u - (k >> 24)) << 24 | (k & 0xFF) << 16 | (k >> 8 & 0xFF) << 8 | (k >> 16 & 0xFF);
    }
  }
  int flags = dx::para_flags(*face);
  GpFontFamily* fam = nullptr;
  if (DllExports::GdipCreateFontFamilyFromName(family.c_str(), nullptr, &fam) != Ok &&
      DllExports::GdipGetGenericFontFamilySansSerif(&fam) != Ok)
    return;
  GpFont* gfont = nullptr;
  GpStringFormat* format = nullptr;
  GpSolidFill* fill = nullptr;
  if (DllExports::GdipCreateFont(fam, points, style, UnitPoint, &gfont) == Ok &&
      DllExports::GdipCreateStringFormat(flags & dx::PARA_WRAP ? 0 : StringFormatFlagsNoWrap, LANG_NEUTRAL, &format) == Ok &&
      DllExports::GdipCreateSolidFill(ARGB(argb), &fill) == Ok) {
    DllExports::GdipSetTextRenderingHint(g, TextRenderingHintAntiAliasGridFit);
    DllExports::GdipSetStringFormatAlign(format, flags & dx::PARA_CENTER  ? StringAlignmentCenter
                                                 : flags & dx::PARA_RIGHT ? StringAlignmentFar
                                                                          : StringAlignmentNear);
    DllExports::GdipSetStringFormatLineAlign(format, flags & dx::PARA_MIDDLE   ? StringAlignmentCenter
                                                     : flags & dx::PARA_BOTTOM ? StringAlignmentFar
                                                                               : StringAlignmentNear);
    DllExports::GdipSetStringFormatTrimming(format, StringTrimmingNone);
    RectF box(0, 0, float(client.right), float(client.bottom));
    DllExports::GdipDrawString(g, t.c_str(), INT(t.size()), gfont, &box, format, fill);
  }
  if (fill) DllExports::GdipDeleteBrush(fill);
  if (format) DllExports::GdipDeleteStringFormat(format);
  if (gfont) DllExports::GdipDeleteFont(gfont);
  DllExports::GdipDeleteFontFamily(fam);
}

bool is_layered(HWND w) { return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; }

// A base or rich-text face whose colour is none or translucent.
bool wants_layered(const Cell& face) {
  std::string_view t = type_of(face);
  if (t != "base" && t != "rich-text") return false;
  const Cell* color = field(face, "color");
  return !color || !dx::is_opaque(*color);
}

may_gc void draw_face_on(DrawContext& ctx, HWND w, const Cell& face_in, bool report = true);

// A face that shows nothing but its colour (no image, text or draw
// block): its colour key, as the drawing clears its target to.
bool plain_color(const Cell& face, uint32_t* key) {
  std::string_view t = type_of(face);
  if (t != "base" && t != "window") return false;
  const Cell* draw = field(face, "draw");
  const Cell* image = field(face, "image");
  const Cell* text = field(face, "text");
  if ((draw && draw->is(TYPE_BLOCK)) || (image && image->is(TYPE_IMAGE)) || (t == "base" && text && text->is(TYPE_STRING)))
    return false;
  const Cell* color = field(face, "color");
  *key = color ? dx::color_key(*color) : dx::kTransparent;
  // A window without a colour has the system's face colour.
  if (*key == dx::kTransparent && t == "window") return false;
  return true;
}

// A layered window's frame: the face drawn off-screen into its render
// record, read back, and handed to UpdateLayeredWindow with per-pixel
// alpha. A face of one colour is filled straight into the frame's pixels,
// without the drawing devices, unless its drawing event draws on it.
// Nothing is pushed when the read-back fails.
may_gc void paint_layered(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  HDC dc = nullptr;
  uint32_t key = 0;
  if (plain_color(*face, &key)) {
    PlainFrame frame{w, face.get()};
    struct Current {
      explicit Current(PlainFrame* f) : saved_w(g_drawing_window), saved_c(g_drawing), saved_p(g_plain) {
        g_drawing_window = f->window, g_drawing = nullptr, g_plain = f;
      }
      ~Current() { g_drawing_window = saved_w, g_drawing = saved_c, g_plain = saved_p; }
      HWND saved_w;
      DrawContext* saved_c;
      PlainFrame* saved_p;
    } current(&frame);
    MSG m{};
    m.hwnd = w;
    m.message = WM_PAINT;
    make_event(m, event::EVT_DRAWING, 0);
    if (frame.ctx) {
      frame.ctx->end();
      dc = dx::read_back_layered(w);
    } else {
      dc = dx::fill_layered(w, key);
    }
  } else {
    if (dx::devices().no_directx || !dx::start_drawing() || dx::devices().no_directx) return;
    std::unique_ptr<DrawContext> ctx = dx::window_context(w, *face, true);
    draw_face_on(*ctx, w, *face);
    dc = dx::read_back_layered(w);
  }
  if (!dc) return;
  RECT client{};
  GetClientRect(w, &client);
  SIZE size{client.right, client.bottom};
  POINT origin{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  dx::keep_clear_of_worker();
  UpdateLayeredWindow(w, nullptr, nullptr, &size, dc, &origin, 0, &blend, ULW_ALPHA);
}

may_gc LRESULT paint(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  // What is painted goes to the display when the paint ends.
  dx::keep_clear_of_worker();
  PaintScope scope(w);
  // The devices started ahead are still being made: the window shows its
  // colour meanwhile and the GUI thread goes on; it paints once they are
  // made (the event loop sees to it).
  if (dx::ahead_pending()) {
    trace_start("paint: owed to the devices");
    fill_background(w, scope.dc, *face);
    if (std::find(g_owed.begin(), g_owed.end(), w) == g_owed.end()) g_owed.push_back(w);
    return 0;
  }
  if (dx::devices().no_directx || !dx::start_drawing() || dx::devices().no_directx) {
    gdiplus_paint(w, scope.dc, *face);
    return 0;
  }
  std::unique_ptr<DrawContext> ctx = dx::window_context(w, *face, false);
  draw_face_on(*ctx, w, *face);
  trace_start("paint: drawn");
  return 0;
}

// The face's draw block, or without one its on-drawing actor drawing
// through draw-face on this context. Without report, an error of the
// draw block is raised once the drawing ends.
may_gc void draw_face_on(DrawContext& ctx, HWND w, const Cell& face_in, bool report) {
  RootedCell face(face_in);
  const Cell* draw = field(*face, "draw");
  if (draw && draw->is(TYPE_BLOCK)) {
    RootedCell cmds(*draw);
    do_draw(ctx, *cmds, report, true);
    return;
  }
  if (!ctx.begin()) return;
  struct Current {
    Current(HWND w, DrawContext* c) : saved_w(g_drawing_window), saved_c(g_drawing) {
      g_drawing_window = w, g_drawing = c;
    }
    ~Current() { g_drawing_window = saved_w, g_drawing = saved_c; }
    HWND saved_w;
    DrawContext* saved_c;
  } current(w, &ctx);
  MSG m{};
  m.hwnd = w;
  m.message = WM_PAINT;
  make_event(m, event::EVT_DRAWING, 0);
  ctx.end();
}

}  // namespace

bool paint_message(HWND w, UINT msg, WPARAM, LRESULT* result) noexcept {
  WindowData* d = data_of(w);
  if (!d || !d->face_slot) return false;
  if (msg == WM_PAINT) d->paints_here = true, d->invalid = false;
  return callback_boundary(false, [&] {
    RootedCell face(face_of_window(w));
    // A layered window paints itself whatever it holds: its frames are
    // pushed, never drawn by Windows.
    if (!face->is(TYPE_OBJECT) || !(paints_itself(*face) || is_layered(w))) return false;
    if (msg == WM_ERASEBKGND) {
      *result = 1;  // painted with the rest: no flicker
      return true;
    }
    if (g_painting) {
      ValidateRect(w, nullptr);
      *result = 0;
      return true;
    }
    if (is_layered(w)) {
      // Its pixels go through UpdateLayeredWindow, not the paint.
      PaintScope scope(w);
      paint_layered(w, *face);
      *result = 0;
      return true;
    }
    *result = paint(w, *face);
    return true;
  });
}

namespace {

// A layered window's frame, drawn and pushed now.
may_gc void push_frame(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  if (WindowData* d = data_of(w)) d->frame_owed = false;
  g_painting = true;
  struct Clear {
    ~Clear() { g_painting = false; }
  } clear;
  paint_layered(w, *face);
}

}  // namespace

may_gc void refresh(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  if (!w || !IsWindow(w)) return;
  if (face->is(TYPE_OBJECT) && wants_layered(*face) && !is_layered(w) && !dx::devices().no_directx) {
    // The swap chain made for the plain window is made again for the
    // layered one.
    dx::release_record(dx::record_of(w));
    if (windows8_or_later()) SetWindowLongPtrW(w, GWL_EXSTYLE, GetWindowLongPtrW(w, GWL_EXSTYLE) | WS_EX_LAYERED);
    else make_layered_popup(w);
  }
  if (is_layered(w) && face->is(TYPE_OBJECT) && !g_painting) {
    // Nothing of a hidden top-level window shows: its layered children
    // draw their frames when it shows, so that a window being built is not
    // drawn piece by piece, nor the drawing devices needed before then.
    HWND top = GetAncestor(w, GA_ROOT);
    if (top && top != w && !IsWindowVisible(top)) {
      if (WindowData* d = data_of(w)) {
        d->frame_owed = true;
        return;
      }
    }
    push_frame(w, *face);
    return;
  }
  // Until its paint, a window asked to paint again is not asked twice
  // (each request is a trip to the window server).
  WindowData* d = data_of(w);
  if (d && d->paints_here && d->invalid) return;
  InvalidateRect(w, nullptr, TRUE);
  if (d) d->invalid = true;
}

may_gc void push_owed_frames(HWND w) {
  std::vector<HWND> owed;
  EnumChildWindows(
      w,
      [](HWND c, LPARAM out) -> BOOL {
        if (WindowData* d = data_of(c); d && d->frame_owed) reinterpret_cast<std::vector<HWND>*>(out)->push_back(c);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&owed));
  for (HWND c : owed) {
    WindowData* d = data_of(c);
    if (!d || !d->frame_owed) continue;  // gone, or drawn meanwhile
    d->frame_owed = false;
    RootedCell face(face_of_window(c));
    if (face->is(TYPE_OBJECT) && is_layered(c) && !g_painting) push_frame(c, *face);
  }
}

bool paints_itself(HWND w, const Cell& face) { return paints_itself(face) || is_layered(w); }

may_gc Cell render_face(HWND w, const Cell& face_in, uint32_t width, uint32_t height) {
  RootedCell face(face_in);
  if (dx::devices().no_directx || !dx::start_drawing() || dx::devices().no_directx) return none_cell();
  RootedCell image;
  std::vector<uint8_t> clear(size_t(width) * height * 4);
  img::make_from_pixels(image.get(), width, height, clear.data());
  if (!width || !height) return *image;
  std::unique_ptr<DrawContext> ctx = dx::face_image_context(w, *face, *image);
  draw_face_on(*ctx, w, *face, false);
  return *image;
}

may_gc void print_face(HWND w, HDC dc, const Cell& face) { gdiplus_paint(w, dc, face); }

may_gc void draw_face(HWND w, const Cell& cmds_in) {
  if (!w || w != g_drawing_window) return;
  RootedCell cmds(cmds_in);
  // A frame of one colour drawn on after all: drawn through the devices,
  // from its colour up.
  if (!g_drawing && g_plain && g_plain->window == w && !g_plain->tried) {
    g_plain->tried = true;
    if (!dx::devices().no_directx && dx::start_drawing() && !dx::devices().no_directx) {
      std::unique_ptr<DrawContext> ctx = dx::window_context(w, *g_plain->face, true);
      if (ctx->begin()) {
        g_plain->ctx = std::move(ctx);
        g_drawing = g_plain->ctx.get();
      }
    }
  }
  if (g_drawing) draw_more(*g_drawing, *cmds);
}

may_gc void draw_image(const Cell& image, const Cell& cmds) {
  RootedCell img(image);
  std::unique_ptr<DrawContext> ctx = dx::image_context(*img);
  do_draw(*ctx, cmds, false, false);
}

void resize_render(HWND w) noexcept {
  if (dx::RenderRecord* r = dx::record_of(w)) {
    RECT client{};
    GetClientRect(w, &client);
    dx::resize(*r, UINT(std::max<LONG>(0, client.right)), UINT(std::max<LONG>(0, client.bottom)));
  }
  // A layered window shows nothing new until its next frame is pushed.
  if (is_layered(w))
    callback_boundary(0, [&] {
      RootedCell face(face_of_window(w));
      if (face->is(TYPE_OBJECT)) refresh(w, *face);
      return 0;
    });
}

bool paints_owed() { return !g_owed.empty(); }

void release_owed_paints() {
  for (HWND w : g_owed)
    if (IsWindow(w)) InvalidateRect(w, nullptr, FALSE);
  g_owed.clear();
}

}  // namespace vel::gui::win32
