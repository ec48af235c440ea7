// The recording renderer (draw_recorder.h).
//
// An entry is a block: the operation's word, then its arguments as the
// dialect writes them: a number is an integer when it has no fraction, a
// point a pair! when both coordinates are whole (else a point2D!), a colour
// a tuple of three bytes (four when it has transparency), an image its
// size. The recorder keeps what a renderer must keep to pair operations up:
// the clips pushed, popped by pop_state down to the depth of its push and
// all of them by end.
#include "gui/headless/draw_recorder.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "gui/platform.h"
#include "roots.h"

namespace vel::gui {

namespace {

// Holds the log block, or none after a clear. The static root keeps the entries alive between
// drawings.
Cell g_log = {};
StaticRoot g_log_root("gui: headless drawing log", &g_log, 1);

// The block is created lazily, so the first entry after clear_recorded_drawing starts a new, empty
// log.
may_gc Cell& log_block() {
  if (!g_log.is(TYPE_BLOCK)) {
    Cell b = block::make_at(16);
    g_log = b;
  }
  return g_log;
}

// A float as the decimal it was written as: 0.2f logs 0.2, not the
// binary64 closest to the float.
double widened(float f) {
  // to_chars on a float writes the shortest text that reads back as that float. Example: 0.2f
  // gives "0.2", which strtod turns into the double 0.2, not 0.20000000298023224.
  char text[32];
  auto r = std::to_chars(text, text + sizeof text, f);
  *r.ptr = 0;
  return std::strtod(text, nullptr);
}

Cell number(float f) {
  // Whole values under 2e9 in magnitude become integers, which keeps the int32 cast in range.
  // Example: 3.0f logs 3, 2.5f logs 2.5, and 3e9f stays a float. NaN and infinities fail the tests
  // and stay floats.
  if (std::nearbyint(f) == f && std::fabs(f) < 2.0e9f) return integer_cell(int32_t(f));
  return float_cell(widened(f));
}

Cell point(DrawPoint p) {
  bool whole = std::nearbyint(p.x) == p.x && std::nearbyint(p.y) == p.y && std::fabs(p.x) < 2.0e9f &&
               std::fabs(p.y) < 2.0e9f;
  // Both coordinates must pass for a pair. Example: (10, 20) logs 10x20, but (10, 20.5) logs a
  // point2D!.
  return whole ? pair_cell(int32_t(p.x), int32_t(p.y)) : point2D_cell(p.x, p.y);
}

Cell color(uint32_t c) {
  // The bytes run from the lowest to the highest. Example: 0x00112233 gives the three bytes 0x33,
  // 0x22, 0x11 in that order. 0x80112233 adds 0x80 as a fourth byte, because a nonzero top byte
  // marks transparency.
  uint8_t bytes[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
  return tuple_from_bytes(bytes[3] ? 4 : 3, bytes);
}

// An image is logged only by its width and height, as a pair.
Cell image_size(const Cell& image) {
  img::Size s = img::size_of(image);
  return pair_cell(int32_t(s.w), int32_t(s.h));
}

// One log entry, appended when built. Values are added one at a time, each
// made before it is added, so that nothing unrooted waits across an
// allocation.
class Entry {
 public:
  // The entry block is rooted from the start, and the operation's word goes first. Later values
  // therefore land after it in call order.
  may_gc explicit Entry(const char* name) : blk_(block::make_at(8)) { word(name); }
  // The finished entry joins the log only when no exception is unwinding, so an operation cut
  // short leaves no partial entry. The destructor is noexcept(false) because appending may
  // allocate and raise.
  may_gc ~Entry() noexcept(false) {
    if (!std::uncaught_exceptions()) block::rs_append(log_block().node(), *blk_);
  }
  // Returns the entry itself so that values chain in the order the dialect writes them.
  may_gc Entry& add(const Cell& v) {
    block::rs_append(blk_->node(), v);
    return *this;
  }
  may_gc Entry& word(const char* w) { return add(word::load(w)); }
  may_gc Entry& num(float f) { return add(number(f)); }
  may_gc Entry& pt(DrawPoint p) { return add(point(p)); }
  may_gc Entry& col(uint32_t c) { return add(color(c)); }
  // The points go into a rooted block of their own. The whole list then takes one place in the
  // entry.
  may_gc Entry& points(const std::vector<DrawPoint>& ps) {
    RootedCell b(block::make_at(int64_t(ps.size())));
    for (DrawPoint p : ps) block::rs_append(b->node(), point(p));
    return add(*b);
  }

 private:
  RootedCell blk_;
};

// Any other target gives null, and target() then adds no word.
const char* target_word(DrawTarget t) {
  return t == DrawTarget::pen ? "pen" : t == DrawTarget::fill_pen ? "fill-pen" : nullptr;
}

// Every value not named here, tile included, logs as tile.
const char* tiling_word(Tiling t) {
  switch (t) {
    case Tiling::flip_x: return "flip-x";
    case Tiling::flip_y: return "flip-y";
    case Tiling::flip_xy: return "flip-xy";
    case Tiling::clamp: return "clamp";
    default: return "tile";
  }
}

// Every value not named here logs as replace.
const char* clip_word(ClipMode m) {
  switch (m) {
    case ClipMode::intersect: return "intersect";
    case ClipMode::union_: return "union";
    case ClipMode::xor_: return "xor";
    case ClipMode::exclude: return "exclude";
    default: return "replace";
  }
}

class Recorder final : public DrawContext {
 public:
  // Only the image's size is kept, because the recorder never touches its pixels.
  explicit Recorder(const Cell& image) : size_(image_size(image)) {}

  // Always succeeds, so drawing always goes on after begin.
  may_gc bool begin() override {
    Entry("begin").add(size_);
    return true;
  }
  may_gc void end() override {
    while (clips_ > 0) pop_clip();
    Entry("end");
  }

  may_gc void set_pen_off() override { Entry("pen").word("off"); }
  may_gc void set_pen_color(uint32_t c) override { Entry("pen").col(c); }
  may_gc void set_fill_off() override { Entry("fill-pen").word("off"); }
  may_gc void set_fill_color(uint32_t c) override { Entry("fill-pen").col(c); }

  // [pen type [colour position ...] spread fitted | geometry] and, for the
  // positional form, the brush's rotation and scales.
  may_gc void set_gradient(const Gradient& g, bool fill) override {
    // Any type that is neither linear nor radial logs as diamond.
    Entry e(fill ? "fill-pen" : "pen");
    e.word(g.type == GradientType::linear ? "linear" : g.type == GradientType::radial ? "radial" : "diamond");
    // Holds the stops as flat pairs: a colour, then its position as a float. Even a whole position
    // such as 1.0 stays a float here, unlike num().
    RootedCell stops(block::make_at(int64_t(g.stops.size() * 2)));
    for (const GradientStop& s : g.stops) {
      block::rs_append(stops->node(), color(s.color));
      block::rs_append(stops->node(), float_cell(widened(s.position)));
    }
    e.add(*stops);
    e.word(g.spread == Spread::repeat ? "repeat" : g.spread == Spread::reflect ? "reflect" : "pad");
    // fitted replaces the geometry. Otherwise a linear gradient gives start and end, and a radial
    // or diamond one gives centre, radius and origin offset.
    if (g.fitted) {
      e.word("fitted");
    } else if (g.type == GradientType::linear) {
      e.pt(g.start).pt(g.end);
    } else {
      e.pt(g.center).num(g.radius).pt(g.origin_offset);
    }
    // The brush's transform is logged only when it differs from the identity. Example: angle 0
    // with scales 1 and 1 adds nothing, while scale_x 2 adds 0 2 1.
    if (g.angle != 0.0f || g.scale_x != 1.0f || g.scale_y != 1.0f) e.num(g.angle).num(g.scale_x).num(g.scale_y);
  }
  may_gc void begin_pattern(DrawPoint size, const ImageBrush& b, bool fill) override {
    Entry(fill ? "fill-pen" : "pen").word("pattern").pt(size).pt(b.start).pt(b.end).word(tiling_word(b.tiling));
  }
  may_gc void end_pattern(bool abandoned) override {
    Entry e("end-pattern");
    if (abandoned) e.word("abandoned");
  }
  may_gc void set_bitmap(const Cell& image, const ImageBrush& b, bool fill) override {
    Entry(fill ? "fill-pen" : "pen")
        .word("bitmap")
        .add(image_size(image))
        .pt(b.start)
        .pt(b.end)
        .word(tiling_word(b.tiling));
  }

  may_gc void set_line_width(float w) override { Entry("line-width").num(w); }
  may_gc void set_line_join(LineJoin j) override {
    // Indexed by the enumerator's integer value, so the names must follow LineJoin's order.
    const char* names[] = {"miter", "bevel", "round", "miter-bevel"};
    Entry("line-join").word(names[int(j)]);
  }
  may_gc void set_line_cap(LineCap cap) override {
    // Indexed by the enumerator's integer value, so the names must follow LineCap's order.
    const char* names[] = {"flat", "square", "round"};
    Entry("line-cap").word(names[int(cap)]);
  }
  // Each dash is its own number after the word. An empty pattern logs the word alone.
  may_gc void set_line_pattern(const std::vector<float>& dashes) override {
    Entry e("line-pattern");
    for (float d : dashes) e.num(d);
  }

  may_gc void draw_line(const std::vector<DrawPoint>& ps) override { Entry("line").points(ps); }
  may_gc void draw_triangle(DrawPoint a, DrawPoint b, DrawPoint c) override {
    Entry("triangle").pt(a).pt(b).pt(c);
  }
  may_gc void draw_polygon(const std::vector<DrawPoint>& ps) override { Entry("polygon").points(ps); }
  may_gc void draw_box(DrawPoint p1, DrawPoint p2, float radius) override {
    Entry e("box");
    e.pt(p1).pt(p2);
    // A square box logs only its two corners. A corner radius is added only when it is nonzero.
    if (radius != 0.0f) e.num(radius);
  }
  may_gc void draw_circle(DrawPoint center, float rx, float ry) override {
    Entry("circle").pt(center).num(rx).num(ry);
  }
  may_gc void draw_ellipse(DrawPoint top_left, DrawPoint size) override { Entry("ellipse").pt(top_left).pt(size); }
  may_gc void draw_arc(DrawPoint center, DrawPoint radii, float start, float sweep, bool closed) override {
    Entry e("arc");
    e.pt(center).pt(radii).num(start).num(sweep);
    if (closed) e.word("closed");
  }
  may_gc void draw_curve(const std::vector<DrawPoint>& ps) override { Entry("curve").points(ps); }
  may_gc void draw_spline(const std::vector<DrawPoint>& ps, bool closed) override {
    Entry e("spline");
    e.points(ps);
    if (closed) e.word("closed");
  }
  may_gc bool paint_image(const Cell& image, const std::vector<DrawPoint>& dest, const DrawPoint* crop_offset,
                          const DrawPoint* crop_size) override {
    Entry e("image");
    e.add(image_size(image)).points(dest);
    // crop_size is read whenever crop_offset is given, so the two come together or not at all.
    if (crop_offset) e.word("crop").pt(*crop_offset).pt(*crop_size);
    return true;
  }
  // A string as it is; a rich-text face by its type.
  may_gc void draw_text(DrawPoint at, const Cell& text) override {
    Entry e("text");
    e.pt(at);
    // For a rich-text face only its type field is logged, or none when it has no such field.
    if (text.is(TYPE_OBJECT)) {
      const Cell* type = field(text, "type");
      e.add(type ? *type : none_cell());
    } else {
      e.add(text);
    }
  }
  may_gc void set_font(const Cell& font) override {
    // Rooted because building the entry allocates before the font's fields are read.
    RootedCell f(font);
    Entry e("font");
    const Cell* name = field(*f, "name");
    e.add(name ? *name : none_cell());
    const Cell* size = field(*f, "size");
    e.add(size ? *size : none_cell());
  }
  may_gc void set_anti_alias(bool on) override { Entry("anti-alias").word(on ? "on" : "off"); }
  may_gc void add_shadow(const Shadow& s) override {
    Entry e("shadow");
    e.pt(s.offset).num(s.blur).num(s.spread).col(s.color);
    if (s.inset) e.word("inset");
  }
  may_gc void set_shadow_off() override { Entry("shadow").word("off"); }

  may_gc void shape_begin(bool clip) override {
    Entry e("shape");
    if (clip) e.word("clip");
  }
  may_gc void shape_move(DrawPoint p) override { Entry("move").pt(p); }
  may_gc void shape_line(DrawPoint p) override { Entry("line-to").pt(p); }
  may_gc void shape_arc(DrawPoint end, float rx, float ry, float rotation, bool sweep, bool large) override {
    Entry e("arc-to");
    e.pt(end).num(rx).num(ry).num(rotation);
    if (sweep) e.word("sweep");
    if (large) e.word("large");
  }
  may_gc void shape_cubic(DrawPoint c1, DrawPoint c2, DrawPoint end) override {
    Entry("cubic").pt(c1).pt(c2).pt(end);
  }
  may_gc void shape_quadratic(DrawPoint c, DrawPoint end) override { Entry("quadratic").pt(c).pt(end); }
  may_gc void shape_close() override { Entry("close"); }
  may_gc void shape_end() override { Entry("shape-end"); }

  may_gc void push_clip_rect(DrawPoint p1, DrawPoint p2, ClipMode mode) override {
    // The count rises before the entry is built. Depths saved by push_state and the pops in end
    // and pop_state go by this count.
    clips_++;
    Entry("clip").pt(p1).pt(p2).word(clip_word(mode));
  }
  may_gc void push_clip_shape(ClipMode mode) override {
    clips_++;
    Entry("clip").word("shape").word(clip_word(mode));
  }
  may_gc void pop_clip() override {
    // A pop with no clip open logs nothing and leaves the count at 0.
    if (clips_ == 0) return;
    clips_--;
    Entry("pop-clip");
  }

  may_gc void apply_rotate(DrawTarget t, float angle, DrawPoint center) override {
    Entry e("rotate");
    target(e, t).num(angle).pt(center);
  }
  may_gc void apply_scale(DrawTarget t, float sx, float sy, DrawPoint center) override {
    Entry e("scale");
    target(e, t).num(sx).num(sy).pt(center);
  }
  may_gc void apply_translate(DrawTarget t, DrawPoint offset) override {
    Entry e("translate");
    target(e, t).pt(offset);
  }
  may_gc void apply_skew(DrawTarget t, float ax, float ay, DrawPoint center) override {
    Entry e("skew");
    target(e, t).num(ax).num(ay).pt(center);
  }
  may_gc void apply_transform(DrawTarget t, DrawPoint center, float angle, float sx, float sy,
                              DrawPoint offset) override {
    Entry e("transform");
    target(e, t).pt(center).num(angle).num(sx).num(sy).pt(offset);
  }
  may_gc void apply_matrix(DrawTarget t, const DrawMatrix& m) override {
    Entry e("matrix");
    target(e, t);
    RootedCell b(block::make_at(6));
    for (double d : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}) block::rs_append(b->node(), number(float(d)));
    e.add(*b);
  }
  may_gc void apply_reset_matrix(DrawTarget t) override {
    Entry e("reset-matrix");
    target(e, t);
  }
  may_gc void apply_invert_matrix(DrawTarget t) override {
    Entry e("invert-matrix");
    target(e, t);
  }

  may_gc void push_state() override {
    // Saves how many clips are open, so the matching pop_state can close only those pushed after
    // it.
    saved_clips_.push_back(clips_);
    Entry("push");
  }
  may_gc void pop_state() override {
    // With no saved depth, the depth is 0 and every open clip is popped. Example: clip, push,
    // clip, clip, pop saves 1 with 3 open, then logs two pop-clip entries and pop.
    uint32_t depth = saved_clips_.empty() ? 0 : saved_clips_.back();
    if (!saved_clips_.empty()) saved_clips_.pop_back();
    while (clips_ > depth) pop_clip();
    Entry("pop");
  }

 private:
  // A transformation names its target when that is a brush.
  may_gc static Entry& target(Entry& e, DrawTarget t) {
    // Only pen and fill-pen targets add a word. A transform of the drawing itself logs its numbers
    // straight after the name.
    if (const char* w = target_word(t)) e.word(w);
    return e;
  }

  Cell size_;  // a pair!: no node to keep alive
  // The number of clips pushed and not yet popped.
  uint32_t clips_ = 0;
  // A stack of clip depths, one for each push_state not yet matched by pop_state.
  std::vector<uint32_t> saved_clips_;
};

}  // namespace

// The image is read only for its size, which begin logs.
std::unique_ptr<DrawContext> make_recording_context(const Cell& image) { return std::make_unique<Recorder>(image); }

// Returns a copy, so a script that changes the result leaves the log as it is. With no log yet, an
// empty block is made and copied.
may_gc Cell recorded_drawing() { return block_copy(log_block(), nullptr, false, nullptr); }

// The next entry, or a read through recorded_drawing, starts a fresh block.
void clear_recorded_drawing() { g_log = none_cell(); }

}  // namespace vel::gui
