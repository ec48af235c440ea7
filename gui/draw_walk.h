// The walker of draw blocks, shared by the files of the interpreter:
// draw.cpp (the frame and the commands), draw_pen.cpp (pens, fill-pens and
// the shape sub-dialect), draw_styles.cpp (the styles of rich text).
#pragma once
#include <cstdint>
#include <vector>

#include "cell.h"
#include "gui/draw_renderer.h"
#include "memory.h"
#include "roots.h"

namespace vel::gui::drawing {

// The dialect's keywords, matched by canonical symbol (any letter case).
#define VEL_DRAW_WORDS(X)                                                                                         \
  /* commands */                                                                                                  \
  X(PEN, "pen") X(FILL_PEN, "fill-pen") X(LINE_WIDTH, "line-width") X(LINE_JOIN, "line-join")                     \
  X(LINE_CAP, "line-cap") X(LINE_PATTERN, "line-pattern") X(BOX, "box") X(TRIANGLE, "triangle")                   \
  X(POLYGON, "polygon") X(LINE, "line") X(CIRCLE, "circle") X(ELLIPSE, "ellipse") X(ARC, "arc")                   \
  X(CURVE, "curve") X(SPLINE, "spline") X(TEXT, "text") X(FONT, "font") X(ANTI_ALIAS, "anti-alias")               \
  X(IMAGE, "image") X(SHADOW, "shadow") X(CLIP, "clip") X(SHAPE, "shape") X(ROTATE, "rotate") X(SCALE, "scale")   \
  X(TRANSLATE, "translate") X(SKEW, "skew") X(TRANSFORM, "transform") X(MATRIX, "matrix")                         \
  X(RESET_MATRIX, "reset-matrix") X(INVERT_MATRIX, "invert-matrix") X(PUSH, "push")                               \
  /* arguments */                                                                                                 \
  X(OFF, "off") X(CLOSED, "closed") X(BORDER, "border") X(CROP, "crop") X(INSET, "inset")                         \
  X(MITER, "miter") X(MITER_BEVEL, "miter-bevel") X(ROUND, "round") X(BEVEL, "bevel") X(FLAT, "flat")             \
  X(SQUARE, "square") X(REPLACE, "replace") X(INTERSECT, "intersect") X(UNION, "union") X(XOR, "xor")             \
  X(EXCLUDE, "exclude")                                                                                           \
  /* pens */                                                                                                      \
  X(LINEAR, "linear") X(RADIAL, "radial") X(DIAMOND, "diamond") X(PAD, "pad") X(REPEAT, "repeat")                 \
  X(REFLECT, "reflect") X(PATTERN, "pattern") X(BITMAP, "bitmap") X(TILE, "tile") X(FLIP_X, "flip-x")             \
  X(FLIP_Y, "flip-y") X(FLIP_XY, "flip-xy") X(CLAMP, "clamp")                                                     \
  /* shapes */                                                                                                    \
  X(MOVE, "move") X(HLINE, "hline") X(VLINE, "vline") X(CURV, "curv") X(QCURVE, "qcurve") X(QCURV, "qcurv")       \
  X(CLOSE, "close") X(SWEEP, "sweep") X(LARGE, "large")                                                           \
  /* rich-text styles */                                                                                          \
  X(BACKDROP, "backdrop") X(BOLD, "bold") X(ITALIC, "italic") X(UNDERLINE, "underline") X(STRIKE, "strike")

enum class Kw : uint8_t {
#define VEL_X(cname, text) cname,
  VEL_DRAW_WORDS(VEL_X)
#undef VEL_X
      COUNT,
  NONE = COUNT
};

// The keyword a value names: a word of the given type whose symbol is one
// of the list, else Kw::NONE.
may_gc Kw keyword_of(const Cell& v, TypeId type = TYPE_WORD);

// Leaves a drawing without a word: the silent mode's abandonment, caught
// where the drawing began.
struct DrawAbandon {};

// One block being read: the block (rooted, its index as given) and the
// absolute position of the next value. Values are copied out, never held
// by pointer: what a renderer logs may move the buffer.
struct Cursor {
  explicit Cursor(const Cell& b) : pos(b.index() < 0 ? 0 : b.index()), blk_(b) {}
  // The block as given (the collector keeps the rooted copy current).
  Cell block() const { return *blk_; }
  int32_t pos;
  int32_t tail() const;
  bool more() const { return pos < tail(); }
  Cell peek(int32_t ahead = 0) const;  // unset! past the tail

 private:
  mutable RootedCell blk_;
};

class Walker {
 public:
  explicit Walker(DrawContext& ctx) : ctx_(ctx) {}

  // Runs a draw block (parse-draw).
  may_gc void walk(const Cell& block);

  // The dialect's error at a position of the cursor's block: abandons the
  // drawing in silent mode, else raises draw-invalid with a copy of the
  // block at that position.
  [[noreturn]] may_gc static void invalid(const Cursor& c, int32_t at);
  [[noreturn]] may_gc static void infinite(const Cell& block);
  [[noreturn]] may_gc static void no_memory();

  // Argument readers: take_ answers false (and reads nothing) when the
  // next value is not of the kind; need_ raises draw-invalid there. A
  // number or point that is not finite as a float is invalid.
  may_gc bool take_point(Cursor& c, DrawPoint* out);
  may_gc DrawPoint need_point(Cursor& c);
  may_gc bool take_number(Cursor& c, float* out);
  may_gc float need_number(Cursor& c);
  may_gc bool take_factor(Cursor& c, float* out);
  may_gc float need_factor(Cursor& c);
  may_gc bool take_integer(Cursor& c, int32_t* out);
  may_gc bool take_color(Cursor& c, uint32_t* out);
  may_gc bool take_keyword(Cursor& c, Kw k);
  // A run of points; pos_of_last gets the position of the last one.
  may_gc std::vector<DrawPoint> take_points(Cursor& c, int32_t* pos_of_last);

  // pen, fill-pen (their arguments follow at the cursor).
  may_gc void pen(Cursor& c, bool fill);
  // The shape sub-dialect over a block: drawn, or left open for a clip.
  may_gc void shape(const Cell& block, bool clip);

 private:
  struct ShapeState {
    DrawPoint current;
    DrawPoint control;       // the last control point of the previous curve
    bool after_curve = false;
  };

  may_gc void command(Cursor& c, Kw k);
  may_gc void set_word(const Cursor& c, const Cell& w);
  may_gc void image(Cursor& c);
  may_gc void shadow(Cursor& c);
  may_gc void clip(Cursor& c);
  may_gc void transformation(Cursor& c, Kw k);
  // Runs a nested block between push_state and pop_state.
  may_gc void pushed(const Cell& block);
  may_gc void gradient(Cursor& c, bool fill, GradientType type);
  may_gc void gradient_positional(Cursor& c, bool fill, GradientType type);
  // Colours each with an optional float! position, positions spread evenly
  // where none is given; last gets the position of the last value read.
  may_gc std::vector<GradientStop> stops(Cursor& c, int32_t* last);
  may_gc void pattern(Cursor& c, bool fill);
  may_gc void bitmap(Cursor& c, bool fill);
  may_gc Tiling take_tiling(Cursor& c);
  may_gc void shape_walk(const Cell& block, ShapeState& s);
  may_gc void shape_command(Cursor& c, Kw k, bool relative, ShapeState& s);

  // Enters a block: raises draw-infinite when the block is one this walk
  // is already inside (the blocks entered are compared as rooted values,
  // which the collector keeps up to date).
  class Entered {
   public:
    may_gc Entered(Walker& w, const Cursor& c);
    ~Entered() { w_.entered_.pop_back(); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    Walker& w_;
  };

  DrawContext& ctx_;
  std::vector<const Cursor*> entered_;
};

// The packed colour of a tuple (3 or 4 bytes), or of a word whose value is
// one; false for anything else.
may_gc bool color_of(const Cell& v, uint32_t* out);
// The value of a word bound to a context, false when it has none.
bool value_of_word(const Cell& w, Cell* out);

}  // namespace vel::gui::drawing
