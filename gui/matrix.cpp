// Matrices of drawing (matrix.h).
#include "gui/matrix.h"

#include <cmath>

namespace vel::gui {

namespace {
// Degrees to radians, for sin, cos and tan.
constexpr float kDegrees = 3.14159265358979323846f / 180.0f;
}

// Row-vector product: the point goes through a, then b, so a's translation passes through b's
// linear part before b's is added; translating by (5, 0), then scaling by 2, gives dx 10.
Matrix multiply(const Matrix& a, const Matrix& b) {
  return {a.m11 * b.m11 + a.m12 * b.m21,
          a.m11 * b.m12 + a.m12 * b.m22,
          a.m21 * b.m11 + a.m22 * b.m21,
          a.m21 * b.m12 + a.m22 * b.m22,
          a.dx * b.m11 + a.dy * b.m21 + b.dx,
          a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

void combine(Matrix& m, const Matrix& with, Order order) {
  // PREPEND puts `with` first, so it acts in m's coordinates.
  m = order == Order::PREPEND ? multiply(with, m) : multiply(m, with);
}

Matrix rotation(float degrees, float cx, float cy) {
  float s = std::sin(degrees * kDegrees), c = std::cos(degrees * kDegrees);
  // The translation keeps the centre fixed: x' = cx c - cy s + cx - cx c + cy s = cx, and likewise
  // for y.
  return {c, s, -s, c, cx - cx * c + cy * s, cy - cx * s - cy * c};
}

Matrix skewing(float x_degrees, float y_degrees, float cx, float cy) {
  float tx = std::tan(x_degrees * kDegrees), ty = std::tan(y_degrees * kDegrees);
  // The centre stays put: x' = cx + cy tx - cy tx = cx.
  return {1, ty, tx, 1, -cy * tx, -cx * ty};
}

Matrix scaling(float sx, float sy, float cx, float cy) { return {sx, 0, 0, sy, cx - sx * cx, cy - sy * cy}; }

void translate(Matrix& m, float x, float y, Order order) { combine(m, {1, 0, 0, 1, x, y}, order); }
void scale(Matrix& m, float sx, float sy, float cx, float cy, Order order) { combine(m, scaling(sx, sy, cx, cy), order); }
void rotate(Matrix& m, float degrees, float cx, float cy, Order order) { combine(m, rotation(degrees, cx, cy), order); }
void skew(Matrix& m, float xd, float yd, float cx, float cy, Order order) { combine(m, skewing(xd, yd, cx, cy), order); }

bool invert(Matrix& m) {
  float det = m.m11 * m.m22 - m.m12 * m.m21;
  // A zero or non-finite determinant leaves m unchanged.
  if (det == 0 || !std::isfinite(det)) return false;
  Matrix r{m.m22 / det, -m.m12 / det, -m.m21 / det, m.m11 / det, 0, 0};
  r.dx = -(m.dx * r.m11 + m.dy * r.m21);
  r.dy = -(m.dx * r.m12 + m.dy * r.m22);
  // m is written only after every part is known to be finite.
  if (!std::isfinite(r.dx) || !std::isfinite(r.dy)) return false;
  m = r;
  return true;
}

void apply(const Matrix& m, float x, float y, float* ox, float* oy) {
  *ox = x * m.m11 + y * m.m21 + m.dx;
  *oy = x * m.m12 + y * m.m22 + m.dy;
}

bool keeps_axes(const Matrix& m) {
  constexpr float eps = 0.000001f;
  // Diagonal (scale only) or anti-diagonal (a quarter turn) forms both keep axes; eps absorbs
  // float error, as cos of 90 degrees is not exactly 0 in float.
  return (std::fabs(m.m12) < eps && std::fabs(m.m21) < eps) || (std::fabs(m.m11) < eps && std::fabs(m.m22) < eps);
}

Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0;
      // r[i][j] is row i of a dotted with column j of b.
      for (int k = 0; k < 4; k++) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

}  // namespace vel::gui
