// The Direct2D renderer (d2d_renderer.h).
//
// One context per drawing keeps the pens, fill, stroke, font, shadows and
// transformation; push_state copies them with a drawing state block. Every
// closed shape is filled first, then stroked. A gradient without geometry
// is fitted to each shape's box just before the call and unfitted after.
//
// Clips: a rectangle under a transformation that keeps axes, up to depth
// 32, is an axis-aligned clip. Any other clip (a shape, a turned
// rectangle, depth past 32) draws what follows into an offscreen bitmap
// which, when the clip is popped, fills the clip's geometry on the target
// below: the same pixels as a layer with a geometric mask, on every
// Direct2D implementation (some ignore layers).
#include "gui/windows/d2d_renderer.h"

#include <d2d1_1.h>
#include <d2d1_1helper.h>
#include <initguid.h>  // the effects' class identifiers, defined here
#include <d2d1effects.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "errors.h"
#include "gui/platform.h"
#include "gui/windows/dx_device.h"
#include "gui/windows/dx_text.h"
#include "gui/windows/win32_layered.h"
#include "platform/image.h"
#include "platform/win32/com.h"
#include "platform/win32/image_wic.h"
#include "roots.h"

namespace vel::gui::dx {

namespace {

using platform::win32::Com;

// A shared COM reference: copies take their own.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // adopts
  // A copy takes its own reference, so the copy and the original each release once.
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Takes its argument by value and swaps, so self-assignment and moves both work. The old pointer
  // leaves with o and is released when o is destroyed.
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases any held pointer before handing out the slot, so a creating call writing into it, as
  // in CreatePathGeometry(g.out()), does not leak the previous object.
  T** out() {
    *this = Ref();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

D2D1_POINT_2F pt(DrawPoint p) { return {p.x, p.y}; }
// Narrows the double matrix to floats. The fields map in order m11, m12, m21, m22, dx, dy onto
// _11, _12, _21, _22, _31, _32; ours() is the reverse mapping.
D2D1_MATRIX_3X2_F d2d(const DrawMatrix& m) {
  return {float(m.m11), float(m.m12), float(m.m21), float(m.m22), float(m.dx), float(m.dy)};
}
DrawMatrix ours(const D2D1_MATRIX_3X2_F& m) { return {m._11, m._12, m._21, m._22, m._31, m._32}; }

// Whether the matrix keeps rectangles axis-aligned.
bool keeps_axes(const DrawMatrix& m) {
  // Tolerance so that near-zero sines and cosines from float rotations still count as zero.
  constexpr double eps = 0.000001;
  // True when the off-diagonal terms vanish (scale and translation) or the diagonal ones do (a
  // quarter turn, possibly scaled). For example, rotating by 90 degrees gives m11 and m22 near 0,
  // so a rectangle still maps to an axis-aligned rectangle.
  return (std::fabs(m.m12) < eps && std::fabs(m.m21) < eps) || (std::fabs(m.m11) < eps && std::fabs(m.m22) < eps);
}

// Pen and fill kinds.
enum Kind : int { OFF = 0, COLOR = 1, FIXED = 2, FITTED = 3 };

// The whole drawing state. push_state and begin_pattern copy it by value; the Ref members are
// shared, so a copy points at the same brush objects.
struct State {
  Ref<ID2D1Brush> pen, fill;
  // saved_pen_kind is the pen kind to bring back when the line width leaves 0; -1 means there is
  // none to bring back.
  int pen_kind = COLOR, fill_kind = OFF, saved_pen_kind = -1;
  uint32_t pen_color = 0, fill_color = 0;
  GradientType pen_type = GradientType::linear, fill_type = GradientType::linear;
  // A width of 0 turns the pen off (see set_line_width) rather than drawing hairlines.
  float width = 1;
  LineJoin join = LineJoin::miter;
  LineCap cap = LineCap::flat;
  std::vector<float> dashes;
  Ref<ID2D1StrokeStyle> stroke;
  Ref<IDWriteTextFormat> format;
  bool text_color_from_font = false;
  uint32_t text_color = 0;
  std::vector<Shadow> shadows;
  // Counts the clips pushed so far, both axis-aligned ones and layers. Clips are unwound down to
  // this number on pop_state and end.
  int clip_depth = 0;
  // Kept equal to the target's transform, so that layers, patterns and pop_state can set it again.
  DrawMatrix matrix;
  bool anti_alias = true;
};

// A clip that is not an axis-aligned one: the target drawn on below it,
// the offscreen target above it, and the clip's geometry where the bitmap
// goes when it is popped.
struct Layer {
  Ref<ID2D1RenderTarget> below;
  Ref<ID2D1BitmapRenderTarget> offscreen;
  Ref<ID2D1Geometry> mask;  // in target coordinates; null: an empty clip
};

// Rectangle clips up to this depth can be axis-aligned; from the 33rd on, every clip becomes a
// layer.
constexpr int kAxisClipDepth = 32;

// One instance per drawing. begin must return true before any drawing call. end unwinds patterns,
// clips, the open shape and saved states, then finishes the target.
class D2DDraw final : public DrawContext {
 public:
  // An image of none means the drawing goes to the window's render record. A window with an image
  // draws the face onto that image.
  D2DDraw(HWND window, const Cell& face, const Cell& image, bool read_back)
      : window_(window), face_(face), image_(image), read_back_(read_back) {}
  ~D2DDraw() override = default;

  may_gc bool begin() override;
  may_gc void end() override;

  void set_pen_off() override { s_.pen_kind = OFF; }
  // The brush is made even when the width is 0. The pen then stays off, but COLOR is remembered so
  // that a later non-zero width turns it on.
  void set_pen_color(uint32_t c) override {
    s_.pen_color = c;
    s_.pen = solid(c);
    s_.pen_kind = s_.width == 0 ? OFF : COLOR;
    if (s_.width == 0) s_.saved_pen_kind = COLOR;
  }
  void set_fill_off() override { s_.fill_kind = OFF; }
  void set_fill_color(uint32_t c) override {
    s_.fill_color = c;
    s_.fill = solid(c);
    s_.fill_kind = COLOR;
  }
  may_gc void set_gradient(const Gradient& g, bool fill) override;
  may_gc void begin_pattern(DrawPoint size, const ImageBrush& brush, bool fill) override;
  may_gc void end_pattern(bool abandoned) override;
  may_gc void set_bitmap(const Cell& image, const ImageBrush& brush, bool fill) override;

  // Example: a colour pen at width 2, then set_line_width(0), stores saved_pen_kind = COLOR and
  // turns the pen off. A later set_line_width(3) brings COLOR back. Setting the same width again
  // returns early, so the saved kind is not overwritten.
  void set_line_width(float w) override {
    if (w == s_.width) return;
    if (w == 0) {
      s_.saved_pen_kind = s_.pen_kind;
      s_.pen_kind = OFF;
    } else if (s_.width == 0 && s_.saved_pen_kind >= 0) {
      s_.pen_kind = s_.saved_pen_kind;
    }
    s_.width = w;
  }
  // Each change of join, cap or dashes builds a new stroke style at once, so the next stroke uses
  // it.
  void set_line_join(LineJoin j) override {
    s_.join = j;
    make_stroke();
  }
  void set_line_cap(LineCap c) override {
    s_.cap = c;
    make_stroke();
  }
  void set_line_pattern(const std::vector<float>& dashes) override {
    s_.dashes = dashes;
    make_stroke();
  }

  may_gc void draw_line(const std::vector<DrawPoint>& p) override;
  may_gc void draw_triangle(DrawPoint a, DrawPoint b, DrawPoint c) override { polygon({a, b, c}); }
  may_gc void draw_polygon(const std::vector<DrawPoint>& p) override { polygon(p); }
  may_gc void draw_box(DrawPoint p1, DrawPoint p2, float radius) override;
  may_gc void draw_circle(DrawPoint c, float rx, float ry) override {
    ellipse({{c.x, c.y}, rx, ry});
  }
  may_gc void draw_ellipse(DrawPoint tl, DrawPoint size) override {
    // Converts a top-left point and size to a centre and radii. For example, tl (10,20) with size
    // (40,10) gives centre (30,25) and radii 20 and 5.
    ellipse({{tl.x + size.x / 2, tl.y + size.y / 2}, size.x / 2, size.y / 2});
  }
  may_gc void draw_arc(DrawPoint center, DrawPoint radii, float start, float sweep, bool closed) override;
  may_gc void draw_curve(const std::vector<DrawPoint>& p) override;
  may_gc void draw_spline(const std::vector<DrawPoint>& p, bool closed) override;
  may_gc bool paint_image(const Cell& image, const std::vector<DrawPoint>& dest, const DrawPoint* crop_offset,
                          const DrawPoint* crop_size) override;
  may_gc void draw_text(DrawPoint position, const Cell& text) override;
  may_gc void set_font(const Cell& font) override;
  // Applied to the current target at once. It is also kept in the state, so new layers and
  // pop_state can apply it again.
  void set_anti_alias(bool on) override {
    s_.anti_alias = on;
    rt_->SetAntialiasMode(on ? D2D1_ANTIALIAS_MODE_PER_PRIMITIVE : D2D1_ANTIALIAS_MODE_ALIASED);
  }
  // Shadows accumulate until set_shadow_off. Only boxes and ellipses (circles, ellipses and
  // full-sweep arcs) pass through draw_shadows.
  void add_shadow(const Shadow& s) override { s_.shadows.push_back(s); }
  void set_shadow_off() override { s_.shadows.clear(); }

  may_gc void shape_begin(bool clip) override;
  void shape_move(DrawPoint p) override;
  void shape_line(DrawPoint p) override;
  void shape_arc(DrawPoint end, float rx, float ry, float rotation, bool sweep, bool large) override;
  void shape_cubic(DrawPoint c1, DrawPoint c2, DrawPoint end) override;
  void shape_quadratic(DrawPoint c, DrawPoint end) override;
  void shape_close() override;
  may_gc void shape_end() override;

  may_gc void push_clip_rect(DrawPoint p1, DrawPoint p2, ClipMode mode) override;
  may_gc void push_clip_shape(ClipMode mode) override;
  void pop_clip() override;

  void apply_rotate(DrawTarget t, float angle, DrawPoint c) override { transform(t, matrix_rotate(angle, c)); }
  void apply_scale(DrawTarget t, float sx, float sy, DrawPoint c) override { transform(t, matrix_scale(sx, sy, c)); }
  void apply_translate(DrawTarget t, DrawPoint o) override { transform(t, matrix_translate(o.x, o.y)); }
  void apply_skew(DrawTarget t, float ax, float ay, DrawPoint c) override { transform(t, matrix_skew(ax, ay, c)); }
  // Rotation, then scaling, then translation, each acting in the
  // coordinates the one before made.
  void apply_transform(DrawTarget t, DrawPoint c, float angle, float sx, float sy, DrawPoint o) override {
    DrawMatrix m = matrix_rotate(angle, c);
    m = matrix_multiply(matrix_scale(sx, sy, c), m);
    m = matrix_multiply(matrix_translate(o.x, o.y), m);
    transform(t, m);
  }
  void apply_matrix(DrawTarget t, const DrawMatrix& m) override { transform(t, m); }
  void apply_reset_matrix(DrawTarget t) override;
  void apply_invert_matrix(DrawTarget t) override;

  void push_state() override;
  void pop_state() override;

 private:
  // If creation fails, the Ref is empty. paint_with skips empty brushes, so that fill or stroke
  // draws nothing.
  Ref<ID2D1Brush> solid(uint32_t color) {
    ID2D1SolidColorBrush* b = nullptr;
    rt_->CreateSolidColorBrush(to_d2d_color(color), &b);
    return Ref<ID2D1Brush>(b);
  }
  void make_stroke();
  // The only place both the state's matrix and the target's transform are set, which keeps the two
  // in step.
  void set_matrix(const DrawMatrix& m) {
    s_.matrix = m;
    rt_->SetTransform(d2d(m));
  }
  // Combines m with the target's matrix, acting in its coordinates.
  void transform(DrawTarget t, const DrawMatrix& m);
  Ref<ID2D1PathGeometry> path(const std::vector<DrawPoint>& p, bool closed, bool filled);
  // The path is closed, and it is a filled figure only while the fill is on. The points' bounding
  // box is used to fit gradients.
  void polygon(const std::vector<DrawPoint>& p) { paint(path(p, true, s_.fill_kind != OFF).get(), box_of(p)); }
  void ellipse(const D2D1_ELLIPSE& e);
  D2D1_RECT_F box_of(const std::vector<DrawPoint>& p) const;
  // Fills (unless the fill is off) and strokes (unless the pen is off) a
  // geometry; box is its bounding box, for fitted gradients.
  void paint(ID2D1Geometry* g, D2D1_RECT_F box);
  template <typename Fill, typename Stroke>
  void paint_with(D2D1_RECT_F box, Fill&& fill, Stroke&& stroke);
  // Fits a gradient brush to the box; undone by the returned matrix.
  bool fit(ID2D1Brush* b, GradientType type, D2D1_RECT_F box, D2D1_MATRIX_3X2_F* undo);
  Ref<ID2D1Bitmap> bitmap_of(const Cell& image);
  void push_layer(Ref<ID2D1Geometry> mask);
  void pop_layer();
  void paint_background();
  void draw_shadows(D2D1_RECT_F box, const std::function<void()>& shape);

  // Null for an image drawing: no background, and the image's own DPI.
  HWND window_;
  RootedCell face_, image_;
  // True for a layered window's frame, which is rendered into its record and not presented.
  bool read_back_;
  // Set only when drawing onto an image; it selects the image paths in begin and end.
  image::Node* node_ = nullptr;
  // Set only when drawing to a window; it holds the render target and the swap chain.
  RenderRecord* record_ = nullptr;
  Ref<ID2D1RenderTarget> target_;  // the drawing's own target
  ID2D1RenderTarget* rt_ = nullptr;  // where drawing goes now (a layer's or a pattern's bitmap)
  // Set after BeginDraw, so end only finishes a drawing that really started.
  bool began_ = false;
  State s_;
  // Each push_state entry pairs the state copy with its Direct2D state block. The block is null if
  // it could not be made.
  std::vector<std::pair<State, Ref<ID2D1DrawingStateBlock>>> saved_;
  std::vector<bool> axis_clip_;  // per clip depth: axis-aligned (true) or a layer
  // A stack that runs in step with the clips whose axis_clip_ entry is false.
  std::vector<Layer> layers_;
  // The open shape path.
  Ref<ID2D1PathGeometry> shape_;
  Ref<ID2D1GeometrySink> sink_;
  // figure_open_ tells shape_move whether a figure must be ended before a new one begins.
  bool shape_clip_ = false, figure_open_ = false;
  // The last point added, where shape_close starts the next figure.
  D2D1_POINT_2F current_{0, 0};
  // A pattern being drawn.
  struct Pattern {
    // Null when the tile could not be made. end_pattern then only pops the entry.
    Ref<ID2D1BitmapRenderTarget> tile;
    // The target to return to when the pattern ends.
    ID2D1RenderTarget* below;
    State state;
    ImageBrush brush;
    bool fill;
  };
  std::vector<Pattern> patterns_;
};

// The factory from the shared devices. Only begin checks it for null.
ID2D1Factory* factory() { return devices().d2d; }

// --- the frame -------------------------------------------------------------------------------

may_gc bool D2DDraw::begin() {
  start_drawing();
  Devices& d = devices();
  // Without a Direct2D factory nothing is drawn and the caller sees false.
  if (!d.d2d) return false;
  if (window_ && image_->is(TYPE_NONE)) {
    // A layered window's frame is read back: it draws off-screen, which
    // needs no swap chain on the window.
    record_ = render_record(window_, read_back_);
    if (!record_ || !record_->target || !d.context) return false;
    // The shared device context is pointed at the record's target for this drawing. end detaches
    // it with SetTarget(nullptr).
    d.context->SetTarget(record_->target);
    d.context->SetDpi(d.dpi, d.dpi);
    // Ref adopts the pointer, so a reference is added first; the devices keep their own.
    d.context->AddRef();
    target_ = Ref<ID2D1RenderTarget>(d.context);
  } else {
    // Drawing onto an image goes through a WIC bitmap render target over the image's loaded
    // bitmap, in premultiplied BGRA.
    node_ = img::node_of(*image_);
    if (!node_) return false;
    IWICBitmapSource* source = image::get_loaded_bitmap(node_);
    Com<IWICBitmap> bitmap;
    D2D1_RENDER_TARGET_PROPERTIES props = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
    // A missing bitmap, a bitmap that is not an IWICBitmap, or a failed target creation all print
    // a message and fire NO_MEMORY.
    if (!source || FAILED(source->QueryInterface(__uuidof(IWICBitmap), reinterpret_cast<void**>(bitmap.out()))) ||
        FAILED(d.d2d->CreateWicBitmapRenderTarget(bitmap.get(), &props, target_.out()))) {
      std::fputs("CreateWicBitmapRenderTarget failed in draw-begin\n", stdout);
      fire(ErrId::NO_MEMORY);
    }
    // A face drawn onto an image is drawn in units, as on its window.
    if (window_) target_->SetDpi(d.dpi, d.dpi);
  }
  rt_ = target_.get();
  // Not every implementation starts a WIC target from the bitmap's pixels:
  // they are copied in first, over a cleared target, the same either way.
  Ref<ID2D1Bitmap> original;
  // The image's current pixels as a Direct2D bitmap. If it cannot be made, the target is dropped
  // before the error fires.
  if (node_ && FAILED(rt_->CreateBitmapFromWicBitmap(image::get_loaded_bitmap(node_), nullptr, original.out()))) {
    target_ = Ref<ID2D1RenderTarget>();
    fire(ErrId::NO_MEMORY);
  }
  // began_ is set right after BeginDraw, so end matches every BeginDraw with one EndDraw.
  rt_->BeginDraw();
  began_ = true;
  if (original) {
    // Clearing to transparent and copying with nearest-neighbour at full opacity gives the image's
    // pixels unchanged, whatever the target started with.
    rt_->Clear(D2D1::ColorF(0, 0, 0, 0));
    rt_->DrawBitmap(original.get(), nullptr, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR);
  }
  // ClearType is used only for a window drawn to its own swap chain. Read-back layered frames and
  // every image drawing use grayscale text.
  rt_->SetTextAntialiasMode(window_ && !read_back_ && image_->is(TYPE_NONE) ? D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE
                                                                             : D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  rt_->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  // Confines image drawings to the image's pixel bounds. end pops this clip before EndDraw.
  if (node_) rt_->PushAxisAlignedClip({0, 0, float(node_->width), float(node_->height)}, D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  rt_->SetTransform(D2D1::Matrix3x2F::Identity());
  // The pen and fill start as brushes of colour key 0. Since the fill kind starts OFF, only the
  // pen is used until a fill is set.
  s_.pen = solid(0);
  s_.fill = solid(0);
  make_stroke();
  // A window's face background is painted before any drawing commands, so they draw over it.
  if (window_) paint_background();
  return true;
}

may_gc void D2DDraw::end() {
  if (!began_) return;
  began_ = false;
  while (!patterns_.empty()) end_pattern(true);
  while (s_.clip_depth > 0) pop_clip();
  // A shape left open is closed and dropped without being painted.
  if (sink_) {
    sink_->Close();
    sink_ = Ref<ID2D1GeometrySink>();
  }
  shape_ = Ref<ID2D1PathGeometry>();
  saved_.clear();
  // The context is reset to fresh defaults, so a later begin on it starts clean.
  s_ = State();
  if (node_) rt_->PopAxisAlignedClip();
  // The EndDraw result is checked only on the window path. For an image it is ignored, and the
  // node is invalidated in any case.
  HRESULT hr = rt_->EndDraw();
  Devices& d = devices();
  if (node_) {
    target_ = Ref<ID2D1RenderTarget>();
    image::invalidate(node_);
    return;
  }
  // Detaches the record's target from the shared device context, so the context holds no reference
  // to it between drawings.
  if (d.context) d.context->SetTarget(nullptr);
  target_ = Ref<ID2D1RenderTarget>();
  // A lost device is rebuilt, and the whole window is invalidated to paint again with the new
  // devices.
  if (hr == HRESULT(D2DERR_RECREATE_TARGET)) {
    recover_lost_device();
    InvalidateRect(window_, nullptr, FALSE);
    return;
  }
  // Read-back frames and records without a swap chain are done at this point; nothing is
  // presented.
  if (read_back_ || !record_ || !record_->swap_chain) return;
  // Shared by all windows. After an occluded present, later presents first test with
  // DXGI_PRESENT_TEST and present for real only once the test is no longer occluded.
  static bool occluded = false;
  HRESULT p = S_OK;
  if (occluded) p = record_->swap_chain->Present(0, DXGI_PRESENT_TEST);
  if (SUCCEEDED(p) && p != DXGI_STATUS_OCCLUDED) p = record_->swap_chain->Present(0, 0);
  if (p == S_OK) {
    occluded = false;
  } else if (p == DXGI_STATUS_OCCLUDED) {
    occluded = true;
  } else if (p == DXGI_ERROR_DEVICE_REMOVED || p == DXGI_ERROR_DEVICE_RESET) {
    recover_lost_device();
    InvalidateRect(window_, nullptr, FALSE);
  } else {
    // Any other present failure is only printed; the frame is lost until the next paint.
    std::printf("draw-end error: %ld\n", long(p));
  }
}

// The face's colour (transparent without one), its image stretched over
// its size, and its text in its box for faces other than windows.
void D2DDraw::paint_background() {
  const Cell* color = field(*face_, "color");
  // A missing colour field gives kTransparent, which is the only value the window and panel check
  // below treats as no colour.
  uint32_t background = color ? color_key(*color) : kTransparent;
  // A window or panel without a colour has the system's face colour: its
  // swap chain has no transparency to show.
  std::string_view type = type_of(*face_);
  if (background == kTransparent && (type == "window" || type == "panel")) {
    COLORREF sys = GetSysColor(COLOR_BTNFACE);
    // The COLORREF channels packed as red in the low byte, green at bit 8 and blue at bit 16. This
    // is the same layout a COLORREF has, so for example RGB(240,240,240) gives 0xF0F0F0.
    background = uint32_t(GetRValue(sys)) | uint32_t(GetGValue(sys)) << 8 | uint32_t(GetBValue(sys)) << 16;
  }
  rt_->Clear(to_d2d_color(background));
  D2D1_SIZE_F size = rt_->GetSize();
  // A face image is stretched over the whole target with linear filtering. If its bitmap cannot be
  // made, it is skipped without an error.
  if (const Cell* image = field(*face_, "image"); image && image->is(TYPE_IMAGE)) {
    RootedCell held(*image);
    if (Ref<ID2D1Bitmap> b = bitmap_of(*held)) {
      rt_->DrawBitmap(b.get(), {0, 0, size.width, size.height}, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR);
    }
  }
  // Windows stop here: they have no text drawn on them.
  if (type == "window") return;
  const Cell* text = field(*face_, "text");
  if (!text || !text->is(TYPE_STRING)) return;
  Layout l;
  RootedCell t(*text);
  if (!face_layout(*face_, *t, &l)) return;
  uint32_t color_of_text = 0;
  // The text colour comes from the font's colour tuple. A key of 0 counts as no colour, so it also
  // falls back to the system window-text colour.
  if (const Cell* font = field(*face_, "font"); font && font->is(TYPE_OBJECT))
    if (const Cell* c = field(*font, "color"); c && c->is(TYPE_TUPLE)) color_of_text = color_key(*c);
  if (!color_of_text) {
    COLORREF sys = GetSysColor(COLOR_WINDOWTEXT);
    color_of_text = uint32_t(GetRValue(sys)) | uint32_t(GetGValue(sys)) << 8 | uint32_t(GetBValue(sys)) << 16;
  }
  Ref<ID2D1Brush> brush = solid(color_of_text);
  // The layout is drawn from the target's origin; face_layout sets its box.
  rt_->DrawTextLayout({0, 0}, l.layout.get(), brush.get());
}

// --- pens ------------------------------------------------------------------------------------

may_gc void D2DDraw::set_gradient(const Gradient& g, bool fill) {
  std::vector<D2D1_GRADIENT_STOP> stops;
  // Each stop keeps its position and colour; the stops are not sorted or checked here.
  for (const GradientStop& s : g.stops) stops.push_back({s.position, to_d2d_color(s.color)});
  // repeat wraps, reflect mirrors, and any other spread clamps to the end colours.
  D2D1_EXTEND_MODE extend = g.spread == Spread::repeat    ? D2D1_EXTEND_MODE_WRAP
                            : g.spread == Spread::reflect ? D2D1_EXTEND_MODE_MIRROR
                                                          : D2D1_EXTEND_MODE_CLAMP;
  Ref<ID2D1GradientStopCollection> collection;
  // With no stops, or if the collection fails, the pen and fill stay as they were.
  if (stops.empty() || FAILED(rt_->CreateGradientStopCollection(stops.data(), UINT32(stops.size()), D2D1_GAMMA_2_2,
                                                                 extend, collection.out())))
    return;
  Ref<ID2D1Brush> brush;
  if (g.type == GradientType::linear) {
    ID2D1LinearGradientBrush* b = nullptr;
    rt_->CreateLinearGradientBrush({pt(g.start), pt(g.end)}, collection.get(), &b);
    brush = Ref<ID2D1Brush>(b);
  } else {
    // A diamond is drawn as the radial gradient of the same radius.
    ID2D1RadialGradientBrush* b = nullptr;
    // Centre, origin offset and one radius on both axes, so the gradient is always circular.
    rt_->CreateRadialGradientBrush({pt(g.center), pt(g.origin_offset), g.radius, g.radius}, collection.get(), &b);
    brush = Ref<ID2D1Brush>(b);
  }
  if (!brush) return;
  // A fixed gradient's scale and rotation are applied about the origin as the brush transform. A
  // fitted gradient gets its transform from fit at each shape instead.
  if (!g.fitted && (g.angle != 0 || g.scale_x != 1 || g.scale_y != 1)) {
    DrawMatrix m = matrix_multiply(matrix_scale(g.scale_x, g.scale_y, {}), matrix_rotate(g.angle, {}));
    brush->SetTransform(d2d(m));
  }
  int kind = g.fitted ? FITTED : FIXED;
  if (fill) {
    s_.fill = brush, s_.fill_kind = kind, s_.fill_type = g.type;
  } else {
    s_.pen = brush, s_.pen_type = g.type;
    // With the width at 0, the gradient is stored but only its kind is remembered, so widening the
    // line turns the pen on with it.
    if (s_.width == 0) s_.saved_pen_kind = kind;
    else s_.pen_kind = kind;
  }
}

// Redirects drawing into a tile bitmap until end_pattern. For example, a size of (0.5, 5000) gives
// a tile of 1 by 4096.
may_gc void D2DDraw::begin_pattern(DrawPoint size, const ImageBrush& brush, bool fill) {
  Pattern p;
  p.below = rt_;
  // The current state is saved so that end_pattern can restore it, discarding any pen, fill or
  // matrix changes made inside the pattern.
  p.state = s_;
  p.brush = brush;
  p.fill = fill;
  D2D1_SIZE_F tile{std::clamp(size.x, 1.0f, 4096.0f), std::clamp(size.y, 1.0f, 4096.0f)};
  // On failure the entry is still pushed with a null tile, so the matching end_pattern finds it.
  // Drawing meanwhile goes on the current target.
  if (FAILED(rt_->CreateCompatibleRenderTarget(tile, p.tile.out()))) {
    patterns_.push_back(std::move(p));
    return;
  }
  rt_ = p.tile.get();
  rt_->BeginDraw();
  rt_->SetTransform(D2D1::Matrix3x2F::Identity());
  // The tile starts with no transform and no clips. Clips pushed inside it are popped before it
  // ends.
  s_.matrix = DrawMatrix{};
  s_.clip_depth = 0;
  patterns_.push_back(std::move(p));
}

may_gc void D2DDraw::end_pattern(bool abandoned) {
  if (patterns_.empty()) return;
  Pattern p = std::move(patterns_.back());
  patterns_.pop_back();
  // A pattern whose tile failed changed neither rt_ nor the state, so there is nothing to undo.
  if (!p.tile) return;
  while (s_.clip_depth > 0) pop_clip();
  rt_->EndDraw();
  rt_ = p.below;
  s_ = p.state;
  rt_->SetTransform(d2d(s_.matrix));
  // Abandoned patterns (those left open at end) make no brush.
  if (abandoned) return;
  Ref<ID2D1Bitmap> bitmap;
  if (FAILED(p.tile->GetBitmap(bitmap.out()))) return;
  // clamp clamps both axes; every other tiling wraps. flip_x and flip_y mirror their own axis, and
  // flip_xy mirrors both.
  D2D1_EXTEND_MODE ex = p.brush.tiling == Tiling::clamp ? D2D1_EXTEND_MODE_CLAMP : D2D1_EXTEND_MODE_WRAP;
  D2D1_EXTEND_MODE ey = ex;
  if (p.brush.tiling == Tiling::flip_x || p.brush.tiling == Tiling::flip_xy) ex = D2D1_EXTEND_MODE_MIRROR;
  if (p.brush.tiling == Tiling::flip_y || p.brush.tiling == Tiling::flip_xy) ey = D2D1_EXTEND_MODE_MIRROR;
  ID2D1BitmapBrush* b = nullptr;
  if (FAILED(rt_->CreateBitmapBrush(bitmap.get(), D2D1::BitmapBrushProperties(ex, ey), &b))) return;
  Ref<ID2D1Brush> brush(b);
  // The tile brush replaces the fill, or the pen. A pen at width 0 gets the brush but stays off.
  if (p.fill) s_.fill = brush, s_.fill_kind = FIXED;
  else s_.pen = brush, s_.pen_kind = s_.width == 0 ? OFF : FIXED;
}

Ref<ID2D1Bitmap> D2DDraw::bitmap_of(const Cell& image) {
  image::Node* n = img::node_of(image);
  // Null when the cell has no image node or the Direct2D bitmap cannot be made; callers decide
  // whether that is an error.
  if (!n) return {};
  IWICBitmapSource* source = image::get_bitmap(n, true);
  Ref<ID2D1Bitmap> b;
  if (!source || FAILED(rt_->CreateBitmapFromWicBitmap(source, nullptr, b.out()))) return {};
  return b;
}

may_gc void D2DDraw::set_bitmap(const Cell& image, const ImageBrush& brush, bool fill) {
  Ref<ID2D1Bitmap> bitmap = bitmap_of(image);
  // A bitmap that cannot be made fires NO_MEMORY; a failed brush only leaves the pen and fill
  // unchanged.
  if (!bitmap) fire(ErrId::NO_MEMORY);
  D2D1_EXTEND_MODE ex = brush.tiling == Tiling::clamp ? D2D1_EXTEND_MODE_CLAMP : D2D1_EXTEND_MODE_WRAP, ey = ex;
  if (brush.tiling == Tiling::flip_x || brush.tiling == Tiling::flip_xy) ex = D2D1_EXTEND_MODE_MIRROR;
  if (brush.tiling == Tiling::flip_y || brush.tiling == Tiling::flip_xy) ey = D2D1_EXTEND_MODE_MIRROR;
  ID2D1BitmapBrush* b = nullptr;
  if (FAILED(rt_->CreateBitmapBrush(bitmap.get(), D2D1::BitmapBrushProperties(ex, ey), &b))) return;
  Ref<ID2D1Brush> r(b);
  // The tiling origin moves to brush.start. For example, a start of (5,3) translates the brush by
  // (-5,-3).
  if (brush.start.x != 0 || brush.start.y != 0) r->SetTransform(D2D1::Matrix3x2F::Translation(-brush.start.x, -brush.start.y));
  if (fill) s_.fill = r, s_.fill_kind = FIXED;
  else s_.pen = r, s_.pen_kind = s_.width == 0 ? OFF : FIXED;
}

void D2DDraw::make_stroke() {
  static const D2D1_CAP_STYLE kCaps[] = {D2D1_CAP_STYLE_FLAT, D2D1_CAP_STYLE_SQUARE, D2D1_CAP_STYLE_ROUND};
  static const D2D1_LINE_JOIN kJoins[] = {D2D1_LINE_JOIN_MITER, D2D1_LINE_JOIN_BEVEL, D2D1_LINE_JOIN_ROUND,
                                          D2D1_LINE_JOIN_MITER_OR_BEVEL};
  // Out-of-range values are clamped: a cap index above 2 uses round, and a join above 3 uses
  // miter-or-bevel.
  D2D1_CAP_STYLE cap = kCaps[std::min<int>(int(s_.cap), 2)];
  // The same cap applies at line ends and dash ends. The miter limit is 10 and the dash offset 0.
  // Direct2D scales custom dash lengths by the stroke width.
  D2D1_STROKE_STYLE_PROPERTIES props{cap, cap, cap, kJoins[std::min<int>(int(s_.join), 3)], 10.0f,
                                     s_.dashes.empty() ? D2D1_DASH_STYLE_SOLID : D2D1_DASH_STYLE_CUSTOM, 0.0f};
  factory()->CreateStrokeStyle(props, s_.dashes.empty() ? nullptr : s_.dashes.data(), UINT32(s_.dashes.size()),
                               s_.stroke.out());
}

// --- shapes ----------------------------------------------------------------------------------

D2D1_RECT_F D2DDraw::box_of(const std::vector<DrawPoint>& p) const {
  // An empty list gives an inverted box, from FLT_MAX to -FLT_MAX.
  D2D1_RECT_F r{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (DrawPoint q : p) {
    r.left = std::min(r.left, q.x), r.top = std::min(r.top, q.y);
    r.right = std::max(r.right, q.x), r.bottom = std::max(r.bottom, q.y);
  }
  return r;
}

// Fitting a linear gradient makes it run left to right across the box. For a box from (10,20) to
// (110,70), it runs from (0,0) to (100,0), then translated by (10,20). A radial gradient is
// centred at (50,25) with radius 25.
bool D2DDraw::fit(ID2D1Brush* b, GradientType type, D2D1_RECT_F box, D2D1_MATRIX_3X2_F* undo) {
  float w = box.right - box.left, h = box.bottom - box.top;
  Com<ID2D1LinearGradientBrush> linear;
  Com<ID2D1RadialGradientBrush> radial;
  if (type == GradientType::linear &&
      SUCCEEDED(b->QueryInterface(__uuidof(ID2D1LinearGradientBrush), reinterpret_cast<void**>(linear.out())))) {
    linear->SetStartPoint({0, 0});
    linear->SetEndPoint({w, 0});
  } else if (SUCCEEDED(b->QueryInterface(__uuidof(ID2D1RadialGradientBrush), reinterpret_cast<void**>(radial.out())))) {
    radial->SetGradientOriginOffset({0, 0});
    radial->SetCenter({w / 2, h / 2});
    float r = std::min(w, h) / 2;
    radial->SetRadiusX(r);
    radial->SetRadiusY(r);
  } else {
    return false;
  }
  // Only the transform is saved for undoing. The start, end, centre and radius stay fitted, and
  // the next fit sets them again.
  b->GetTransform(undo);
  b->SetTransform(D2D1::Matrix3x2F::Translation(box.left, box.top) * D2D1::Matrix3x2F(undo->_11, undo->_12, undo->_21,
                                                                                     undo->_22, undo->_31, undo->_32));
  return true;
}

// The fill is drawn first, then the stroke. Each fitted brush is fitted to the box just before its
// call, and its transform is restored right after.
template <typename Fill, typename Stroke>
void D2DDraw::paint_with(D2D1_RECT_F box, Fill&& fill, Stroke&& stroke) {
  D2D1_MATRIX_3X2_F undo;
  if (s_.fill_kind != OFF && s_.fill) {
    bool fitted = s_.fill_kind == FITTED && fit(s_.fill.get(), s_.fill_type, box, &undo);
    fill(s_.fill.get());
    if (fitted) s_.fill->SetTransform(undo);
  }
  if (s_.pen_kind != OFF && s_.pen) {
    bool fitted = s_.pen_kind == FITTED && fit(s_.pen.get(), s_.pen_type, box, &undo);
    stroke(s_.pen.get());
    if (fitted) s_.pen->SetTransform(undo);
  }
}

void D2DDraw::paint(ID2D1Geometry* g, D2D1_RECT_F box) {
  if (!g) return;
  paint_with(
      box, [&](ID2D1Brush* b) { rt_->FillGeometry(g, b); },
      [&](ID2D1Brush* b) { rt_->DrawGeometry(g, b, s_.width, s_.stroke.get()); });
}

Ref<ID2D1PathGeometry> D2DDraw::path(const std::vector<DrawPoint>& p, bool closed, bool filled) {
  Ref<ID2D1PathGeometry> g;
  Ref<ID2D1GeometrySink> sink;
  // An empty point list, or a failed path, gives a null geometry, and paint then draws nothing.
  if (p.empty() || FAILED(factory()->CreatePathGeometry(g.out())) || FAILED(g->Open(sink.out()))) return {};
  // Only a filled figure is filled. Direct2D fills an open filled figure as if it were closed.
  sink->BeginFigure(pt(p[0]), filled ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
  for (size_t i = 1; i < p.size(); i++) sink->AddLine(pt(p[i]));
  sink->EndFigure(closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
  sink->Close();
  return g;
}

may_gc void D2DDraw::draw_line(const std::vector<DrawPoint>& p) {
  // A single point draws nothing. Two points are stroked with DrawLine and never filled.
  if (p.size() < 2) return;
  if (p.size() == 2) {
    if (s_.pen_kind != OFF && s_.pen) {
      D2D1_MATRIX_3X2_F undo;
      bool fitted = s_.pen_kind == FITTED && fit(s_.pen.get(), s_.pen_type, box_of(p), &undo);
      rt_->DrawLine(pt(p[0]), pt(p[1]), s_.pen.get(), s_.width, s_.stroke.get());
      if (fitted) s_.pen->SetTransform(undo);
    }
    return;
  }
  // Three or more points make an open path. It is still filled while the fill is on.
  paint(path(p, false, s_.fill_kind != OFF).get(), box_of(p));
}

may_gc void D2DDraw::draw_box(DrawPoint p1, DrawPoint p2, float radius) {
  // The corners are normalised. For example, p1 (50,10) and p2 (10,40) give the rectangle
  // (10,10)-(50,40).
  D2D1_RECT_F r{std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::max(p1.x, p2.x), std::max(p1.y, p2.y)};
  auto shape = [&] {
    if (radius == 0) {
      paint_with(
          r, [&](ID2D1Brush* b) { rt_->FillRectangle(r, b); },
          [&](ID2D1Brush* b) { rt_->DrawRectangle(r, b, s_.width, s_.stroke.get()); });
    } else {
      // The radius applies on both axes.
      D2D1_ROUNDED_RECT rr{r, radius, radius};
      paint_with(
          r, [&](ID2D1Brush* b) { rt_->FillRoundedRectangle(rr, b); },
          [&](ID2D1Brush* b) { rt_->DrawRoundedRectangle(rr, b, s_.width, s_.stroke.get()); });
    }
  };
  draw_shadows(r, shape);
}

void D2DDraw::ellipse(const D2D1_ELLIPSE& e) {
  // The ellipse's bounding box, used to fit gradients and to size shadows.
  D2D1_RECT_F r{e.point.x - e.radiusX, e.point.y - e.radiusY, e.point.x + e.radiusX, e.point.y + e.radiusY};
  draw_shadows(r, [&] {
    paint_with(
        r, [&](ID2D1Brush* b) { rt_->FillEllipse(e, b); },
        [&](ID2D1Brush* b) { rt_->DrawEllipse(e, b, s_.width, s_.stroke.get()); });
  });
}

// Shadows under a box, circle or ellipse: the shape drawn into a bitmap,
// then for each shadow the bitmap through the scale (for a spread) and
// shadow effects, then the shape itself. Without a device context (an
// image target) or with an empty box, the shape is drawn without them.
void D2DDraw::draw_shadows(D2D1_RECT_F box, const std::function<void()>& shape) {
  float w = box.right - box.left, h = box.bottom - box.top;
  Com<ID2D1DeviceContext> dc;
  // The negated comparisons also catch NaN sizes. A target that is not a device context, such as a
  // WIC image target, draws without shadows.
  if (s_.shadows.empty() || !(w > 0) || !(h > 0) ||
      FAILED(rt_->QueryInterface(__uuidof(ID2D1DeviceContext), reinterpret_cast<void**>(dc.out())))) {
    shape();
    return;
  }
  // A margin of one line width keeps the stroke, which reaches beyond the box, inside the bitmap.
  float margin = s_.width;
  float dpi = devices().dpi;
  // The bitmap size is in pixels, capped at 8192. For example, w = 100, a margin of 2 and dpi 144
  // give (104 × 1.5) + 1 = 157.
  UINT pw = UINT(std::min(8192.0f, (w + 2 * margin) * dpi / 96 + 1)), ph = UINT(std::min(8192.0f, (h + 2 * margin) * dpi / 96 + 1));
  Ref<ID2D1Bitmap1> bitmap(create_bitmap_target(dc.get(), pw, ph, D2D1_BITMAP_OPTIONS_TARGET));
  if (!bitmap) {
    shape();
    return;
  }
  // The current target is kept, to be restored once the shape has been rendered into the bitmap.
  Ref<ID2D1Image> kept;
  dc->GetTarget(kept.out());
  dc->SetTarget(bitmap.get());
  dc->Clear(to_d2d_color(kTransparent));
  DrawMatrix saved = s_.matrix;
  // The shape is rendered without the current matrix, with the box's top-left moved to (margin,
  // margin). The bitmap is then placed back through the restored matrix.
  rt_->SetTransform(D2D1::Matrix3x2F::Translation(margin - box.left, margin - box.top));
  shape();
  // Flushing completes the bitmap's contents before it is used as an effect input.
  dc->Flush();
  dc->SetTarget(kept.get());
  rt_->SetTransform(d2d(saved));
  for (const Shadow& sh : s_.shadows) {
    Ref<ID2D1Effect> shadow;
    // A shadow whose effect cannot be made is skipped; the others and the shape are still drawn.
    if (FAILED(dc->CreateEffect(CLSID_D2D1Shadow, shadow.out()))) continue;
    shadow->SetInput(0, bitmap.get());
    Ref<ID2D1Effect> scale;
    if (sh.spread != 0 && SUCCEEDED(dc->CreateEffect(CLSID_D2D1Scale, scale.out()))) {
      scale->SetInput(0, bitmap.get());
      // The spread enlarges the bitmap on each axis. For example, w = 100 with a spread of 5 gives
      // 110/100 = 1.1.
      scale->SetValue(UINT32(0) /* the scale */, D2D1::Vector2F((2 * sh.spread + w) / w, (2 * sh.spread + h) / h));
      shadow->SetInputEffect(0, scale.get());
    }
    shadow->SetValue(D2D1_SHADOW_PROP_BLUR_STANDARD_DEVIATION, sh.blur / 1.8799711f);
    D2D1_COLOR_F c = to_d2d_color(sh.color);
    shadow->SetValue(D2D1_SHADOW_PROP_COLOR, D2D1::Vector4F(c.r, c.g, c.b, c.a));
    Ref<ID2D1Image> out;
    shadow->GetOutput(out.out());
    // Each shadow is placed at the box plus its offset, moved back by its spread and by the
    // margin.
    dc->DrawImage(out.get(), {box.left + sh.offset.x - sh.spread - margin, box.top + sh.offset.y - sh.spread - margin},
                  D2D1_INTERPOLATION_MODE_LINEAR, D2D1_COMPOSITE_MODE_SOURCE_OVER);
  }
  // The shape goes last, over all its shadows.
  dc->DrawImage(bitmap.get(), {box.left - margin, box.top - margin}, D2D1_INTERPOLATION_MODE_LINEAR,
                D2D1_COMPOSITE_MODE_SOURCE_OVER);
}

may_gc void D2DDraw::draw_arc(DrawPoint c, DrawPoint radii, float start, float sweep, bool closed) {
  // Angles come in degrees and are converted to radians here.
  constexpr float kRad = 3.14159265358979f / 180.0f;
  float rx = radii.x, ry = radii.y;
  // A full or near-full sweep is drawn as the whole ellipse, which also lets shadows apply.
  if (sweep >= 359.999f || sweep <= -359.999f) {
    ellipse({{c.x, c.y}, rx, ry});
    return;
  }
  float a = start * kRad, b = (start + sweep) * kRad;
  // With unequal radii, the angles, taken as directions from the centre, become parametric angles.
  // For example, rx = 2, ry = 1 and 45° give atan2(1.414, 0.707) ≈ 63.4°, and the point (0.894,
  // 0.894) lies on the 45° ray.
  if (rx != ry) {
    a = std::atan2(rx * std::sin(a), ry * std::cos(a));
    b = std::atan2(rx * std::sin(b), ry * std::cos(b));
    if (std::fabs(b - a) > 3.14159265f) (b > a ? b : a) -= 2 * 3.14159265f;
  }
  D2D1_POINT_2F p0{c.x + rx * std::cos(a), c.y + ry * std::sin(a)}, p1{c.x + rx * std::cos(b), c.y + ry * std::sin(b)};
  Ref<ID2D1PathGeometry> g;
  Ref<ID2D1GeometrySink> sink;
  if (FAILED(factory()->CreatePathGeometry(g.out())) || FAILED(g->Open(sink.out()))) return;
  // A closed arc is a pie: it starts at the centre, runs a line to the arc's start, and closes
  // back to the centre.
  if (closed) {
    sink->BeginFigure({c.x, c.y}, D2D1_FIGURE_BEGIN_FILLED);
    sink->AddLine(p0);
  } else {
    sink->BeginFigure(p0, D2D1_FIGURE_BEGIN_HOLLOW);
  }
  // The direction follows the sign of the sweep. A sweep beyond 180° in either direction needs the
  // large arc.
  sink->AddArc({p1, {rx, ry}, 0, sweep >= 0 ? D2D1_SWEEP_DIRECTION_CLOCKWISE : D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE,
                sweep > 180 || sweep < -180 ? D2D1_ARC_SIZE_LARGE : D2D1_ARC_SIZE_SMALL});
  sink->EndFigure(closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
  sink->Close();
  // An open arc is never filled.
  int fill = s_.fill_kind;
  if (!closed) s_.fill_kind = OFF;
  // The box is the whole ellipse's, not the arc's own extent, so fitted gradients match those of a
  // full ellipse.
  paint(g.get(), {c.x - rx, c.y - ry, c.x + rx, c.y + ry});
  s_.fill_kind = fill;
}

may_gc void D2DDraw::draw_curve(const std::vector<DrawPoint>& p) {
  // Three points make a quadratic curve, and four a cubic one. Any points after the fourth are
  // ignored.
  if (p.size() < 3) return;
  DrawPoint c1 = p[1], c2 = p[2], end = p.size() > 3 ? p[3] : p[2];
  if (p.size() == 3) {
    // A quadratic curve raised to a cubic one.
    c1 = {p[0].x + 2.0f / 3 * (p[1].x - p[0].x), p[0].y + 2.0f / 3 * (p[1].y - p[0].y)};
    c2 = {p[2].x + 2.0f / 3 * (p[1].x - p[2].x), p[2].y + 2.0f / 3 * (p[1].y - p[2].y)};
  }
  Ref<ID2D1PathGeometry> g;
  Ref<ID2D1GeometrySink> sink;
  if (FAILED(factory()->CreatePathGeometry(g.out())) || FAILED(g->Open(sink.out()))) return;
  sink->BeginFigure(pt(p[0]), s_.fill_kind != OFF ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
  sink->AddBezier({pt(c1), pt(c2), pt(end)});
  sink->EndFigure(D2D1_FIGURE_END_OPEN);
  sink->Close();
  // The box comes from the given points, control points included.
  paint(g.get(), box_of(p));
}

may_gc void D2DDraw::draw_spline(const std::vector<DrawPoint>& p, bool closed) {
  if (p.size() < 2) return;
  // Two points are drawn as a straight line; more go through spline_points.
  if (p.size() == 2) return draw_line(p);
  std::vector<DrawPoint> out = spline_points(p, closed);
  paint(path(out, closed, s_.fill_kind != OFF).get(), box_of(out));
}

may_gc bool D2DDraw::paint_image(const Cell& image, const std::vector<DrawPoint>& dest, const DrawPoint* crop_offset,
                                 const DrawPoint* crop_size) {
  image::Node* n = img::node_of(image);
  // A cell without an image node counts as painted. False is returned only when its bitmap cannot
  // be made.
  if (!n) return true;  // nothing to paint
  Ref<ID2D1Bitmap> b = bitmap_of(image);
  if (!b) return false;
  float iw = float(n->width), ih = float(n->height);
  D2D1_RECT_F src{0, 0, iw, ih};
  if (crop_offset && crop_size) {
    // The crop is clamped into the image. For example, a 100×50 image with offset (90,-10) and
    // size (30,30) gives the source (90,0)-(100,20).
    src.left = std::clamp(crop_offset->x, 0.0f, iw), src.top = std::clamp(crop_offset->y, 0.0f, ih);
    src.right = std::clamp(crop_offset->x + crop_size->x, src.left, iw);
    src.bottom = std::clamp(crop_offset->y + crop_size->y, src.top, ih);
  }
  float sw = src.right - src.left, sh = src.bottom - src.top;
  // No points: drawn at the origin, at its own size. One point: at that point, at its own size.
  // Two points: stretched between the two corners.
  if (dest.size() <= 2) {
    D2D1_RECT_F d{0, 0, sw, sh};
    if (dest.size() == 1) d = {dest[0].x, dest[0].y, dest[0].x + sw, dest[0].y + sh};
    if (dest.size() == 2) d = {dest[0].x, dest[0].y, dest[1].x, dest[1].y};
    rt_->DrawBitmap(b.get(), d, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, &src);
    return true;
  }
  // A quadrilateral: the source's rectangle mapped in perspective onto it.
  DrawPoint q[4] = {dest[0], dest[1], dest[2], dest.size() > 3 ? dest[3] : DrawPoint{dest[0].x, dest[2].y}};
  // dx3 and dy3 are zero exactly when q0 - q1 + q2 - q3 = 0, that is for a parallelogram. Then g
  // and h, the perspective terms, stay 0.
  float dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dx3 = q[0].x - q[1].x + q[2].x - q[3].x;
  float dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y, dy3 = q[0].y - q[1].y + q[2].y - q[3].y;
  float g = 0, h = 0, det = dx1 * dy2 - dx2 * dy1;
  // When det is zero, g and h also stay 0, and the quadrilateral is drawn as the affine case.
  if ((dx3 != 0 || dy3 != 0) && det != 0) g = (dx3 * dy2 - dx2 * dy3) / det, h = (dx1 * dy3 - dx3 * dy1) / det;
  // Example: the square (0,0), (10,0), (10,10), (0,10) has g = h = 0, a = 10, bb = 0, d = 0 and e
  // = 10. With a 10×10 source this is the identity.
  float a = q[1].x - q[0].x + g * q[1].x, bb = q[3].x - q[0].x + h * q[3].x;
  float d = q[1].y - q[0].y + g * q[1].y, e = q[3].y - q[0].y + h * q[3].y;
  // A parallelogram (the quadrilateral of three points among them) is an
  // affine mapping: drawn through the transformation, which every
  // implementation honours; only a true perspective needs the 4x4 form.
  if (std::fabs(g) < 1e-7f && std::fabs(h) < 1e-7f) {
    DrawMatrix affine{a / sw, d / sw, bb / sh, e / sh, q[0].x, q[0].y};
    // The mapping acts before the current matrix. The current matrix is set back on the target
    // right after the bitmap is drawn.
    rt_->SetTransform(d2d(matrix_multiply(affine, s_.matrix)));
    rt_->DrawBitmap(b.get(), D2D1_RECT_F{0, 0, sw, sh}, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, &src);
    rt_->SetTransform(d2d(s_.matrix));
    return true;
  }
  // A row-vector 4x4 matrix: the fourth column carries g and h, scaled to the source size, which
  // gives the perspective divide.
  D2D1_MATRIX_4X4_F m{};
  m._11 = a / sw, m._12 = d / sw, m._14 = g / sw;
  m._21 = bb / sh, m._22 = e / sh, m._24 = h / sh;
  m._33 = 1;
  m._41 = q[0].x, m._42 = q[0].y, m._44 = 1;
  Com<ID2D1DeviceContext> dc;
  if (SUCCEEDED(rt_->QueryInterface(__uuidof(ID2D1DeviceContext), reinterpret_cast<void**>(dc.out())))) {
    dc->DrawBitmap(b.get(), D2D1_RECT_F{0, 0, sw, sh}, 1.0f, D2D1_INTERPOLATION_MODE_HIGH_QUALITY_CUBIC, &src, &m);
  } else {
    // Without a device context, a perspective quadrilateral falls back to its bounding box,
    // stretched without perspective.
    D2D1_RECT_F r = box_of({q[0], q[1], q[2], q[3]});
    rt_->DrawBitmap(b.get(), r, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, &src);
  }
  return true;
}

may_gc void D2DDraw::set_font(const Cell& font_in) {
  RootedCell font(font_in);
  // The format is kept in the state, so push_state and pop_state carry it.
  Com<IDWriteTextFormat> f = text_format(*font);
  s_.format = Ref<IDWriteTextFormat>(f.release());
  s_.text_color_from_font = false;
  // Only a colour tuple on the font sets the text colour. Otherwise text takes the pen's brush.
  if (const Cell* c = field(*font, "color"); c && c->is(TYPE_TUPLE)) {
    s_.text_color_from_font = true;
    s_.text_color = color_key(*c);
  }
}

may_gc void D2DDraw::draw_text(DrawPoint at, const Cell& text_in) {
  RootedCell text(text_in);
  Layout l;
  if (text->is(TYPE_OBJECT)) {
    const Cell* t = field(*text, "text");
    if (!t || !t->is(TYPE_STRING)) return;
    RootedCell str(*t);
    if (!face_layout(*text, *str, &l, rt_)) return;
    const Cell* color = field(*text, "color");
    const Cell* size = field(*text, "size");
    // A text object with both a colour and a size gets a filled background rectangle at the
    // position. A pair gives integer sizes, and a point gives float ones.
    if (color && color->is(TYPE_TUPLE) && size && (size->is(TYPE_PAIR) || size->is(TYPE_POINT2D))) {
      float w = size->is(TYPE_PAIR) ? float(size->i2()) : point_coord(*size, 0);
      float h = size->is(TYPE_PAIR) ? float(size->i3()) : point_coord(*size, 1);
      Ref<ID2D1Brush> b = solid(color_key(*color));
      rt_->FillRectangle({at.x, at.y, at.x + w, at.y + h}, b.get());
    }
    for (const Backdrop& bd : l.backdrops) {
      Ref<ID2D1Brush> b = solid(bd.color);
      // Each backdrop is bounded by the text's length. Every character gets its own rectangle.
      for (uint32_t u = bd.start; u < bd.start + bd.length && u < l.text.size(); u++) {
        HitBox box = hit_position(l.layout.get(), u);
        // The positions and width round to the nearest unit, and the height rounds up unless its
        // fraction is tiny. For example, a height of 13.2 gives 14 and a width of 7.4 gives 7.
        rt_->FillRectangle({at.x + float(int(box.x + 0.5f)), at.y + float(int(box.y + 0.5f)),
                            at.x + float(int(box.x + 0.5f)) + float(int(box.width + 0.5f)),
                            at.y + float(int(box.y + 0.5f)) + float(int(box.height + 0.99f))},
                           b.get());
      }
    }
  } else if (text->is(TYPE_STRING)) {
    // A plain string with no font set gets a default format once, and that format is kept in the
    // state for later strings.
    if (!s_.format) {
      Com<IDWriteTextFormat> f = text_format(none_cell());
      s_.format = Ref<IDWriteTextFormat>(f.release());
    }
    if (!s_.format) return;
    l.text = wide_text(*text);
    // The layout has an unbounded width and height, so the string never wraps.
    if (FAILED(devices().dwrite->CreateTextLayout(l.text.c_str(), UINT32(l.text.size()), s_.format.get(), FLT_MAX,
                                                 FLT_MAX, l.layout.out())))
      return;
  } else {
    return;
  }
  // Without a font colour the pen's brush is used even while the pen is off. A gradient pen is
  // used here without fitting.
  Ref<ID2D1Brush> brush = s_.text_color_from_font ? solid(s_.text_color) : s_.pen;
  if (!brush) brush = solid(0);
  // Colour fonts from Windows 8 on; earlier systems refuse the option.
  rt_->DrawTextLayout(pt(at), l.layout.get(), brush.get(),
                      win32::windows8_or_later() ? D2D1_DRAW_TEXT_OPTIONS_ENABLE_COLOR_FONT
                                                 : D2D1_DRAW_TEXT_OPTIONS_NONE);
}

// --- shape paths -----------------------------------------------------------------------------

may_gc void D2DDraw::shape_begin(bool clip) {
  // The first figure starts at (0,0) until shape_move moves it. A clip shape uses the winding fill
  // mode, and all its figures are filled.
  shape_clip_ = clip;
  // On failure both the path and the sink are emptied, so every later shape call returns at once.
  if (FAILED(factory()->CreatePathGeometry(shape_.out())) || FAILED(shape_->Open(sink_.out()))) {
    shape_ = Ref<ID2D1PathGeometry>();
    sink_ = Ref<ID2D1GeometrySink>();
    return;
  }
  if (clip) sink_->SetFillMode(D2D1_FILL_MODE_WINDING);
  current_ = {0, 0};
  sink_->BeginFigure(current_, clip || s_.fill_kind != OFF ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
  figure_open_ = true;
}

void D2DDraw::shape_move(DrawPoint p) {
  if (!sink_) return;
  // The previous figure is left open, so the pen does not join it to the new start.
  if (figure_open_) sink_->EndFigure(D2D1_FIGURE_END_OPEN);
  current_ = pt(p);
  sink_->BeginFigure(current_, shape_clip_ || s_.fill_kind != OFF ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
  figure_open_ = true;
}

void D2DDraw::shape_line(DrawPoint p) {
  if (!sink_) return;
  current_ = pt(p);
  sink_->AddLine(current_);
}

void D2DDraw::shape_arc(DrawPoint end, float rx, float ry, float rotation, bool sweep, bool large) {
  if (!sink_) return;
  current_ = pt(end);
  sink_->AddArc({current_, {rx, ry}, rotation,
                 sweep ? D2D1_SWEEP_DIRECTION_CLOCKWISE : D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE,
                 large ? D2D1_ARC_SIZE_LARGE : D2D1_ARC_SIZE_SMALL});
}

void D2DDraw::shape_cubic(DrawPoint c1, DrawPoint c2, DrawPoint end) {
  if (!sink_) return;
  current_ = pt(end);
  sink_->AddBezier({pt(c1), pt(c2), current_});
}

void D2DDraw::shape_quadratic(DrawPoint c, DrawPoint end) {
  if (!sink_) return;
  current_ = pt(end);
  sink_->AddQuadraticBezier({pt(c), current_});
}

void D2DDraw::shape_close() {
  if (!sink_) return;
  // After closing, a new figure begins at the same point, so later segments continue from there.
  sink_->EndFigure(D2D1_FIGURE_END_CLOSED);
  sink_->BeginFigure(current_, shape_clip_ || s_.fill_kind != OFF ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
  figure_open_ = true;
}

may_gc void D2DDraw::shape_end() {
  if (!sink_) return;
  // The trailing figure, which may be empty after a close, is ended open.
  sink_->EndFigure(D2D1_FIGURE_END_OPEN);
  sink_->Close();
  sink_ = Ref<ID2D1GeometrySink>();
  figure_open_ = false;
  D2D1_RECT_F box{};
  // The bounds are taken without a transform, in the shape's own coordinates, as fitted gradients
  // expect.
  shape_->GetBounds(nullptr, &box);
  paint(shape_.get(), box);
  shape_ = Ref<ID2D1PathGeometry>();
}

// --- clips -----------------------------------------------------------------------------------

may_gc void D2DDraw::push_clip_rect(DrawPoint p1, DrawPoint p2, ClipMode) {
  // The mode is ignored; every rectangle clip intersects.
  D2D1_RECT_F r{std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::max(p1.x, p2.x), std::max(p1.y, p2.y)};
  // The depth is counted before the test, so the 32nd nested clip is the last axis-aligned one.
  s_.clip_depth++;
  if (s_.clip_depth <= kAxisClipDepth && keeps_axes(s_.matrix)) {
    rt_->PushAxisAlignedClip(r, D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
    // Resizing drops any entries left from deeper clips already popped.
    axis_clip_.resize(size_t(s_.clip_depth));
    axis_clip_.back() = true;
    return;
  }
  Ref<ID2D1RectangleGeometry> rect;
  factory()->CreateRectangleGeometry(r, rect.out());
  Ref<ID2D1TransformedGeometry> placed;
  // The rectangle is placed by the current matrix into target coordinates, because pop_layer fills
  // the mask with no transform.
  if (rect) factory()->CreateTransformedGeometry(rect.get(), d2d(s_.matrix), placed.out());
  axis_clip_.resize(size_t(s_.clip_depth));
  axis_clip_.back() = false;
  // Ref adopts its pointer, so a reference is added first. A failed geometry leaves a null mask,
  // and whatever is drawn under that clip is discarded.
  push_layer(Ref<ID2D1Geometry>(placed.get() ? (placed->AddRef(), placed.get()) : nullptr));
}

may_gc void D2DDraw::push_clip_shape(ClipMode) {
  Ref<ID2D1TransformedGeometry> placed;
  // An open shape is consumed as the clip: it is closed, placed by the current matrix, and then
  // dropped.
  if (sink_) {
    sink_->EndFigure(D2D1_FIGURE_END_CLOSED);
    sink_->Close();
    sink_ = Ref<ID2D1GeometrySink>();
    figure_open_ = false;
    factory()->CreateTransformedGeometry(shape_.get(), d2d(s_.matrix), placed.out());
    shape_ = Ref<ID2D1PathGeometry>();
  }
  s_.clip_depth++;
  axis_clip_.resize(size_t(s_.clip_depth));
  axis_clip_.back() = false;
  // Without an open shape, the mask is null, and everything drawn until the pop is discarded.
  push_layer(Ref<ID2D1Geometry>(placed.get() ? (placed->AddRef(), placed.get()) : nullptr));
}

// What follows goes to an offscreen bitmap of the target's size, until the
// clip is popped.
void D2DDraw::push_layer(Ref<ID2D1Geometry> mask) {
  Layer l;
  // Ref adopts its pointer, so below takes its own reference first.
  rt_->AddRef();
  l.below = Ref<ID2D1RenderTarget>(rt_);
  l.mask = std::move(mask);
  // Created without a size, the offscreen target matches the current target. If it fails, the
  // layer is pushed without one: drawing stays on the current target, unclipped, and the pop only
  // removes the entry.
  if (SUCCEEDED(rt_->CreateCompatibleRenderTarget(l.offscreen.out()))) {
    rt_ = l.offscreen.get();
    rt_->BeginDraw();
    // The offscreen target gets the current matrix and anti-alias mode, so drawing lands in the
    // same coordinates as on the target below.
    rt_->SetTransform(d2d(s_.matrix));
    rt_->SetAntialiasMode(s_.anti_alias ? D2D1_ANTIALIAS_MODE_PER_PRIMITIVE : D2D1_ANTIALIAS_MODE_ALIASED);
  }
  layers_.push_back(std::move(l));
}

void D2DDraw::pop_layer() {
  if (layers_.empty()) return;
  Layer l = std::move(layers_.back());
  layers_.pop_back();
  // A layer whose offscreen target failed never redirected rt_, so there is nothing to compose.
  if (!l.offscreen) return;
  rt_->EndDraw();
  rt_ = l.below.get();
  Ref<ID2D1Bitmap> bitmap;
  if (l.mask && SUCCEEDED(l.offscreen->GetBitmap(bitmap.out()))) {
    ID2D1BitmapBrush* b = nullptr;
    if (SUCCEEDED(rt_->CreateBitmapBrush(bitmap.get(), &b))) {
      Ref<ID2D1BitmapBrush> brush(b);
      // With no transform, the bitmap brush maps the layer's pixels one to one onto the target
      // below. The mask, already in target coordinates, selects which of them show.
      rt_->SetTransform(D2D1::Matrix3x2F::Identity());
      rt_->FillGeometry(l.mask.get(), brush.get());
    }
  }
  rt_->SetTransform(d2d(s_.matrix));
}

void D2DDraw::pop_clip() {
  if (s_.clip_depth <= 0) return;
  // The clip is axis-aligned only if its depth had an entry marked true and lay within the limit.
  // Anything else is popped as a layer.
  bool axis = size_t(s_.clip_depth) <= axis_clip_.size() && axis_clip_[size_t(s_.clip_depth) - 1] &&
              s_.clip_depth <= kAxisClipDepth;
  s_.clip_depth--;
  if (axis) rt_->PopAxisAlignedClip();
  else pop_layer();
}

// --- transformations -------------------------------------------------------------------------

void D2DDraw::transform(DrawTarget t, const DrawMatrix& m) {
  // Drawing transformations act before the current matrix, in its coordinates.
  if (t == DrawTarget::drawing) return set_matrix(matrix_multiply(m, s_.matrix));
  bool pen = t == DrawTarget::pen;
  ID2D1Brush* b = pen ? s_.pen.get() : s_.fill.get();
  int kind = pen ? s_.pen_kind : s_.fill_kind;
  // Colour brushes, and pens or fills that are off, take no transform; gradients and bitmaps do.
  if (!b || kind <= COLOR) return;
  D2D1_MATRIX_3X2_F now;
  b->GetTransform(&now);
  b->SetTransform(d2d(matrix_multiply(m, ours(now))));
}

void D2DDraw::apply_reset_matrix(DrawTarget t) {
  if (t == DrawTarget::drawing) return set_matrix(DrawMatrix{});
  ID2D1Brush* b = t == DrawTarget::pen ? s_.pen.get() : s_.fill.get();
  // Resets only gradient and bitmap brushes; colour brushes are left as they are.
  if (b && (t == DrawTarget::pen ? s_.pen_kind : s_.fill_kind) > COLOR) b->SetTransform(D2D1::Matrix3x2F::Identity());
}

void D2DDraw::apply_invert_matrix(DrawTarget t) {
  if (t == DrawTarget::drawing) {
    DrawMatrix m = s_.matrix;
    // A singular matrix cannot be inverted and is left as it was.
    if (matrix_invert(m)) set_matrix(m);
    return;
  }
  ID2D1Brush* b = t == DrawTarget::pen ? s_.pen.get() : s_.fill.get();
  if (!b || (t == DrawTarget::pen ? s_.pen_kind : s_.fill_kind) <= COLOR) return;
  D2D1_MATRIX_3X2_F now;
  b->GetTransform(&now);
  DrawMatrix m = ours(now);
  if (matrix_invert(m)) b->SetTransform(d2d(m));
}

// --- state -----------------------------------------------------------------------------------

void D2DDraw::push_state() {
  Ref<ID2D1DrawingStateBlock> block;
  // If the block cannot be made, the state is still pushed with a null block, so every pop_state
  // still finds its entry.
  if (FAILED(factory()->CreateDrawingStateBlock(block.out()))) {
    std::fputs("OS-draw-state-push failed\n", stdout);
  } else {
    rt_->SaveDrawingState(block.get());
  }
  saved_.emplace_back(s_, std::move(block));
}

void D2DDraw::pop_state() {
  if (saved_.empty()) return;
  auto [state, block] = std::move(saved_.back());
  saved_.pop_back();
  while (s_.clip_depth > state.clip_depth) pop_clip();
  if (block) rt_->RestoreDrawingState(block.get());
  // Brushes changed inside (a fitted gradient's transformation) are the
  // same objects: their saved transformations come back with them.
  s_ = std::move(state);
  rt_->SetTransform(d2d(s_.matrix));
  rt_->SetAntialiasMode(s_.anti_alias ? D2D1_ANTIALIAS_MODE_PER_PRIMITIVE : D2D1_ANTIALIAS_MODE_ALIASED);
  // A colour pen or fill gets a fresh brush from its saved colour, so it is not shared with the
  // brush saved in the state.
  if (s_.pen_kind == COLOR) s_.pen = solid(s_.pen_color);
  if (s_.fill_kind == COLOR) s_.fill = solid(s_.fill_color);
}

}  // namespace

std::unique_ptr<DrawContext> image_context(const Cell& image) {
  // An image drawing has no window and no face: no background is painted, and its text is
  // grayscale.
  return std::make_unique<D2DDraw>(nullptr, none_cell(), image, false);
}

std::unique_ptr<DrawContext> window_context(HWND window, const Cell& face, bool read_back) {
  // An image of none sends begin down the window path, to the window's render record.
  return std::make_unique<D2DDraw>(window, face, none_cell(), read_back);
}

std::unique_ptr<DrawContext> face_image_context(HWND window, const Cell& face, const Cell& image) {
  // Drawing a face onto an image uses the window's DPI and paints the face background into the
  // image, with grayscale text.
  return std::make_unique<D2DDraw>(window, face, image, false);
}

}  // namespace vel::gui::dx
