// The arguments of pen and fill-pen (off, a colour, gradients, patterns,
// bitmaps) and the shape sub-dialect. Shape points reach the renderer
// absolute: relative points (the lit-word forms), hline and vline, and the
// first control point of smooth curves are resolved here.
#include <algorithm>
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/word.h"
#include "gui/draw_walk.h"

namespace vel::gui::drawing {

namespace {

// Turns a relative shape point into an absolute one by adding the base point.
DrawPoint add(DrawPoint a, DrawPoint b) { return {a.x + b.x, a.y + b.y}; }
// Mirrors p through about: p = 4x6 about 5x5 gives 6x4.
DrawPoint reflect(DrawPoint p, DrawPoint about) { return {2 * about.x - p.x, 2 * about.y - p.y}; }

}  // namespace

may_gc void Walker::pen(Cursor& c, bool fill) {
  // A value that is no word reads as NONE and falls to the colour case. There, anything that is
  // not a colour is draw-invalid.
  switch (keyword_of(c.peek())) {
    case Kw::OFF:
      c.pos++;
      fill ? ctx_.set_fill_off() : ctx_.set_pen_off();
      return;
    case Kw::LINEAR:
    case Kw::RADIAL:
    case Kw::DIAMOND: {
      Kw k = keyword_of(c.peek());
      GradientType type = k == Kw::LINEAR ? GradientType::linear
                          : k == Kw::RADIAL ? GradientType::radial
                                            : GradientType::diamond;
      c.pos++;
      Cell next = c.peek();
      // A point right after the gradient kind selects the positional form; anything else selects
      // the form that starts with colour stops.
      if (next.is(TYPE_PAIR) || next.is(TYPE_POINT2D)) gradient_positional(c, fill, type);
      else gradient(c, fill, type);
      return;
    }
    case Kw::PATTERN:
      c.pos++;
      pattern(c, fill);
      return;
    case Kw::BITMAP:
      c.pos++;
      bitmap(c, fill);
      return;
    default: {
      uint32_t color;
      if (!take_color(c, &color)) invalid(c, c.pos);
      fill ? ctx_.set_fill_color(color) : ctx_.set_pen_color(color);
      return;
    }
  }
}

may_gc std::vector<GradientStop> Walker::stops(Cursor& c, int32_t* last) {
  std::vector<GradientStop> out;
  std::vector<bool> given;
  uint32_t color;
  // Only a float counts as a position. An integer after a colour ends the run of stops.
  while (take_color(c, &color)) {
    *last = c.pos - 1;
    GradientStop s{color, 0.0f};
    Cell v = c.peek();
    bool has = v.is(TYPE_FLOAT);
    if (has) {
      (void)take_number(c, &s.position);
      *last = c.pos - 1;
    }
    out.push_back(s);
    given.push_back(has);
  }
  // A stop without a position takes the running one, which then grows by
  // a step; a position given resets it.
  if (out.size() >= 2) {
    // For example, red, blue 0.8, green gives a step of 0.5: red gets 0 and the running value goes
    // to 0.5; blue resets it to 0.8; green gets 0.8. With fewer than two stops the positions are
    // left as read.
    float step = 1.0f / float(out.size() - 1);
    float running = 0.0f;
    for (size_t i = 0; i < out.size(); i++) {
      if (given[i]) {
        running = out[i].position;
      } else {
        out[i].position = running;
        running += step;
      }
      // The running value itself is not clamped, only each stop's position as it is stored.
      out[i].position = std::clamp(out[i].position, 0.0f, 1.0f);
    }
  }
  return out;
}

// type colour [position] colour [position] ... [geometry] [spread]
may_gc void Walker::gradient(Cursor& c, bool fill, GradientType type) {
  Gradient g;
  g.type = type;
  // With no colour at all, the error names the gradient keyword just before the cursor.
  int32_t last = c.pos - 1;
  g.stops = stops(c, &last);
  if (g.stops.size() < 2) invalid(c, last);
  DrawPoint p;
  // The geometry is optional. Only when it is given is the gradient marked as not fitted.
  if (take_point(c, &p)) {
    g.fitted = false;
    if (type == GradientType::linear) {
      g.start = p;
      g.end = need_point(c);
    } else {
      g.center = p;
      // A diamond's second point sizes it by its distance from the centre.
      if (type == GradientType::radial) {
        g.radius = need_number(c);
      } else {
        DrawPoint q = need_point(c);
        // A centre of 10x10 with a second point of 13x14 gives a radius of 5.
        g.radius = std::hypot(q.x - p.x, q.y - p.y);
      }
      DrawPoint focal;
      // The focal point is stored as an offset from the centre.
      if (take_point(c, &focal)) g.origin_offset = {focal.x - p.x, focal.y - p.y};
    }
  }
  switch (keyword_of(c.peek())) {
    // Pad is consumed but leaves g.spread unchanged.
    case Kw::PAD: c.pos++; break;
    case Kw::REPEAT: g.spread = Spread::repeat; c.pos++; break;
    case Kw::REFLECT: g.spread = Spread::reflect; c.pos++; break;
    default: break;
  }
  ctx_.set_gradient(g, fill);
}

// type offset start end [angle [x-scale [y-scale]]] colour [position] ...
may_gc void Walker::gradient_positional(Cursor& c, bool fill, GradientType type) {
  Gradient g;
  g.type = type;
  g.fitted = false;
  DrawPoint offset = need_point(c);
  int32_t from, to;
  if (!take_integer(c, &from)) invalid(c, c.pos);
  if (!take_integer(c, &to)) invalid(c, c.pos);
  float extra[3] = {0.0f, 1.0f, 1.0f};
  // Up to three numbers are read, stopping at the first non-number. Those not given keep angle 0
  // and scales 1.
  for (int i = 0; i < 3 && take_number(c, &extra[i]); i++) {
  }
  g.angle = extra[0];
  g.scale_x = extra[1];
  g.scale_y = extra[2];
  int32_t last = c.pos - 1;
  g.stops = stops(c, &last);
  if (g.stops.size() < 2) invalid(c, last);
  if (type == GradientType::linear) {
    // For example, offset 10x20 with from 0 and to 100 gives a start of 10x20 and an end of
    // 110x20. For radial and diamond gradients, the radius is to minus from.
    g.start = {offset.x + float(from), offset.y};
    g.end = {offset.x + float(to), offset.y};
  } else {
    g.center = offset;
    g.radius = float(to) - float(from);
  }
  ctx_.set_gradient(g, fill);
}

may_gc Tiling Walker::take_tiling(Cursor& c) {
  Tiling t;
  switch (keyword_of(c.peek())) {
    case Kw::TILE: t = Tiling::tile; break;
    case Kw::FLIP_X: t = Tiling::flip_x; break;
    case Kw::FLIP_Y: t = Tiling::flip_y; break;
    case Kw::FLIP_XY: t = Tiling::flip_xy; break;
    case Kw::CLAMP: t = Tiling::clamp; break;
    // With no tiling keyword the cursor stays put and tile is used.
    default: return Tiling::tile;
  }
  c.pos++;
  return t;
}

namespace {

// The source rectangle of an image brush over a tile of the given size:
// from the start (0x0 by default) to the end (the size by default), each
// coordinate of the end cut to the size.
ImageBrush brush_over(DrawPoint size, bool has_start, DrawPoint start, bool has_end, DrawPoint end) {
  ImageBrush b;
  b.start = has_start ? start : DrawPoint{0.0f, 0.0f};
  // For example, size 32x32 with end 40x20 gives an end of 32x20.
  b.end = has_end ? DrawPoint{std::min(end.x, size.x), std::min(end.y, size.y)} : size;
  return b;
}

}  // namespace

// pattern size [start] [end] [tiling] block
may_gc void Walker::pattern(Cursor& c, bool fill) {
  DrawPoint size = need_point(c);
  DrawPoint start, end;
  bool has_start = take_point(c, &start);
  // An end point is read only after a start point, so a single point is always the start.
  bool has_end = has_start && take_point(c, &end);
  ImageBrush brush = brush_over(size, has_start, start, has_end, end);
  brush.tiling = take_tiling(c);
  RootedCell blk(c.peek());
  if (!blk->is(TYPE_BLOCK)) invalid(c, c.pos);
  c.pos++;
  // Commands in the block draw into the pattern. end_pattern is told whether the walk failed, and
  // runs on both paths so the renderer leaves pattern mode.
  ctx_.begin_pattern(size, brush, fill);
  try {
    walk(*blk);
  } catch (...) {
    ctx_.end_pattern(true);
    throw;
  }
  ctx_.end_pattern(false);
}

// bitmap word [start] [end] [tiling]: the word must hold an image; an image
// written in place is refused.
may_gc void Walker::bitmap(Cursor& c, bool fill) {
  RootedCell img(none_cell());
  // Only a word holding an image is accepted; an image value written in place fails here.
  if (!c.peek().is(TYPE_WORD) || !value_of_word(c.peek(), img.get()) || !img->is(TYPE_IMAGE)) invalid(c, c.pos);
  c.pos++;
  img::Size s = img::size_of(*img);
  DrawPoint start, end;
  bool has_start = take_point(c, &start);
  bool has_end = has_start && take_point(c, &end);
  // The image's own size is the tile the brush rectangle defaults to and is cut against.
  ImageBrush brush = brush_over({float(s.w), float(s.h)}, has_start, start, has_end, end);
  brush.tiling = take_tiling(c);
  ctx_.set_bitmap(*img, brush, fill);
}

// --- shapes ----------------------------------------------------------------------------------

may_gc void Walker::shape(const Cell& block, bool clip) {
  RootedCell b(block);
  // Each shape starts from a fresh state, shared by its nested blocks. For a clip, shape_end is
  // left out so that push_clip_shape can take the path.
  ShapeState s;
  ctx_.shape_begin(clip);
  shape_walk(*b, s);
  if (!clip) ctx_.shape_end();
}

may_gc void Walker::shape_walk(const Cell& block, ShapeState& s) {
  WalkDepth depth;
  Cursor c(block);
  // Shape blocks are entered on the same list as draw blocks, so a shape that contains itself
  // fires draw-infinite.
  Entered entered(*this, c);
  while (c.more()) {
    Cell v = c.peek();
    switch (v.type()) {
      case TYPE_WORD:
      case TYPE_LIT_WORD: {
        Kw k = keyword_of(v, v.type());
        bool known = k == Kw::MOVE || k == Kw::LINE || k == Kw::HLINE || k == Kw::VLINE || k == Kw::ARC ||
                     k == Kw::CURVE || k == Kw::CURV || k == Kw::QCURVE || k == Kw::QCURV || k == Kw::CLOSE;
        if (!known) invalid(c, c.pos);
        c.pos++;
        // A lit-word form makes the command's points relative.
        shape_command(c, k, v.is(TYPE_LIT_WORD), s);
        break;
      }
      case TYPE_SET_WORD:
        set_word(c, v);
        c.pos++;
        break;
      case TYPE_BLOCK:
        c.pos++;
        shape_walk(v, s);
        break;
      default:
        invalid(c, c.pos);
    }
  }
}

may_gc void Walker::shape_command(Cursor& c, Kw k, bool relative, ShapeState& s) {
  // Relative points count from the current point; a run of line points
  // from the point before each.
  auto absolute = [&](DrawPoint p, DrawPoint base) { return relative ? add(p, base) : p; };
  switch (k) {
    case Kw::MOVE: {
      // Move clears after_curve, so a smooth curve that follows uses the current point as its
      // first control point.
      DrawPoint p = absolute(need_point(c), s.current);
      ctx_.shape_move(p);
      s.current = p;
      s.after_curve = false;
      return;
    }
    case Kw::LINE: {
      DrawPoint p = absolute(need_point(c), s.current);
      for (;;) {
        ctx_.shape_line(p);
        s.current = p;
        if (!take_point(c, &p)) break;
        p = absolute(p, s.current);
      }
      s.after_curve = false;
      return;
    }
    case Kw::HLINE:
    case Kw::VLINE: {
      float n = need_number(c);
      DrawPoint p = s.current;
      // From 3x4, 'hline 5 gives 8x4, while hline 5 gives 5x4.
      if (k == Kw::HLINE) p.x = relative ? p.x + n : n;
      else p.y = relative ? p.y + n : n;
      ctx_.shape_line(p);
      s.current = p;
      s.after_curve = false;
      return;
    }
    case Kw::ARC: {
      DrawPoint end = absolute(need_point(c), s.current);
      float rx = need_number(c);
      float ry = need_number(c);
      float rotation = need_number(c);
      bool sweep = false, large = false;
      // Sweep and large may come in either order, each at most once.
      for (int i = 0; i < 2; i++) {
        if (!sweep && take_keyword(c, Kw::SWEEP)) sweep = true;
        else if (!large && take_keyword(c, Kw::LARGE)) large = true;
        else break;
      }
      ctx_.shape_arc(end, rx, ry, rotation, sweep, large);
      s.current = end;
      s.after_curve = false;
      return;
    }
    case Kw::CLOSE:
      ctx_.shape_close();
      s.after_curve = false;
      return;
    default:
      break;
  }
  // Curves: a run of points taken in groups; too few for one group, or a
  // group left incomplete, is invalid.
  size_t group = k == Kw::CURVE ? 3 : k == Kw::QCURV ? 1 : 2;
  // first is where the run starts and is used to name an incomplete group.
  int32_t first = c.pos, last = c.pos;
  std::vector<DrawPoint> points = take_points(c, &last);
  if (points.size() < group) invalid(c, points.empty() ? c.pos : last);
  // Curve with five points leaves 5 % 3 = 2, so the error names first + 3, the first point of the
  // incomplete group.
  if (points.size() % group) invalid(c, first + int32_t(points.size() - points.size() % group));
  for (size_t i = 0; i < points.size(); i += group) {
    // All the points of a group are relative to the current point at the start of that group.
    DrawPoint base = s.current;
    // After a curve, the implied control point is the previous control mirrored through the
    // current point; otherwise it is the current point itself.
    DrawPoint smooth = s.after_curve ? reflect(s.control, base) : base;
    switch (k) {
      case Kw::CURVE: {
        DrawPoint c1 = absolute(points[i], base), c2 = absolute(points[i + 1], base);
        DrawPoint end = absolute(points[i + 2], base);
        ctx_.shape_cubic(c1, c2, end);
        s.control = c2;
        s.current = end;
        break;
      }
      case Kw::CURV: {
        DrawPoint c2 = absolute(points[i], base), end = absolute(points[i + 1], base);
        ctx_.shape_cubic(smooth, c2, end);
        s.control = c2;
        s.current = end;
        break;
      }
      case Kw::QCURVE: {
        DrawPoint ctl = absolute(points[i], base), end = absolute(points[i + 1], base);
        ctx_.shape_quadratic(ctl, end);
        s.control = ctl;
        s.current = end;
        break;
      }
      default: {  // QCURV
        DrawPoint end = absolute(points[i], base);
        ctx_.shape_quadratic(smooth, end);
        // The implied point is stored as the control, so a chain of qcurv keeps mirroring from it.
        s.control = smooth;
        s.current = end;
        break;
      }
    }
    s.after_curve = true;
  }
}

}  // namespace vel::gui::drawing
