// The drawing matrices: where points land after each operation, in both
// orders, and inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/matrix.h"

namespace vel::gui {
namespace {

struct Pt {
  float x, y;
};
Pt at(const Matrix& m, float x, float y) {
  Pt p;
  apply(m, x, y, &p.x, &p.y);
  return p;
}
#define EXPECT_AT(m, px, py, ex, ey)             \
  do {                                           \
    Pt p_ = at(m, px, py);                       \
    EXPECT_NEAR(p_.x, ex, 1e-4) << #m " x";      \
    EXPECT_NEAR(p_.y, ey, 1e-4) << #m " y";      \
  } while (0)

TEST(Matrix, EachOperationMovesPointsWhereItShould) {
  Matrix t, s, r, k;
  translate(t, 5, -3, Order::PREPEND);
  EXPECT_AT(t, 1, 1, 6, -2);
  // Scaling about a centre keeps the centre in place.
  scale(s, 2, 3, 10, 10, Order::PREPEND);
  EXPECT_AT(s, 10, 10, 10, 10);
  EXPECT_AT(s, 11, 11, 12, 13);
  // 90 degrees clockwise (y down) about (10, 0): (20, 0) goes to (10, 10).
  rotate(r, 90, 10, 0, Order::PREPEND);
  EXPECT_AT(r, 20, 0, 10, 10);
  EXPECT_AT(r, 10, 0, 10, 0);
  // A 45-degree x skew moves a point right by its height above the centre's row.
  skew(k, 45, 0, 0, 5, Order::PREPEND);
  EXPECT_AT(k, 0, 15, 10, 15);
  EXPECT_AT(k, 3, 5, 3, 5);
}

TEST(Matrix, OrderDecidesWhichOperationActsFirst) {
  // Current: scale by 2. Prepending a translation by (10, 0) moves in the
  // scaled coordinates (20 pixels); appending moves the result by 10.
  Matrix pre, app;
  scale(pre, 2, 2, 0, 0, Order::PREPEND);
  scale(app, 2, 2, 0, 0, Order::PREPEND);
  translate(pre, 10, 0, Order::PREPEND);
  translate(app, 10, 0, Order::APPEND);
  EXPECT_AT(pre, 1, 1, 22, 2);
  EXPECT_AT(app, 1, 1, 12, 2);
  Matrix a = rotation(30, 1, 2), b = scaling(2, 0.5f, 3, 4);
  Matrix ab = multiply(a, b), m = a;
  combine(m, b, Order::APPEND);
  EXPECT_EQ(m, ab);
  m = a;
  combine(m, b, Order::PREPEND);
  EXPECT_EQ(m, multiply(b, a));
}

TEST(Matrix, InverseUndoesAndSingularIsRefused) {
  Matrix m;
  rotate(m, 33, 4, 5, Order::PREPEND);
  scale(m, 2, 3, 1, 1, Order::APPEND);
  translate(m, 7, -8, Order::APPEND);
  skew(m, 10, 20, 0, 0, Order::PREPEND);
  Matrix inv = m;
  ASSERT_TRUE(invert(inv));
  Matrix id = multiply(m, inv);
  EXPECT_AT(id, 3, 9, 3, 9);
  EXPECT_AT(id, -40, 12, -40, 12);
  Matrix flat{1, 2, 2, 4, 5, 6}, before = flat;
  EXPECT_FALSE(invert(flat));
  EXPECT_EQ(flat, before);
  Matrix nan{std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 0, 0};
  EXPECT_FALSE(invert(nan));
}

TEST(Matrix, AxisKeepingIsTold) {
  struct Case {
    Matrix m;
    bool keeps;
  } cases[] = {
      {Matrix{}, true},
      {scaling(2, -3, 5, 5), true},
      {rotation(90, 0, 0), true},
      {rotation(30, 0, 0), false},
      {skewing(10, 0, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(keeps_axes(c.m), c.keeps) << c.m.m11 << " " << c.m.m12;
}

TEST(Matrix, FourByFourProduct) {
  Matrix4 a, b;
  a.m[3][0] = 5;  // a translation row
  b.m[0][0] = 2, b.m[1][1] = 3;
  Matrix4 r = multiply(a, b);
  EXPECT_EQ(r.m[3][0], 10);
  EXPECT_EQ(r.m[0][0], 2);
  EXPECT_EQ(r.m[1][1], 3);
  EXPECT_EQ(r.m[3][3], 1);
  Matrix4 id;
  Matrix4 same = multiply(b, id);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(same.m[i][j], b.m[i][j]);
}

}  // namespace
}  // namespace vel::gui
