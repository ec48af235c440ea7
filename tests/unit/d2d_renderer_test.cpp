// The Direct2D renderer drawing into images: each case runs operations on a
// fresh white 100x100 image and checks colours at chosen points, with a
// tolerance for anti-aliasing.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "datatypes/image.h"
#include "gui/windows/d2d_renderer.h"
#include "platform/image.h"
#include "test_util.h"

namespace vel::gui::dx {
namespace {
using namespace vel::test;

// Packed with red in the low byte, so RED is 0x0000FF and BLUE is 0xFF0000.
constexpr uint32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, BLACK = 0, WHITE = 0xFFFFFF;

// Packed colours (R low) as the renderer takes them.
struct Probe {
  // A pixel to sample and the colour expected there.
  float x, y;
  uint32_t rgb;  // R low byte
};

// A named drawing and its probes; draw runs on a fresh white image.
struct Case {
  const char* name;
  std::function<void(DrawContext&)> draw;
  std::vector<Probe> probes;
};

// Swaps the bytes at bits 16–23 and 0–7 and keeps the middle byte, so a stored 0xFFFF0000 becomes
// 0x0000FF, which is RED. The pixel index is y * width + x.
uint32_t rgb_at(image::Node* n, int x, int y) {
  uint32_t bgra = image::get_pixel(n, size_t(y) * n->width + size_t(x));
  return (bgra >> 16 & 0xFF) | (bgra & 0xFF00) | (bgra & 0xFF) << 16;
}

// Compares only the three low bytes, each within tol; alpha is ignored. For example, 0x7F7FFF
// against 0x8080FF differs by 1 per channel and passes at 40.
bool close_to(uint32_t a, uint32_t b, int tol) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > tol) return false;
  return true;
}

class D2DRenderer : public ::testing::Test {
 protected:
  void SetUp() override { boot_library_once(); }
  // A fresh 100x100 white image made through a script.
  Cell white_image() { return run("make image! [100x100 255.255.255]"); }
};

TEST_F(D2DRenderer, ShapesPensClipsAndMatricesPaintTheRightPixels) {
  // Shared by reference by the triangle case and the shape-clip case.
  std::vector<DrawPoint> tri{{10, 90}, {90, 90}, {50, 10}};
  const Case cases[] = {
      {"filled box with a pen", [](DrawContext& c) {
         c.set_fill_color(RED);
         c.set_line_width(4);
         // The default pen is black and straddles the edge, so (10,30) on the left edge reads
         // black.
         c.draw_box({10, 10}, {50, 50}, 0);
       }, {{30, 30, RED}, {10, 30, BLACK}, {5, 5, WHITE}, {60, 60, WHITE}}},
      {"corners in any order, rounded", [](DrawContext& c) {
         c.set_fill_color(GREEN);
         // Corners given bottom-right first; radius 20 rounds the corner so (12,12) stays white.
         c.draw_box({90, 90}, {10, 10}, 20);
       }, {{50, 50, GREEN}, {12, 12, WHITE}, {88, 50, GREEN}}},
      {"line width 0 strokes nothing, a later width restores the pen", [](DrawContext& c) {
         c.set_pen_color(BLUE);
         c.set_fill_color(RED);
         // Width 0 draws no stroke, so the box edge at (10,25) shows the red fill instead of a
         // blue pen.
         c.set_line_width(0);
         c.draw_box({10, 10}, {40, 40}, 0);
         c.set_line_width(6);
         c.draw_line({{0, 80}, {100, 80}});
       }, {{10, 25, RED}, {25, 25, RED}, {50, 80, BLUE}, {50, 70, WHITE}}},
      {"polyline, triangle, polygon", [&](DrawContext& c) {
         c.set_fill_color(GREEN);
         c.draw_triangle(tri[0], tri[1], tri[2]);
         // Fill off, so the open polyline is stroked but not filled.
         c.set_fill_off();
         c.set_pen_color(RED);
         c.set_line_width(5);
         c.draw_line({{5, 5}, {95, 5}, {95, 95}});
       }, {{50, 70, GREEN}, {15, 20, WHITE}, {50, 5, RED}, {95, 50, RED}}},
      {"circle and ellipse", [](DrawContext& c) {
         c.set_fill_color(BLUE);
         c.draw_circle({25, 25}, 15, 15);
         c.draw_ellipse({50, 60}, {40, 20});
       }, {{25, 25, BLUE}, {25, 45, WHITE}, {70, 70, BLUE}, {70, 55, WHITE}, {52, 62, WHITE}}},
      {"a full sweep is the whole ellipse, a closed arc a pie from the centre", [](DrawContext& c) {
         c.set_fill_color(RED);
         // A full 360 sweep; (25,5) sits on the top of the radius-20 circle and reads the black
         // pen.
         c.draw_arc({25, 25}, {20, 20}, 0, 360, false);
         c.set_fill_color(GREEN);
         // A closed quarter arc fills the pie between its angles: (78,78) is inside it and
         // (62,62), in the opposite quadrant, stays white.
         c.draw_arc({70, 70}, {20, 20}, 0, 90, true);
       }, {{25, 25, RED}, {25, 5, BLACK}, {78, 78, GREEN}, {62, 62, WHITE}}},
      {"fitted linear gradient spans each shape's box", [](DrawContext& c) {
         Gradient g;
         g.stops = {{BLACK, 0}, {WHITE, 1}};
         // Fitted: each box gets the full black-to-white ramp. (97,75) is 47/50 of the way across
         // the second box, about 240, which is 0xF0.
         c.set_gradient(g, true);
         c.set_pen_off();
         c.draw_box({0, 0}, {100, 50}, 0);
         c.draw_box({50, 50}, {100, 100}, 0);
       }, {{3, 25, 0x080808}, {97, 25, 0xF4F4F4}, {53, 75, 0x080808}, {97, 75, 0xF0F0F0}}},
      {"fixed radial gradient", [](DrawContext& c) {
         Gradient g;
         g.type = GradientType::radial;
         // Not fitted: the centre and radius are in image coordinates. (2,50) lies 48 from the
         // centre, beyond radius 40, so it takes the last stop's colour.
         g.fitted = false;
         g.stops = {{RED, 0}, {BLUE, 1}};
         g.center = {50, 50};
         g.radius = 40;
         c.set_gradient(g, true);
         c.set_pen_off();
         c.draw_box({0, 0}, {100, 100}, 0);
       }, {{50, 50, RED}, {2, 50, BLUE}}},
      {"axis-aligned clip", [](DrawContext& c) {
         c.push_clip_rect({20, 20}, {40, 40}, ClipMode::replace);
         c.set_fill_color(RED);
         c.set_pen_off();
         c.draw_box({0, 0}, {100, 100}, 0);
         // After the pop, the green box at 80–100 draws outside the old clip.
         c.pop_clip();
         c.set_fill_color(GREEN);
         c.draw_box({80, 80}, {100, 100}, 0);
       }, {{30, 30, RED}, {10, 10, WHITE}, {50, 50, WHITE}, {90, 90, GREEN}}},
      {"shape clip", [&](DrawContext& c) {
         c.shape_begin(true);
         c.shape_move(tri[0]);
         c.shape_line(tri[1]);
         c.shape_line(tri[2]);
         c.push_clip_shape(ClipMode::replace);
         c.set_fill_color(RED);
         c.set_pen_off();
         c.draw_box({0, 0}, {100, 100}, 0);
         c.pop_clip();
       }, {{50, 70, RED}, {10, 20, WHITE}, {90, 20, WHITE}}},
      {"turned rectangle clip", [](DrawContext& c) {
         // The clip rectangle is turned 45 degrees about the centre; the matrix is then reset, so
         // only the clip stays turned. The clip becomes a diamond that holds (50,25) but not the
         // corners (33,33) and (67,67).
         c.apply_rotate(DrawTarget::drawing, 45, {50, 50});
         c.push_clip_rect({30, 30}, {70, 70}, ClipMode::replace);
         c.apply_reset_matrix(DrawTarget::drawing);
         c.set_fill_color(RED);
         c.set_pen_off();
         c.draw_box({0, 0}, {100, 100}, 0);
       }, {{50, 50, RED}, {50, 25, RED}, {33, 33, WHITE}, {67, 67, WHITE}}},
      {"33 nested clips, the last ones layers, all popped at the end", [](DrawContext& c) {
         // 34 replacing clips, pushed one inside another from (i,i); their intersection starts at
         // 33, so (32,60) stays white and (34,60) is red. None are popped before end().
         for (int i = 0; i < 34; i++) c.push_clip_rect({float(i), float(i)}, {100, 100}, ClipMode::replace);
         c.set_fill_color(RED);
         c.set_pen_off();
         c.draw_box({0, 0}, {100, 100}, 0);
       }, {{50, 50, RED}, {20, 20, WHITE}, {32, 60, WHITE}, {34, 60, RED}}},
      {"translation, scaling about a centre, rotation", [](DrawContext& c) {
         c.set_pen_off();
         c.set_fill_color(RED);
         c.push_state();
         // The box at 0–10 lands at 50–60; pop_state removes the shift before the next shape.
         c.apply_translate(DrawTarget::drawing, {50, 0});
         c.draw_box({0, 0}, {10, 10}, 0);
         c.pop_state();
         c.push_state();
         // Doubling about (10,10) turns the box at 10–20 into 10–30, so (25,25) is green and (8,8)
         // stays white.
         c.apply_scale(DrawTarget::drawing, 2, 2, {10, 10});
         c.set_fill_color(GREEN);
         c.draw_box({10, 10}, {20, 20}, 0);
         c.pop_state();
         // A 90-degree turn about (80,80) maps the box at x 80–95, y 80–85 to x 75–80, y 80–95, as
         // the probes (77,90) blue and (90,82) white show.
         c.apply_rotate(DrawTarget::drawing, 90, {80, 80});
         c.set_fill_color(BLUE);
         c.draw_box({80, 80}, {95, 85}, 0);
       }, {{55, 5, RED}, {5, 5, WHITE}, {25, 25, GREEN}, {8, 8, WHITE}, {77, 90, BLUE}, {90, 82, WHITE}}},
      {"push restores the pen", [](DrawContext& c) {
         c.set_line_width(6);
         c.push_state();
         c.set_pen_color(RED);
         c.draw_line({{0, 20}, {100, 20}});
         // Popping restores the black pen for the second line, while the width set before the push
         // still applies.
         c.pop_state();
         c.draw_line({{0, 60}, {100, 60}});
       }, {{50, 20, RED}, {50, 60, BLACK}}},
      {"translucent fill blends", [](DrawContext& c) {
         c.set_pen_off();
         // The top byte 0x80 is about half opacity. Red over white stays near 255 and green and
         // blue halve, giving about 0x7F7FFF.
         c.set_fill_color(0x800000FFu);
         c.draw_box({0, 0}, {100, 100}, 0);
       }, {{50, 50, 0x7F7FFF}}},
      {"curve and spline", [](DrawContext& c) {
         c.set_line_width(5);
         c.set_pen_color(BLUE);
         c.draw_curve({{10, 20}, {50, 20}, {90, 20}});
         c.draw_spline({{10, 60}, {50, 60}, {90, 60}, {90, 90}}, false);
       }, {{50, 20, BLUE}, {50, 60, BLUE}, {50, 40, WHITE}}},
      {"a dashed line still draws its dashes", [](DrawContext& c) {
         c.set_line_width(4);
         // Dashes of 5 with gaps of 5; the probes check that dashes appear along the line and
         // nothing above it.
         c.set_line_pattern({5, 5});
         c.draw_line({{0, 50}, {100, 50}});
       }, {{10, 50, BLACK}, {50, 50, BLACK}, {50, 40, WHITE}}},
  };
  // Each case draws on a new image, and the context is destroyed in its inner scope before any
  // pixel is read.
  for (const Case& k : cases) {
    RootedCell img(white_image());
    image::Node* n = img::node_of(*img);
    ASSERT_NE(n, nullptr);
    {
      std::unique_ptr<DrawContext> c = image_context(*img);
      ASSERT_TRUE(c->begin()) << k.name;
      k.draw(*c);
      c->end();
    }
    for (const Probe& p : k.probes) {
      // Probe coordinates are truncated to whole pixels.
      uint32_t got = rgb_at(n, int(p.x), int(p.y));
      EXPECT_TRUE(close_to(got, p.rgb, 40)) << k.name << " at " << p.x << "x" << p.y << ": " << std::hex << got
                                        << " want " << p.rgb;
    }
  }
}

TEST_F(D2DRenderer, ImagesTextPatternsAndAnEmptyDrawing) {
  RootedCell img(white_image());
  image::Node* n = img::node_of(*img);
  // An empty drawing leaves the pixels as they were.
  {
    std::unique_ptr<DrawContext> c = image_context(*img);
    ASSERT_TRUE(c->begin());
    c->end();
  }
  EXPECT_EQ(rgb_at(n, 0, 0), WHITE);
  EXPECT_EQ(rgb_at(n, 99, 99), WHITE);

  RootedCell red(run("make image! [10x10 255.0.0]"));
  RootedCell font(run("make font! [size: 30]"));
  RootedCell text(run("copy \"WWW\""));
  {
    std::unique_ptr<DrawContext> c = image_context(*img);
    ASSERT_TRUE(c->begin());
    // One point places the 10x10 image at (5,5), so (9,9) is red and (17,17) is white. Two points
    // stretch it to the box 20–40 by 5–25. Four points give a parallelogram.
    EXPECT_TRUE(c->paint_image(*red, {{5, 5}}, nullptr, nullptr));
    EXPECT_TRUE(c->paint_image(*red, {{20, 5}, {40, 25}}, nullptr, nullptr));
    EXPECT_TRUE(c->paint_image(*red, {{50, 5}, {70, 5}, {90, 25}, {70, 25}}, nullptr, nullptr));
    c->set_font(*font);
    c->set_pen_color(BLUE);
    c->draw_text({5, 40}, *text);
    c->end();
  }
  EXPECT_TRUE(close_to(rgb_at(n, 9, 9), RED, 40));
  EXPECT_TRUE(close_to(rgb_at(n, 17, 17), WHITE, 40));
  EXPECT_TRUE(close_to(rgb_at(n, 35, 22), RED, 40));
  // A parallelogram: slanted edges.
  EXPECT_TRUE(close_to(rgb_at(n, 70, 15), RED, 40));
  EXPECT_TRUE(close_to(rgb_at(n, 52, 22), WHITE, 40));
  // (88,8) lies above the slanted top-right edge.
  EXPECT_TRUE(close_to(rgb_at(n, 88, 8), WHITE, 40));
  EXPECT_TRUE(close_to(rgb_at(n, 86, 23), RED, 40));
  int blue = 0;
  // Counts near-blue pixels with a wider tolerance of 80 in rows 40–89, because text edges are
  // anti-aliased.
  for (int y = 40; y < 90; y++)
    for (int x = 0; x < 100; x++) blue += close_to(rgb_at(n, x, y), BLUE, 80);
  EXPECT_GT(blue, 100);

  // A pattern: a red quarter of a 10x10 tile, tiled over the box.
  RootedCell img2(white_image());
  n = img::node_of(*img2);
  {
    std::unique_ptr<DrawContext> c = image_context(*img2);
    ASSERT_TRUE(c->begin());
    // A 10x10 tile whose 0–5 quarter is painted red; the box drawn after end_pattern is filled
    // with this tile repeated. (52,42) falls at (2,2) of its tile and reads red, while (7,7) reads
    // white.
    c->begin_pattern({10, 10}, ImageBrush{}, true);
    c->set_pen_off();
    c->set_fill_color(RED);
    c->draw_box({0, 0}, {5, 5}, 0);
    c->end_pattern(false);
    c->set_pen_off();
    c->draw_box({0, 0}, {100, 100}, 0);
    c->end();
  }
  EXPECT_TRUE(close_to(rgb_at(n, 2, 2), RED, 40));
  EXPECT_TRUE(close_to(rgb_at(n, 52, 42), RED, 40));
  EXPECT_TRUE(close_to(rgb_at(n, 7, 7), WHITE, 40));
}

}  // namespace
}  // namespace vel::gui::dx
#endif
