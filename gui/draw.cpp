// The draw dialect: the frame of one drawing (do_draw), the walk of a draw
// block and its commands. Every argument is checked by datatype here; the
// renderer (draw_renderer.h) gets plain numbers. An optional argument is
// recognised by its datatype alone: a value of another type is left for
// the next command.
//
// Errors: draw-invalid at the failing value (its argument a copy of the
// block positioned there), draw-infinite when a block draws itself. In
// silent mode (system/view/silent?) an error ends the drawing without a
// word. A nested walk that fails pops the state it pushed before the
// error goes on, and the renderer's end runs whatever happened.
#include <cmath>
#include <exception>
#include <functional>
#include <unordered_map>

#include "datatypes/block.h"
#include "datatypes/callback.h"
#include "datatypes/context.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "errors.h"
#include "gui/draw_walk.h"
#include "gui/platform.h"
#include "symbol_block.h"

namespace vel::gui {

namespace drawing {

namespace {

// Entry i of this array is paired with Kw(i) by keyword_table, so the order of the texts is what
// gives each one its keyword.
const char* const kWordTexts[] = {
#define VEL_X(cname, text) text,
    VEL_DRAW_WORDS(VEL_X)
#undef VEL_X
};

// Canonical symbol -> keyword, made on first use (symbols never change).
may_gc const std::unordered_map<uint32_t, Kw>& keyword_table() {
  // The table is filled in a local map and moved in only when complete. If making a symbol fails
  // midway, the static stays empty and the next call builds it again, rather than keeping a
  // partial table. It is keyed by the resolved symbol, the same form keyword_of looks up.
  static std::unordered_map<uint32_t, Kw> table;
  if (table.empty()) {
    std::unordered_map<uint32_t, Kw> t;
    for (size_t i = 0; i < size_t(Kw::COUNT); i++) t.emplace(symbol::resolve(symbol::make(kWordTexts[i])), Kw(i));
    table = std::move(t);
  }
  return table;
}

// A point with an infinite or NaN coordinate is refused by the argument readers through this test.
bool finite_point(DrawPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// system/view/silent?, false while there is none.
may_gc bool silent_mode() {
  // Each step of the path must exist and have the expected type; anything missing or of another
  // type reads as not silent. Only a logic value that is true gives true.
  Cell sys;
  if (!value_of_word(word::load("system"), &sys) || !sys.is(TYPE_OBJECT)) return false;
  const Cell* view = field(sys, "view");
  if (!view || !view->is(TYPE_OBJECT)) return false;
  Cell v = *view;
  const Cell* silent = field(v, "silent?");
  return silent && silent->is(TYPE_LOGIC) && silent->w1 != 0;
}

}  // namespace

// Gives Kw::NONE both for a value not of the given type and for a word of that type that is no
// draw keyword, so callers can test a keyword without first checking the type.
may_gc Kw keyword_of(const Cell& v, TypeId type) {
  if (!v.is(type)) return Kw::NONE;
  uint32_t canon = symbol::resolve(v.w2);
  const auto& table = keyword_table();
  auto it = table.find(canon);
  return it == table.end() ? Kw::NONE : it->second;
}

// Gives false for a value that is no word, for a word whose w1 is 0, and for a missing or unset
// value. A VelError from the lookup is swallowed too, so callers treat a failed lookup as "no
// value" and report draw-invalid at the word instead.
bool value_of_word(const Cell& w, Cell* out) {
  if (!is_all_word(w.type()) || w.w1 == 0) return false;
  try {
    const Cell* v = context::get(w);
    if (!v || v->is(TYPE_UNSET)) return false;
    *out = *v;
    return true;
  } catch (const VelError&) {
    return false;
  }
}

// A word is replaced by its value first. A 3- or 4-byte tuple is packed with byte i at bits 8i;
// for example, 255.128.0 gives 0x000080FF, and a fourth byte lands in bits 24 to 31.
may_gc bool color_of(const Cell& v, uint32_t* out) {
  Cell t = v;
  if (v.is(TYPE_WORD) && !value_of_word(v, &t)) return false;
  if (!t.is(TYPE_TUPLE)) return false;
  int n = tuple_count(t);
  if (n != 3 && n != 4) return false;
  uint32_t c = 0;
  for (int i = 0; i < n; i++) c |= uint32_t(tuple_byte(t, i)) << (8 * i);
  *out = c;
  return true;
}

// --- the cursor ----------------------------------------------------------------------------------

int32_t Cursor::tail() const { return int32_t(block::total(*blk_)); }

// The position is absolute in the block. Reading before the head or past the tail gives unset,
// which no reader accepts, so a command at the end of a block stops or fails there instead of
// reading out of range.
Cell Cursor::peek(int32_t ahead) const {
  const Cell& b = *blk_;
  int32_t at = pos + ahead;
  if (at < 0 || at >= int32_t(block::total(b))) return unset_cell();
  return *block::rs_abs_at(b, uint32_t(at));
}

// --- errors ----------------------------------------------------------------------------------

may_gc void Walker::invalid(const Cursor& c, int32_t at) {
  // In silent mode this throws DrawAbandon, which do_draw and draw_more swallow. Otherwise the
  // error's argument is a copy of the whole block (its position is cleared before copying),
  // positioned at the failing value clamped to 0..tail; at = -1 gives 0.
  if (silent_mode()) throw DrawAbandon{};
  Cell whole = c.block();
  whole.w1 = 0;
  RootedCell copy(block_copy(whole, nullptr, false, nullptr));
  int32_t tail = int32_t(block::total(*copy));
  copy->w1 = uint32_t(at < 0 ? 0 : at > tail ? tail : at);
  fire(ErrId::DRAW_INVALID, *copy);
}

// The block is rooted before silent_mode runs, because that lookup may collect.
may_gc void Walker::infinite(const Cell& block) {
  RootedCell b(block);
  if (silent_mode()) throw DrawAbandon{};
  RootedCell copy(block_copy(*b, nullptr, false, nullptr));
  fire(ErrId::DRAW_INFINITE, *copy);
}

may_gc void Walker::no_memory() {
  if (silent_mode()) throw DrawAbandon{};
  fire(ErrId::NO_MEMORY);
}

// --- argument readers ------------------------------------------------------------------------

may_gc bool Walker::take_point(Cursor& c, DrawPoint* out) {
  // Takes a pair or a point and leaves any other type unread, returning false. A non-finite point
  // is an error at its own position rather than a false return, so it is never left for the next
  // command.
  Cell v = c.peek();
  DrawPoint p;
  if (v.is(TYPE_PAIR)) p = {float(pair_x(v)), float(pair_y(v))};
  else if (v.is(TYPE_POINT2D)) p = {point_coord(v, 0), point_coord(v, 1)};
  else return false;
  if (!finite_point(p)) invalid(c, c.pos);
  *out = p;
  c.pos++;
  return true;
}

// Used where a point is required: anything else is draw-invalid at the cursor.
may_gc DrawPoint Walker::need_point(Cursor& c) {
  DrawPoint p;
  if (!take_point(c, &p)) invalid(c, c.pos);
  return p;
}

// The check runs after narrowing to float, so it tests the value the renderer will get.
may_gc bool Walker::take_number(Cursor& c, float* out) {
  Cell v = c.peek();
  float f;
  if (v.is(TYPE_INTEGER)) f = float(v.i2());
  else if (v.is(TYPE_FLOAT)) f = to_f32(v.f64());
  else return false;
  if (!std::isfinite(f)) invalid(c, c.pos);
  *out = f;
  c.pos++;
  return true;
}

may_gc float Walker::need_number(Cursor& c) {
  float f;
  if (!take_number(c, &f)) invalid(c, c.pos);
  return f;
}

// A percent is taken as its stored float value. Any other value falls back to take_number, so
// plain numbers are accepted as factors too.
may_gc bool Walker::take_factor(Cursor& c, float* out) {
  Cell v = c.peek();
  if (!v.is(TYPE_PERCENT)) return take_number(c, out);
  float f = to_f32(v.f64());
  if (!std::isfinite(f)) invalid(c, c.pos);
  *out = f;
  c.pos++;
  return true;
}

may_gc float Walker::need_factor(Cursor& c) {
  float f;
  if (!take_factor(c, &f)) invalid(c, c.pos);
  return f;
}

// Only integers are accepted here; floats are left unread.
may_gc bool Walker::take_integer(Cursor& c, int32_t* out) {
  Cell v = c.peek();
  if (!v.is(TYPE_INTEGER)) return false;
  *out = v.i2();
  c.pos++;
  return true;
}

may_gc bool Walker::take_color(Cursor& c, uint32_t* out) {
  if (!color_of(c.peek(), out)) return false;
  c.pos++;
  return true;
}

// The cursor moves only when the value is this exact keyword.
may_gc bool Walker::take_keyword(Cursor& c, Kw k) {
  if (keyword_of(c.peek()) != k) return false;
  c.pos++;
  return true;
}

// When no point is read, *pos_of_last is left unchanged, so callers set it beforehand to the
// position an error should name.
may_gc std::vector<DrawPoint> Walker::take_points(Cursor& c, int32_t* pos_of_last) {
  std::vector<DrawPoint> points;
  DrawPoint p;
  while (take_point(c, &p)) {
    points.push_back(p);
    *pos_of_last = c.pos - 1;
  }
  return points;
}

// --- the walk --------------------------------------------------------------------------------

may_gc Walker::Entered::Entered(Walker& w, const Cursor& c) : w_(w) {
  // Detects a block being drawn from inside itself. The node of each block on the current walk
  // path is compared, and a repeat fires draw-infinite before the cursor is recorded.
  NodeId node = c.block().node();
  for (const Cursor* outer : w.entered_) {
    if (outer->block().node() == node) infinite(c.block());
  }
  w.entered_.push_back(&c);
}

// A nested block (the TYPE_BLOCK case) is walked without pushing state, so pen, transform and clip
// changes made inside it stay in effect after it, unlike push.
may_gc void Walker::walk(const Cell& block) {
  WalkDepth depth;
  Cursor c(block);
  Entered entered(*this, c);
  while (c.more()) {
    Cell v = c.peek();
    switch (v.type()) {
      case TYPE_WORD: {
        Kw k = keyword_of(v);
        // The cursor is advanced past the command word before command() runs, so its readers start
        // at the first argument.
        if (k > Kw::PUSH) invalid(c, c.pos);  // unknown, or no command
        c.pos++;
        command(c, k);
        break;
      }
      // set_word runs while the cursor is still on the set-word, because it positions the stored
      // block at c.pos + 1.
      case TYPE_SET_WORD:
        set_word(c, v);
        c.pos++;
        break;
      case TYPE_BLOCK:
        c.pos++;
        walk(v);
        break;
      default:
        invalid(c, c.pos);
    }
  }
}

// The word gets the draw block positioned after it.
may_gc void Walker::set_word(const Cursor& c, const Cell& w) {
  // The word gets a reference to the same block, not a copy, positioned after the set-word. In [a:
  // pen red], the set-word at 0 gives a the block at index 1. The new-line flag is cleared on the
  // stored value.
  Cell target = w;
  Cell at = c.block();
  at.w1 = uint32_t(c.pos + 1);
  at.clear_new_line();
  word::set_any(&target, at);
}

// The state is popped on both the normal and the failing path, so a failed nested walk leaves the
// renderer's state stack as it found it.
may_gc void Walker::pushed(const Cell& block) {
  RootedCell b(block);
  ctx_.push_state();
  try {
    walk(*b);
  } catch (...) {
    ctx_.pop_state();
    throw;
  }
  ctx_.pop_state();
}

may_gc void Walker::command(Cursor& c, Kw k) {
  // This is the fallback error position for commands that read a run of points: it starts at the
  // first argument.
  int32_t last = c.pos;
  switch (k) {
    case Kw::PEN:
    case Kw::FILL_PEN:
      pen(c, k == Kw::FILL_PEN);
      return;
    case Kw::LINE_WIDTH:
      ctx_.set_line_width(need_number(c));
      return;
    case Kw::LINE_JOIN: {
      // Any word is accepted; a word that is no join keyword falls back to miter. Only a non-word
      // is an error.
      Kw w = keyword_of(c.peek());
      if (!c.peek().is(TYPE_WORD)) invalid(c, c.pos);
      c.pos++;
      ctx_.set_line_join(w == Kw::BEVEL         ? LineJoin::bevel
                         : w == Kw::ROUND       ? LineJoin::round
                         : w == Kw::MITER_BEVEL ? LineJoin::miter_bevel
                                                : LineJoin::miter);
      return;
    }
    case Kw::LINE_CAP: {
      // Any word is accepted here too; an unknown word gives a flat cap.
      Kw w = keyword_of(c.peek());
      if (!c.peek().is(TYPE_WORD)) invalid(c, c.pos);
      c.pos++;
      ctx_.set_line_cap(w == Kw::SQUARE ? LineCap::square : w == Kw::ROUND ? LineCap::round : LineCap::flat);
      return;
    }
    case Kw::LINE_PATTERN: {
      // A negative length is no dash a renderer can draw.
      std::vector<float> dashes;
      int32_t n = 0;
      // The run ends at the first non-integer. An empty run still passes an empty list to the
      // renderer.
      while (c.peek().is(TYPE_INTEGER)) {
        if (c.peek().i2() < 0) invalid(c, c.pos);
        (void)take_integer(c, &n);
        dashes.push_back(float(n));
      }
      ctx_.set_line_pattern(dashes);
      return;
    }
    case Kw::BOX: {
      DrawPoint p1 = need_point(c);
      DrawPoint p2 = need_point(c);
      // Without a radius the box has square corners.
      float radius = 0.0f;
      (void)take_number(c, &radius);
      ctx_.draw_box(p1, p2, radius);
      return;
    }
    case Kw::TRIANGLE: {
      DrawPoint a = need_point(c);
      DrawPoint b = need_point(c);
      DrawPoint d = need_point(c);
      ctx_.draw_triangle(a, b, d);
      return;
    }
    case Kw::POLYGON: {
      std::vector<DrawPoint> points = take_points(c, &last);
      // With fewer than three points, the error names the last point read, or the value after
      // polygon when none was read. For example, polygon 0x0 10x10 red fails at 10x10.
      if (points.size() < 3) invalid(c, points.empty() ? c.pos : last);
      ctx_.draw_polygon(points);
      return;
    }
    case Kw::LINE: {
      // No point at all draws nothing; one point is no line.
      std::vector<DrawPoint> points = take_points(c, &last);
      if (points.size() == 1) invalid(c, last);
      if (points.size() >= 2) ctx_.draw_line(points);
      return;
    }
    case Kw::CIRCLE: {
      DrawPoint center = need_point(c);
      float rx = need_number(c);
      // A circle with one radius uses it for both axes.
      float ry = rx;
      (void)take_number(c, &ry);
      ctx_.draw_circle(center, rx, ry);
      return;
    }
    case Kw::ELLIPSE: {
      DrawPoint top_left = need_point(c);
      DrawPoint size = need_point(c);
      ctx_.draw_ellipse(top_left, size);
      return;
    }
    case Kw::ARC: {
      DrawPoint center = need_point(c);
      DrawPoint radii = need_point(c);
      float start = need_number(c);
      float sweep = need_number(c);
      bool closed = take_keyword(c, Kw::CLOSED);
      ctx_.draw_arc(center, radii, start, sweep, closed);
      return;
    }
    case Kw::CURVE: {
      // A braced list evaluates its elements in order, so the three required points are read in
      // block order before the optional fourth.
      std::vector<DrawPoint> points{need_point(c), need_point(c), need_point(c)};
      DrawPoint p;
      if (take_point(c, &p)) points.push_back(p);
      ctx_.draw_curve(points);
      return;
    }
    case Kw::SPLINE: {
      std::vector<DrawPoint> points = take_points(c, &last);
      if (points.size() < 2) invalid(c, points.empty() ? c.pos : last);
      bool closed = take_keyword(c, Kw::CLOSED);
      ctx_.draw_spline(points, closed);
      return;
    }
    case Kw::TEXT: {
      DrawPoint at = need_point(c);
      RootedCell text(c.peek());
      // Only a string or an object is accepted as the text.
      if (!text->is(TYPE_STRING) && !text->is(TYPE_OBJECT)) invalid(c, c.pos);
      c.pos++;
      ctx_.draw_text(at, *text);
      return;
    }
    case Kw::FONT: {
      RootedCell font(c.peek());
      // A word is replaced in place by its value, and that value must then be an object.
      if (font->is(TYPE_WORD) && !value_of_word(c.peek(), font.get())) invalid(c, c.pos);
      if (!font->is(TYPE_OBJECT)) invalid(c, c.pos);
      c.pos++;
      ctx_.set_font(*font);
      return;
    }
    case Kw::ANTI_ALIAS: {
      if (!c.peek().is(TYPE_WORD)) invalid(c, c.pos);
      // Any word is accepted; only off turns anti-aliasing off.
      bool off = keyword_of(c.peek()) == Kw::OFF;
      c.pos++;
      ctx_.set_anti_alias(!off);
      return;
    }
    case Kw::IMAGE:
      image(c);
      return;
    case Kw::SHADOW:
      shadow(c);
      return;
    case Kw::CLIP:
      clip(c);
      return;
    case Kw::SHAPE: {
      RootedCell blk(c.peek());
      if (!blk->is(TYPE_BLOCK)) invalid(c, c.pos);
      c.pos++;
      // The block is drawn as a filled shape (clip is false), so shape closes it with shape_end.
      shape(*blk, false);
      return;
    }
    case Kw::PUSH: {
      RootedCell blk(c.peek());
      if (!blk->is(TYPE_BLOCK)) invalid(c, c.pos);
      c.pos++;
      pushed(*blk);
      return;
    }
    default:
      // The only commands left at this point are the transformations.
      transformation(c, k);
      return;
  }
}

// image value-or-word [points] [key colour] [border | crop offset size]
may_gc void Walker::image(Cursor& c) {
  RootedCell img(c.peek());
  // The value is rooted because the readers after it may collect. A word must hold an image.
  if (img->is(TYPE_WORD) && !value_of_word(c.peek(), img.get())) invalid(c, c.pos);
  if (!img->is(TYPE_IMAGE)) invalid(c, c.pos);
  c.pos++;
  int32_t last;
  std::vector<DrawPoint> dest = take_points(c, &last);
  // More than four corners: the first four make the quadrilateral.
  if (dest.size() > 4) dest.resize(4);
  uint32_t key;
  (void)take_color(c, &key);  // accepted; drawing does not change
  DrawPoint crop[2];
  bool cropped = false;
  // Border and crop exclude each other. If border is taken, crop is never looked for, and border
  // itself changes nothing in what is drawn.
  if (!take_keyword(c, Kw::BORDER) && take_keyword(c, Kw::CROP)) {
    crop[0] = need_point(c);
    crop[1] = need_point(c);
    cropped = true;
  }
  // The renderer returning false means the image could not be painted for lack of memory.
  if (!ctx_.paint_image(*img, dest, cropped ? &crop[0] : nullptr, cropped ? &crop[1] : nullptr)) no_memory();
}

// shadow off | offset [blur] [spread] [colour] [inset]
may_gc void Walker::shadow(Cursor& c) {
  // After off nothing more is read, so any shadow arguments that follow are left for the walk.
  if (take_keyword(c, Kw::OFF)) {
    ctx_.set_shadow_off();
    return;
  }
  Shadow s;
  s.offset = need_point(c);
  int32_t n;
  // Blur and spread are read only as integers, and spread only after a blur.
  if (take_integer(c, &n)) {
    s.blur = float(n);
    if (take_integer(c, &n)) s.spread = float(n);
  }
  (void)take_color(c, &s.color);
  s.inset = take_keyword(c, Kw::INSET);
  ctx_.add_shadow(s);
}

// clip p1 p2 | clip [shape] ; then [mode] [block]
may_gc void Walker::clip(Cursor& c) {
  DrawPoint p1, p2;
  RootedCell path(none_cell());
  // A point means a rectangle and then needs a second point; otherwise the next value must be a
  // shape block.
  if (take_point(c, &p1)) {
    p2 = need_point(c);
  } else {
    *path = c.peek();
    if (!path->is(TYPE_BLOCK)) invalid(c, c.pos);
    c.pos++;
  }
  ClipMode mode = ClipMode::replace;
  switch (keyword_of(c.peek())) {
    case Kw::REPLACE: c.pos++; break;
    case Kw::INTERSECT: mode = ClipMode::intersect; c.pos++; break;
    case Kw::UNION: mode = ClipMode::union_; c.pos++; break;
    case Kw::XOR: mode = ClipMode::xor_; c.pos++; break;
    case Kw::EXCLUDE: mode = ClipMode::exclude; c.pos++; break;
    default: break;
  }
  RootedCell inner(c.peek());
  bool nested = inner->is(TYPE_BLOCK);
  if (nested) c.pos++;
  // For a shape clip, shape is called with clip true, which leaves the path open for
  // push_clip_shape to use as the clip.
  auto apply = [&] {
    if (path->is(TYPE_BLOCK)) {
      shape(*path, true);
      ctx_.push_clip_shape(mode);
    } else {
      ctx_.push_clip_rect(p1, p2, mode);
    }
  };
  // Without a block, the clip stays in effect for the rest of the enclosing state.
  if (!nested) {
    apply();
    return;
  }
  // With a block, the clip is applied inside a pushed state, so it ends with the block, even when
  // the block fails.
  ctx_.push_state();
  try {
    apply();
    walk(*inner);
  } catch (...) {
    ctx_.pop_state();
    throw;
  }
  ctx_.pop_state();
}

// rotate, scale, translate, skew, transform, matrix, reset-matrix,
// invert-matrix: an optional target first, an optional block last.
may_gc void Walker::transformation(Cursor& c, Kw k) {
  DrawTarget target = DrawTarget::drawing;
  // The target is an optional lit-word ('pen or 'fill-pen), which is why keyword_of is asked for
  // TYPE_LIT_WORD here.
  switch (keyword_of(c.peek(), TYPE_LIT_WORD)) {
    case Kw::PEN: target = DrawTarget::pen; c.pos++; break;
    case Kw::FILL_PEN: target = DrawTarget::fill_pen; c.pos++; break;
    default: break;
  }
  DrawPoint origin{0.0f, 0.0f};
  // The closure captures the arguments by value, so it can run either directly or after push_state
  // when a block follows.
  std::function<void()> apply;
  switch (k) {
    case Kw::ROTATE: {
      float angle = need_number(c);
      DrawPoint center = origin;
      (void)take_point(c, &center);
      apply = [=, this] { ctx_.apply_rotate(target, angle, center); };
      break;
    }
    case Kw::SCALE: {
      float sx = need_factor(c);
      float sy = need_factor(c);
      DrawPoint center = origin;
      (void)take_point(c, &center);
      apply = [=, this] { ctx_.apply_scale(target, sx, sy, center); };
      break;
    }
    case Kw::TRANSLATE: {
      DrawPoint offset = need_point(c);
      apply = [=, this] { ctx_.apply_translate(target, offset); };
      break;
    }
    case Kw::SKEW: {
      // Without a y angle only x is skewed.
      float ax = need_number(c);
      float ay = 0.0f;
      (void)take_number(c, &ay);
      DrawPoint center = origin;
      (void)take_point(c, &center);
      apply = [=, this] { ctx_.apply_skew(target, ax, ay, center); };
      break;
    }
    case Kw::TRANSFORM: {
      // Transform reads its optional centre first, before the angle, unlike rotate, scale and
      // skew.
      DrawPoint center = origin;
      (void)take_point(c, &center);
      float angle = need_number(c);
      float sx = need_factor(c);
      float sy = need_factor(c);
      DrawPoint offset = need_point(c);
      apply = [=, this] { ctx_.apply_transform(target, center, angle, sx, sy, offset); };
      break;
    }
    case Kw::MATRIX: {
      Cell spec = c.peek();
      // The six values are counted from the block's own position, not its head.
      if (!spec.is(TYPE_BLOCK) || block::rs_length(spec) != 6) invalid(c, c.pos);
      double m[6];
      for (uint32_t i = 0; i < 6; i++) {
        const Cell& v = *block::rs_abs_at(spec, uint32_t(spec.index()) + i);
        // A value that is not a number becomes NaN, so it fails the same finiteness test as a
        // float too large for float. Either case fails at the matrix block itself.
        double d = v.is(TYPE_INTEGER) ? double(v.i2()) : v.is(TYPE_FLOAT) ? v.f64() : NAN;
        if (!std::isfinite(to_f32(d))) invalid(c, c.pos);
        m[i] = d;
      }
      c.pos++;
      DrawMatrix mx{m[0], m[1], m[2], m[3], m[4], m[5]};
      apply = [=, this] { ctx_.apply_matrix(target, mx); };
      break;
    }
    case Kw::RESET_MATRIX:
      apply = [=, this] { ctx_.apply_reset_matrix(target); };
      break;
    default:  // INVERT_MATRIX
      apply = [=, this] { ctx_.apply_invert_matrix(target); };
      break;
  }
  RootedCell inner(c.peek());
  // Reset-matrix and invert-matrix never take a block; a block after them is left for the walk to
  // draw as a nested block.
  if (k == Kw::RESET_MATRIX || k == Kw::INVERT_MATRIX || !inner->is(TYPE_BLOCK)) {
    apply();
    return;
  }
  c.pos++;
  ctx_.push_state();
  try {
    apply();
    walk(*inner);
  } catch (...) {
    ctx_.pop_state();
    throw;
  }
  ctx_.pop_state();
}

}  // namespace drawing

// --- the frame -------------------------------------------------------------------------------

may_gc void do_draw(DrawContext& ctx, const Cell& cmds, bool report, bool draw_empty) {
  // Once begin succeeds, end always runs, and any error is handled only after it. DrawAbandon ends
  // the drawing quietly, a VelError is reported through the callback when report is set, and every
  // other exception is rethrown after end.
  RootedCell blk(cmds);
  bool has_block = blk->is(TYPE_BLOCK) && block::rs_length(*blk) > 0;
  if (!has_block && !draw_empty) return;
  if (!ctx.begin()) return;
  std::exception_ptr pending;
  try {
    // With draw_empty set and no block, the frame still begins and ends with nothing drawn in it.
    if (blk->is(TYPE_BLOCK)) {
      drawing::Walker walker(ctx);
      walker.walk(*blk);
    }
  } catch (const drawing::DrawAbandon&) {
  } catch (const VelError& e) {
    if (report) report_callback_error(e);
    else pending = std::current_exception();
  } catch (...) {
    pending = std::current_exception();
  }
  ctx.end();
  if (pending) std::rethrow_exception(pending);
}

// Draws into a frame that is already open, so there is no begin or end. A VelError is always
// reported, and any other exception propagates.
may_gc void draw_more(DrawContext& ctx, const Cell& cmds) {
  RootedCell blk(cmds);
  if (!blk->is(TYPE_BLOCK)) return;
  try {
    drawing::Walker walker(ctx);
    walker.walk(*blk);
  } catch (const drawing::DrawAbandon&) {
  } catch (const VelError& e) {
    report_callback_error(e);
  }
}

}  // namespace vel::gui
