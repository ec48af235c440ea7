// The geometry every renderer of the draw dialect shares: 3x2 matrices
// and the Catmull-Rom spline's segments.
#include <cmath>
#include <numbers>

#include "gui/draw_renderer.h"

namespace vel::gui {

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

}  // namespace

// Row vectors: a point goes through a, then through b.
DrawMatrix matrix_multiply(const DrawMatrix& a, const DrawMatrix& b) {
  return DrawMatrix{a.m11 * b.m11 + a.m12 * b.m21,         a.m11 * b.m12 + a.m12 * b.m22,
                    a.m21 * b.m11 + a.m22 * b.m21,         a.m21 * b.m12 + a.m22 * b.m22,
                    a.dx * b.m11 + a.dy * b.m21 + b.dx,    a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

DrawMatrix matrix_translate(double dx, double dy) { return DrawMatrix{1, 0, 0, 1, dx, dy}; }

namespace {

// m about a centre: move the centre to the origin, apply m, move it back.
DrawMatrix about(const DrawMatrix& m, DrawPoint c) {
  return matrix_multiply(matrix_multiply(matrix_translate(-c.x, -c.y), m), matrix_translate(c.x, c.y));
}

}  // namespace

DrawMatrix matrix_rotate(double degrees, DrawPoint center) {
  double a = degrees * kRadians, s = std::sin(a), c = std::cos(a);
  return about(DrawMatrix{c, s, -s, c, 0, 0}, center);
}

DrawMatrix matrix_scale(double sx, double sy, DrawPoint center) {
  return about(DrawMatrix{sx, 0, 0, sy, 0, 0}, center);
}

DrawMatrix matrix_skew(double degrees_x, double degrees_y, DrawPoint center) {
  return about(DrawMatrix{1, std::tan(degrees_y * kRadians), std::tan(degrees_x * kRadians), 1, 0, 0}, center);
}

bool matrix_invert(DrawMatrix& m) {
  double det = m.m11 * m.m22 - m.m12 * m.m21;
  if (det == 0.0 || !std::isfinite(det)) return false;
  DrawMatrix r{m.m22 / det, -m.m12 / det, -m.m21 / det, m.m11 / det, 0, 0};
  r.dx = -(m.dx * r.m11 + m.dy * r.m21);
  r.dy = -(m.dx * r.m12 + m.dy * r.m22);
  m = r;
  return true;
}

// Each span from P1 to P2, with neighbours P0 and P3, is 25 segments.
// Open: the first span's P0 is the first point and the last span's P3 the
// last; closed: the neighbours wrap around and two more spans close it.
std::vector<DrawPoint> spline_points(const std::vector<DrawPoint>& p, bool closed) {
  std::vector<DrawPoint> out;
  size_t n = p.size();
  if (n == 0) return out;
  out.push_back(p[0]);
  if (n == 1) return out;
  if (n == 2) {
    out.push_back(p[1]);
    return out;
  }
  auto span = [&](DrawPoint p0, DrawPoint p1, DrawPoint p2, DrawPoint p3) {
    for (int i = 1; i <= 25; i++) {
      float t = float(i) * 0.04f, t2 = t * t, t3 = t2 * t;
      auto at = [&](float a0, float a1, float a2, float a3) {
        return 0.5f * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                       (3 * (a1 - a2) + a3 - a0) * t3);
      };
      out.push_back({at(p0.x, p1.x, p2.x, p3.x), at(p0.y, p1.y, p2.y, p3.y)});
    }
  };
  span(closed ? p[n - 1] : p[0], p[0], p[1], p[2]);
  for (size_t i = 0; i + 3 < n; i++) span(p[i], p[i + 1], p[i + 2], p[i + 3]);
  if (closed) {
    span(p[n - 3], p[n - 2], p[n - 1], p[0]);
    span(p[n - 2], p[n - 1], p[0], p[1]);
  } else {
    span(p[n - 3], p[n - 2], p[n - 1], p[n - 1]);
  }
  return out;
}

}  // namespace vel::gui
