// The renderer seam of the draw dialect. The interpreter (gui/draw.cpp) walks
// a draw block, checks every argument by datatype and calls one operation of
// a DrawContext per command; a renderer derives from DrawContext and carries
// the operations out: Direct2D in the Windows build (gui/windows/), a
// recording renderer in the headless platform (gui/headless/) whose log the
// tests read.
//
// A DrawContext is one drawing, from begin() to end(): the renderer makes it
// on its target (a window, an image, a window captured onto an image) and
// hands it to do_draw(). Everything the drawing keeps (pen and fill brushes,
// stroke style, font, transformation, clips, shadows, the open shape path)
// belongs to the context: the interpreter never reads it, and keeps no state
// of its own between operations beyond the walk.
//
// Arguments arrive checked and in plain numbers: points are finite floats,
// colours packed (R in bits 0-7, G 8-15, B 16-23, transparency 24-31; 0 is
// opaque black, 0xFFFFFFFF transparent white). Cells passed in are values of
// the draw block or of words it names, rooted by the caller for the call.
// An operation may raise a Vel error (throw); the interpreter then pops the
// state it pushed and end() still runs.
#pragma once
#include <cstdint>
#include <vector>

#include "cell.h"
#include "memory.h"

namespace vel::gui {

struct DrawPoint {
  float x = 0.0f, y = 0.0f;
};

enum class LineJoin : uint8_t { miter = 0, bevel = 1, round = 2, miter_bevel = 3 };
enum class LineCap : uint8_t { flat = 0, square = 1, round = 2 };

// The mode word of `clip`: passed on; every clip narrows the region in force.
enum class ClipMode : uint8_t { replace, intersect, union_, xor_, exclude };

// What a transformation command acts on: the drawing, or the brush of the
// pen or of the fill-pen (which matters for gradient, pattern and bitmap
// brushes only).
enum class DrawTarget : uint8_t { drawing, pen, fill_pen };

enum class GradientType : uint8_t { linear, radial, diamond };
enum class Spread : uint8_t { pad, repeat, reflect };
enum class Tiling : uint8_t { tile, flip_x, flip_y, flip_xy, clamp };

struct GradientStop {
  uint32_t color = 0;
  float position = 0.0f;  // 0.0 .. 1.0, as written or spread evenly
};

// A gradient pen or fill-pen. fitted: no geometry was given and the brush is
// fitted to each shape's box as it is drawn; otherwise the geometry below
// holds for every shape.
struct Gradient {
  GradientType type = GradientType::linear;
  std::vector<GradientStop> stops;  // two or more
  bool fitted = true;
  Spread spread = Spread::pad;
  DrawPoint start, end;             // linear: the axis
  DrawPoint center;                 // radial, diamond
  float radius = 0.0f;              // radial, diamond: both radii
  DrawPoint origin_offset;          // radial, diamond: focal point - centre
  // The brush transformation of the positional form: rotated by angle
  // (degrees) about 0,0, then scaled, each in the drawing's matrix order.
  float angle = 0.0f, scale_x = 1.0f, scale_y = 1.0f;
};

// The source rectangle and tiling of a pattern or bitmap brush, start and
// end already cut to the tile's or image's size.
struct ImageBrush {
  DrawPoint start, end;
  Tiling tiling = Tiling::tile;
};

struct Shadow {
  DrawPoint offset;
  float blur = 0.0f, spread = 0.0f;
  uint32_t color = 0;
  bool inset = false;
};

// The six numbers of a 3x2 matrix: x' = m11 x + m21 y + dx,
// y' = m12 x + m22 y + dy.
struct DrawMatrix {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

class DrawContext {
 public:
  virtual ~DrawContext() = default;

  // --- the frame --------------------------------------------------------------------------
  // Prepares the target (and, for a window, paints its face's background).
  // False when the target cannot be prepared: nothing is drawn and end() is
  // not called.
  virtual may_gc bool begin() = 0;
  // Pops what is still pushed, finishes or presents the target. Runs after
  // every successful begin(), also when the drawing was abandoned.
  virtual may_gc void end() = 0;

  // --- pens -------------------------------------------------------------------------------
  virtual void set_pen_off() = 0;
  virtual void set_pen_color(uint32_t color) = 0;
  virtual void set_fill_off() = 0;
  virtual void set_fill_color(uint32_t color) = 0;
  virtual may_gc void set_gradient(const Gradient& gradient, bool fill) = 0;
  // A pattern: the interpreter runs the pattern's draw block on this
  // context between begin_pattern and end_pattern; the renderer draws it
  // into the tile (state pushed, identity transformation) and, unless the
  // walk was abandoned, makes it the brush afterwards.
  virtual may_gc void begin_pattern(DrawPoint size, const ImageBrush& brush, bool fill) = 0;
  virtual may_gc void end_pattern(bool abandoned) = 0;
  // image is an image! value.
  virtual may_gc void set_bitmap(const Cell& image, const ImageBrush& brush, bool fill) = 0;

  // --- strokes ----------------------------------------------------------------------------
  // Width 0 turns strokes off; a later non-zero width turns the pen back on.
  virtual void set_line_width(float width) = 0;
  virtual void set_line_join(LineJoin join) = 0;
  virtual void set_line_cap(LineCap cap) = 0;
  // Dash and gap lengths, alternating; empty for a solid line.
  virtual void set_line_pattern(const std::vector<float>& dashes) = 0;

  // --- shapes -----------------------------------------------------------------------------
  // Two or more points: an open polyline.
  virtual may_gc void draw_line(const std::vector<DrawPoint>& points) = 0;
  virtual may_gc void draw_triangle(DrawPoint a, DrawPoint b, DrawPoint c) = 0;
  // Three or more points: a closed polygon.
  virtual may_gc void draw_polygon(const std::vector<DrawPoint>& points) = 0;
  // Corners as written (not ordered); radius 0 is a plain rectangle.
  virtual may_gc void draw_box(DrawPoint p1, DrawPoint p2, float radius) = 0;
  virtual may_gc void draw_circle(DrawPoint center, float radius_x, float radius_y) = 0;
  virtual may_gc void draw_ellipse(DrawPoint top_left, DrawPoint size) = 0;
  // Angles in degrees; closed draws a pie slice from the centre.
  virtual may_gc void draw_arc(DrawPoint center, DrawPoint radii, float start, float sweep, bool closed) = 0;
  // Three points: a quadratic Bezier curve; four: a cubic one.
  virtual may_gc void draw_curve(const std::vector<DrawPoint>& points) = 0;
  // Two or more points.
  virtual may_gc void draw_spline(const std::vector<DrawPoint>& points, bool closed) = 0;
  // image is an image! value; dest holds 0 to 4 points (none: at 0x0 in the
  // image's size; one: the top-left corner; two: the corners; three or four:
  // a quadrilateral mapped in perspective); crop, when given, is the
  // source's offset and size. False when the image cannot be prepared.
  virtual may_gc bool paint_image(const Cell& image, const std::vector<DrawPoint>& dest, const DrawPoint* crop_offset,
                                  const DrawPoint* crop_size) = 0;
  // text is a string! or a rich-text face (object!).
  virtual may_gc void draw_text(DrawPoint position, const Cell& text) = 0;
  // font is a font! object.
  virtual may_gc void set_font(const Cell& font) = 0;
  virtual void set_anti_alias(bool on) = 0;
  // Shadows accumulate for the following box, circle and ellipse until
  // set_shadow_off.
  virtual void add_shadow(const Shadow& shadow) = 0;
  virtual void set_shadow_off() = 0;

  // --- shape paths ------------------------------------------------------------------------
  // A path opened with one figure at 0x0. The interpreter resolves relative
  // points, hline/vline and the control points of smooth curves: every
  // point here is absolute. clip: the path becomes a clip (push_clip_shape)
  // instead of being drawn (shape_end). A walk abandoned inside a shape
  // leaves its path open: end() drops it.
  virtual may_gc void shape_begin(bool clip) = 0;
  virtual void shape_move(DrawPoint p) = 0;
  virtual void shape_line(DrawPoint p) = 0;
  // Elliptic arc to end; rotation in degrees; sweep: clockwise; large: the
  // arc of more than 180 degrees.
  virtual void shape_arc(DrawPoint end, float radius_x, float radius_y, float rotation, bool sweep, bool large) = 0;
  virtual void shape_cubic(DrawPoint c1, DrawPoint c2, DrawPoint end) = 0;
  virtual void shape_quadratic(DrawPoint c, DrawPoint end) = 0;
  virtual void shape_close() = 0;
  // Ends the path and fills and strokes it.
  virtual may_gc void shape_end() = 0;

  // --- clips ------------------------------------------------------------------------------
  virtual may_gc void push_clip_rect(DrawPoint p1, DrawPoint p2, ClipMode mode) = 0;
  // Ends the path opened by shape_begin(true) and clips to it.
  virtual may_gc void push_clip_shape(ClipMode mode) = 0;
  virtual void pop_clip() = 0;

  // --- transformations --------------------------------------------------------------------
  // Angles in degrees; centres default to 0x0.
  virtual void apply_rotate(DrawTarget target, float angle, DrawPoint center) = 0;
  virtual void apply_scale(DrawTarget target, float sx, float sy, DrawPoint center) = 0;
  virtual void apply_translate(DrawTarget target, DrawPoint offset) = 0;
  virtual void apply_skew(DrawTarget target, float angle_x, float angle_y, DrawPoint center) = 0;
  // Rotation about center, then scaling about it, then translation.
  virtual void apply_transform(DrawTarget target, DrawPoint center, float angle, float sx, float sy,
                               DrawPoint offset) = 0;
  virtual void apply_matrix(DrawTarget target, const DrawMatrix& m) = 0;
  virtual void apply_reset_matrix(DrawTarget target) = 0;
  virtual void apply_invert_matrix(DrawTarget target) = 0;

  // --- drawing state ----------------------------------------------------------------------
  // Saves pens, fill, stroke, font, transformation, clip depth and shadows;
  // pop_state pops the clips pushed since and restores them. Pushes and pops
  // always pair up.
  virtual void push_state() = 0;
  virtual void pop_state() = 0;
};

// Runs a draw block (a block! or anything else) on a context: begin, the
// walk, end. With report, a dialect error is printed and ends the drawing;
// without, it is raised after end(). In silent mode (system/view/silent?)
// an error ends the drawing without a word. A value that is not a block,
// or an empty block, with draw_empty false, leaves the target untouched
// (begin is not called): drawing onto an image; a window paints its
// background even for an empty block.
may_gc void do_draw(DrawContext& ctx, const Cell& cmds, bool report, bool draw_empty);

// Runs one more draw block on a context between its begin and end (the
// `drawing` event of a face): errors are reported, never raised.
may_gc void draw_more(DrawContext& ctx, const Cell& cmds);

// --- the styles of a rich-text face -------------------------------------------------------------
// The data block of a rich-text face styles ranges of its text; the walk
// keeps a current range and calls one setter of a sink per style.
enum class TextDecoration : uint8_t { underline, strike, border };

class TextStyleSink {
 public:
  virtual ~TextStyleSink() = default;
  // In UTF-16 units of the text, start 0-based, cut to the text's length.
  virtual void set_range(int32_t start, int32_t length) = 0;
  virtual void set_text_color(uint32_t color) = 0;
  virtual may_gc void set_font_name(const Cell& name) = 0;  // a string!
  virtual void set_font_size(float points) = 0;
  virtual void set_backdrop(uint32_t color) = 0;
  virtual void set_bold() = 0;
  virtual void set_italic() = 0;
  // color: null when none was given; style: the lit-word given, or none.
  virtual void set_decoration(TextDecoration kind, const uint32_t* color, const Cell& style) = 0;
};

// Walks data (a block!) over text (a string!); a value it cannot take raises
// the dialect's draw-invalid at that value.
may_gc void walk_text_styles(const Cell& data, const Cell& text, TextStyleSink& sink);

// --- geometry shared by the renderers -----------------------------------------------------------
DrawMatrix matrix_multiply(const DrawMatrix& a, const DrawMatrix& b);  // a then b
DrawMatrix matrix_rotate(double degrees, DrawPoint center);
DrawMatrix matrix_scale(double sx, double sy, DrawPoint center);  // keeps center in place
DrawMatrix matrix_translate(double dx, double dy);
DrawMatrix matrix_skew(double degrees_x, double degrees_y, DrawPoint center);
// False when m is singular (m is then left as it is).
bool matrix_invert(DrawMatrix& m);

// The straight segments of a Catmull-Rom spline through points (two or
// more): 25 per span, starting with the first point.
std::vector<DrawPoint> spline_points(const std::vector<DrawPoint>& points, bool closed);

}  // namespace vel::gui
