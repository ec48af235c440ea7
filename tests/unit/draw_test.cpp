// What the draw dialect gives renderers that scripts cannot see on the
// headless platform: the shared matrix and spline geometry, and the walk of
// a rich-text face's styles into a sink.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "error_of.h"
#include "gui/draw_renderer.h"
#include "gui/headless/draw_recorder.h"
#include "output.h"
#include "test_util.h"

namespace vel {
namespace {

using namespace test;
using gui::DrawMatrix;
using gui::DrawPoint;

// Maps a point with m11 and m21 giving the new x, m12 and m22 the new y, and dx and dy added last;
// for example, translate(5, -5) sends (1, 1) to (6, -4). Each result is converted back to float.
DrawPoint apply(const DrawMatrix& m, DrawPoint p) {
  return {float(m.m11 * p.x + m.m21 * p.y + m.dx), float(m.m12 * p.x + m.m22 * p.y + m.dy)};
}

// The 1e-4 tolerance absorbs float rounding from the trigonometry in rotations and skews; what
// names the failing case.
void expect_near(DrawPoint got, DrawPoint want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-4) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4) << what;
}

// Traces: rotating (20, 10) by 90 about (10, 10) moves its offset of 10 from x onto y, giving (10,
// 20); scale(2, 3) sends (20, 20) to (10+2*10, 10+3*10) = (30, 40); translate then scale gives
// (1,1) to (11,1) to (22,2); scale then translate gives (2,2) to (12,2).
TEST(DrawGeometry, MatricesMovePointsAboutTheirCentre) {
  struct Case {
    const char* what;
    DrawMatrix m;
    DrawPoint in, out;
  } cases[] = {
      {"rotate 90 about 10x10", gui::matrix_rotate(90, {10, 10}), {20, 10}, {10, 20}},
      {"rotate keeps its centre", gui::matrix_rotate(33, {10, 10}), {10, 10}, {10, 10}},
      {"scale 2 about 10x10 keeps the centre", gui::matrix_scale(2, 2, {10, 10}), {10, 10}, {10, 10}},
      {"scale 2 about 10x10", gui::matrix_scale(2, 3, {10, 10}), {20, 20}, {30, 40}},
      {"skew 45 on x", gui::matrix_skew(45, 0, {0, 0}), {0, 10}, {10, 10}},
      {"skew 45 on y", gui::matrix_skew(0, 45, {0, 0}), {10, 0}, {10, 10}},
      {"translate", gui::matrix_translate(5, -5), {1, 1}, {6, -4}},
      // a then b: translated first, then scaled about the origin.
      {"translate then scale",
       gui::matrix_multiply(gui::matrix_translate(10, 0), gui::matrix_scale(2, 2, {0, 0})), {1, 1}, {22, 2}},
      {"scale then translate",
       gui::matrix_multiply(gui::matrix_scale(2, 2, {0, 0}), gui::matrix_translate(10, 0)), {1, 1}, {12, 2}},
  };
  for (const Case& c : cases) expect_near(apply(c.m, c.in), c.out, c.what);
}

TEST(DrawGeometry, InversionUndoesAMatrixAndRefusesASingularOne) {
  // A non-uniform scale composed with an off-centre rotation gives a matrix with no symmetry, so
  // the round trip checks every entry of the inverse.
  DrawMatrix m = gui::matrix_multiply(gui::matrix_rotate(30, {3, 4}), gui::matrix_scale(2, 0.5, {1, 1}));
  DrawMatrix inv = m;
  ASSERT_TRUE(gui::matrix_invert(inv));
  expect_near(apply(inv, apply(m, {7, -2})), {7, -2}, "round trip");
  // A zero x scale sends every point onto one vertical line, so no inverse exists.
  DrawMatrix flat = gui::matrix_scale(0, 1, {0, 0});
  // The copy shows that a refused inversion leaves its argument untouched.
  DrawMatrix before = flat;
  EXPECT_FALSE(gui::matrix_invert(flat));
  EXPECT_EQ(flat.m11, before.m11);
  EXPECT_EQ(flat.m22, before.m22);
}

// Each span gives 25 segments, plus the starting point: three open points form two spans, giving
// 1+50 points, and index 25 ends the first span at the middle point. Closing the curve adds a span
// back to the start, giving 1+75 points, and index 50 lands on (20, 0).
TEST(DrawGeometry, SplinesRunThroughTheirPointsIn25SegmentsPerSpan) {
  std::vector<DrawPoint> three{{0, 0}, {10, 10}, {20, 0}};
  std::vector<DrawPoint> open = gui::spline_points(three, false);
  ASSERT_EQ(open.size(), 1u + 2 * 25);
  expect_near(open[0], {0, 0}, "open start");
  expect_near(open[25], {10, 10}, "through the middle point");
  expect_near(open.back(), {20, 0}, "open end");
  std::vector<DrawPoint> closed = gui::spline_points(three, true);
  ASSERT_EQ(closed.size(), 1u + 3 * 25);
  expect_near(closed[50], {20, 0}, "closed, at the last point");
  expect_near(closed.back(), {0, 0}, "closed, back at the start");
  // Two points are a straight line; one or none no curve.
  EXPECT_EQ(gui::spline_points({{0, 0}, {5, 5}}, true).size(), 2u);
  EXPECT_EQ(gui::spline_points({{1, 1}}, false).size(), 1u);
  EXPECT_TRUE(gui::spline_points({}, false).empty());
}

// --- rich-text styles ------------------------------------------------------------------

struct Recorded : gui::TextStyleSink {
  // Each sink call is stored as a string in arrival order, so a test compares the whole sequence
  // at once.
  std::vector<std::string> calls;
  void set_range(int32_t start, int32_t length) override {
    calls.push_back("range " + std::to_string(start) + " " + std::to_string(length));
  }
  void set_text_color(uint32_t c) override { calls.push_back("color " + std::to_string(c)); }
  void set_font_name(const Cell& name) override { calls.push_back("name " + formed(name)); }
  // Scaling by 10 and truncating keeps one decimal place: 10.5 points becomes "size 105" and 12
  // becomes "size 120".
  void set_font_size(float points) override { calls.push_back("size " + std::to_string(int(points * 10))); }
  void set_backdrop(uint32_t c) override { calls.push_back("backdrop " + std::to_string(c)); }
  void set_bold() override { calls.push_back("bold"); }
  void set_italic() override { calls.push_back("italic"); }
  // color is null when the dialect gave no colour, and style is none when no style word followed,
  // so either can be missing from the recorded string.
  void set_decoration(gui::TextDecoration kind, const uint32_t* color, const Cell& style) override {
    std::string s = kind == gui::TextDecoration::underline ? "underline"
                    : kind == gui::TextDecoration::strike  ? "strike"
                                                           : "border";
    if (color) s += " " + std::to_string(*color);
    if (!style.is(TYPE_NONE)) s += " " + formed(style);
    calls.push_back(s);
  }
};

class DrawStyles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_library_once(); }
  // Emptying the stack gives each test a clean start, whatever cells an earlier test left behind.
  void SetUp() override { stack_restore(StackMark{0, 0, 0}); }

  // The style block is loaded, not run, while the text is evaluated into a string; both stay
  // rooted while the walk runs.
  std::vector<std::string> walk(const char* data, const char* text) {
    RootedCell d(load(data));
    RootedCell t(run(text));
    Recorded sink;
    gui::walk_text_styles(*d, *t, sink);
    return sink.calls;
  }
};

TEST_F(DrawStyles, RangesCountCharactersFromOneAndReachTheSinkInUtf16Units) {
  // a, U+1F600 (two units), b, c.
  const char* text = "\"a\xF0\x9F\x98\x80" "bc\"";
  struct Case {
    const char* data;
    std::vector<std::string> calls;
  } cases[] = {
      {"1x1", {"range 0 1"}},
      {"2x2", {"range 1 3"}},
      {"3x10", {"range 3 2"}},   // cut at the text's end
      {"9x2", {"range 5 0"}},    // past the end: empty
      {"0x2", {"range 0 3"}},    // before the start: from the first
      {"2x-1", {"range 1 0"}},
  };
  // The sink gets a zero-based start and a length in UTF-16 units, where U+1F600 counts as two.
  // "2x2" covers the emoji and b: start 1, length 2+1 = 3. "0x2" begins at the first character and
  // covers a and the emoji, 3 units. "9x2" starts at the text's length of 5 units with nothing
  // left.
  for (const Case& c : cases) EXPECT_EQ(walk(c.data, text), c.calls) << c.data;
}

TEST_F(DrawStyles, EachStyleGoesToItsSetter) {
  // The three colours are packed with the first byte lowest: 1.2.3 becomes 1+2*256+3*65536 =
  // 197121, and backdrop 0.0.255 becomes 255*65536 = 16711680. A bare tuple sets the text colour,
  // and both the integer and the decimal set the size.
  EXPECT_EQ(walk("1x2 bold italic 255.0.0 \"Mono\" 12 10.5 backdrop 0.0.255 underline strike 1.2.3 'dashed "
                 "border 'dotted",
                 "\"abc\""),
            (std::vector<std::string>{"range 0 2", "bold", "italic", "color 255", "name Mono", "size 120", "size 105",
                                      "backdrop 16711680", "underline", "strike 197121 dashed", "border dotted"}));
}

TEST_F(DrawStyles, AValueItCannotTakeIsInvalidAtThatValue) {
  struct Case {
    const char* data;
    const char* at;
  } cases[] = {
      {"bold foo italic", "[foo italic]"},
      {"backdrop 12", "[12]"},
      {"backdrop", "[]"},
      {"1x1 1.2.3.4.5", "[1.2.3.4.5]"},
      {"1x1 10:00", "[10:00:00]"},
  };
  for (const Case& c : cases) {
    // The error's first argument is the rest of the block from the offending value; a lone
    // backdrop leaves it empty, and 10:00 molds as a time, 10:00:00.
    VelError e = caught([&] { walk(c.data, "\"abc\""); });
    EXPECT_EQ(e.id, ErrId::DRAW_INVALID) << c.data;
    EXPECT_EQ(molded(e.args[0]), c.at) << c.data;
  }
  // In silent mode the walk stops there without an error.
  run("system/view/silent?: true");
  EXPECT_EQ(walk("bold foo italic", "\"abc\""), std::vector<std::string>{"bold"});
  // Silent mode is switched off again so that later tests raise their errors.
  run("system/view/silent?: false");
}

// --- the frame of a drawing ---------------------------------------------------------------

// Standard output into a string for the test's lifetime.
class CapturedStdout {
 public:
  // The current writer is saved first, and the new one passes &bytes as the context that sink
  // appends to; the destructor puts the saved writer back.
  CapturedStdout() : saved_(stdout_writer()) { stdout_writer() = ConsoleWriter(nullptr, sink, &bytes); }
  ~CapturedStdout() { stdout_writer() = saved_; }
  std::string bytes;

 private:
  static void sink(void* ctx, const char* b, size_t n) { static_cast<std::string*>(ctx)->append(b, n); }
  ConsoleWriter saved_;
};

class DrawFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_library_once(); }
  void SetUp() override {
    stack_restore(StackMark{0, 0, 0});
    // Clearing the record makes log() show only this test's drawing.
    gui::clear_recorded_drawing();
  }
  std::string log() {
    RootedCell l(gui::recorded_drawing());
    return molded(*l);
  }
};

// Painting a window reports an error and goes on; drawing onto an image
// raises it; either way the drawing ends.
TEST_F(DrawFrame, ReportPrintsTheErrorWhereRaisingThrowsIt) {
  RootedCell image(run("make image! 2x2"));
  RootedCell cmds(load("box 0x0 1x1 bad box 1x1 2x2"));
  {
    CapturedStdout out;
    auto ctx = gui::make_recording_context(*image);
    // With the third argument true, the error is printed to standard output rather than thrown.
    EXPECT_NO_THROW(gui::do_draw(*ctx, *cmds, true, false));
    EXPECT_NE(out.bytes.find("DRAW - invalid input at: [bad box 1x1 2x2]"), std::string::npos) << out.bytes;
  }
  // The first box is drawn, the walk stops at bad, and the drawing is still closed with end.
  EXPECT_EQ(log(), "[[begin 2x2] [box 0x0 1x1] [end]]");
  gui::clear_recorded_drawing();
  auto ctx = gui::make_recording_context(*image);
  EXPECT_EQ(error_of([&] { gui::do_draw(*ctx, *cmds, false, false); }), ErrId::DRAW_INVALID);
  EXPECT_EQ(log(), "[[begin 2x2] [box 0x0 1x1] [end]]");
}

// A window paints even an empty block (its background); an image is left
// alone. More drawing on an open context reports its errors.
TEST_F(DrawFrame, EmptyBlocksAndFurtherBlocks) {
  RootedCell image(run("make image! 2x2"));
  RootedCell empty(load(""));
  auto ctx = gui::make_recording_context(*image);
  // With the fourth argument false, neither an empty block nor none opens the drawing, so nothing
  // is recorded.
  gui::do_draw(*ctx, *empty, false, false);
  gui::do_draw(*ctx, none_cell(), false, false);
  EXPECT_EQ(log(), "[]");
  // With the fourth argument true, even an empty block opens and closes the drawing.
  gui::do_draw(*ctx, *empty, false, true);
  EXPECT_EQ(log(), "[[begin 2x2] [end]]");
  gui::clear_recorded_drawing();
  RootedCell more(load("push [pen red line 1x1]"));
  CapturedStdout out;
  EXPECT_NO_THROW(gui::draw_more(*ctx, *more));
  EXPECT_NE(out.bytes.find("DRAW - invalid input at: [1x1]"), std::string::npos) << out.bytes;
  // red reaches the pen as 255.0.0; line stops at its argument 1x1 with a printed error, and pop
  // still closes the push.
  EXPECT_EQ(log(), "[[push] [pen 255.0.0] [pop]]");
}

}  // namespace
}  // namespace vel
