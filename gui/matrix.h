// The 3x2 and 4x4 matrices of drawing, in single precision, with the same
// formulas as Direct2D's helpers so that the Windows renderer and the
// tests on every build agree. A 3x2 matrix is m11 m12 m21 m22 dx dy and
// maps a row vector: (x, y) -> (x m11 + y m21 + dx, x m12 + y m22 + dy).
//
// Every operation combines a new matrix with the current one in the order
// given: prepend (new x current, the default of a drawing) makes the new
// operation act in the current, already transformed, coordinates; append
// (current x new) makes it act on what the current one produced.
#pragma once

namespace vel::gui {

struct Matrix {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  bool operator==(const Matrix&) const = default;
};

// Row-major 4x4.
struct Matrix4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

enum class Order { APPEND = 0, PREPEND = 1 };

// a x b: a first, then b.
Matrix multiply(const Matrix& a, const Matrix& b);
// m becomes new x m (prepend) or m x new (append).
void combine(Matrix& m, const Matrix& with, Order order);

void translate(Matrix& m, float x, float y, Order order);
// Scales about the centre (cx, cy), which stays where it is.
void scale(Matrix& m, float sx, float sy, float cx, float cy, Order order);
// Degrees, clockwise on a y-down surface, about the centre.
void rotate(Matrix& m, float degrees, float cx, float cy, Order order);
// Angles in degrees: x tilts vertical lines, y horizontal ones.
void skew(Matrix& m, float x_degrees, float y_degrees, float cx, float cy, Order order);
// False (m unchanged) when m is singular or not finite.
bool invert(Matrix& m);

// Where m takes the point.
void apply(const Matrix& m, float x, float y, float* ox, float* oy);
// True when m maps axis-aligned rectangles to axis-aligned rectangles.
bool keeps_axes(const Matrix& m);

Matrix4 multiply(const Matrix4& a, const Matrix4& b);

// The factory functions behind the operations above.
Matrix rotation(float degrees, float cx, float cy);
Matrix skewing(float x_degrees, float y_degrees, float cx, float cy);
Matrix scaling(float sx, float sy, float cx, float cy);

}  // namespace vel::gui
