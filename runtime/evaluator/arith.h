// The operator kernel: arithmetic and comparison on integer!, float! and
// char! values computed in place, shared by the block walker and the
// compiled forms. It answers only where the action or comparison native
// would give the same value; everything else (overflowing quotients, a zero
// divisor, float equality, other datatypes) it leaves to them.
#pragma once
#include <cmath>
#include <cstdint>

#include "cell.h"
#include "compare_ops.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "families.h"
#include "natives_table.h"

namespace vel::interp {

// The operators the kernel knows. Order matters: the ones after FOP_MUL
// may decline two integers, the comparisons come last (from FOP_EQ on),
// and the power, bitwise and shift operators sit between them: on two
// integers the bitwise and shift ones are int_op's, in line; the power,
// and any of them on other values, are computed out of line (num_other),
// so that the steps computing in line stay small.
// The shifts are the library's routines shift-left, shift-right and
// shift-logical made operators (<<, >>, >>>: routine_fop); FOP_MOD and
// FOP_MODULO are the library's functions mod and modulo (modulo made the
// operator //), while their bodies are the library's (kernel_body_holds,
// kernel_fop_holds), computed out of line (modulo_cells, num_other).
enum FastOp : uint32_t {
  FOP_NONE, FOP_ADD, FOP_SUB, FOP_MUL, FOP_REM, FOP_DIV, FOP_POW, FOP_AND, FOP_OR, FOP_XOR,
  FOP_SHL, FOP_SHR, FOP_LSHR, FOP_MOD, FOP_MODULO,
  FOP_EQ, FOP_NE, FOP_LT, FOP_GT, FOP_LE, FOP_GE,
};

// The operator an action or a comparison native computes: from the
// callable an op! was made from (its source type and id).
inline FastOp fast_op_of(TypeId src, uint32_t id) {
  if (src == TYPE_ACTION) {
    switch (id) {
      case ACT_ADD: return FOP_ADD;
      case ACT_SUBTRACT: return FOP_SUB;
      case ACT_MULTIPLY: return FOP_MUL;
      case ACT_REMAINDER: return FOP_REM;
      case ACT_DIVIDE: return FOP_DIV;
      case ACT_POWER: return FOP_POW;
      case ACT_AND_T: return FOP_AND;
      case ACT_OR_T: return FOP_OR;
      case ACT_XOR_T: return FOP_XOR;
      default: return FOP_NONE;
    }
  }
  if (src != TYPE_NATIVE) return FOP_NONE;
  switch (id) {
    // Strict and plain equality agree wherever the kernel answers: on two
    // values of one type that are not floats.
    case NAT_EQUAL_Q:
    case NAT_STRICT_EQUAL_Q: return FOP_EQ;
    case NAT_NOT_EQUAL_Q: return FOP_NE;
    case NAT_LESSER_Q: return FOP_LT;
    case NAT_GREATER_Q: return FOP_GT;
    case NAT_LESSER_OR_EQUAL_Q: return FOP_LE;
    case NAT_GREATER_OR_EQUAL_Q: return FOP_GE;
    default: return FOP_NONE;
  }
}

inline FastOp fast_op(const Cell& op) { return fast_op_of(func::op_source_type(op), op.w1); }

// An integer operation: its value (a logic one for comparisons), or not ok
// when the action must decide (overflow, a zero divisor, an inexact
// quotient). The result comes back in registers.
struct IntResult {
  int32_t value;
  bool ok;
  bool logic;
};
[[gnu::always_inline]] inline IntResult int_op(uint32_t fop, int32_t a, int32_t b) {
  int32_t r;
  switch (fop) {
    case FOP_ADD:
      if (__builtin_add_overflow(a, b, &r)) return {0, false, false};
      return {r, true, false};
    case FOP_SUB:
      if (__builtin_sub_overflow(a, b, &r)) return {0, false, false};
      return {r, true, false};
    case FOP_MUL:
      if (__builtin_mul_overflow(a, b, &r)) return {0, false, false};
      return {r, true, false};
    case FOP_REM:
      if (b == 0 || b == -1) return {0, false, false};
      return {a % b, true, false};
    case FOP_DIV:
      if (b == 0 || b == -1 || a % b != 0) return {0, false, false};
      return {a / b, true, false};
    // Bitwise and shifts never fail on two integers (see num_other).
    case FOP_AND: return {a & b, true, false};
    case FOP_OR: return {a | b, true, false};
    case FOP_XOR: return {a ^ b, true, false};
    case FOP_SHL: return {b < 0 ? a : b >= 32 ? 0 : int32_t(uint32_t(a) << b), true, false};
    case FOP_LSHR: return {b < 0 ? a : b >= 32 ? 0 : int32_t(uint32_t(a) >> b), true, false};
    case FOP_SHR: return {b < 0 ? a : b >= 32 ? (a < 0 ? -1 : 0) : (a < 0 ? ~(~a >> b) : a >> b), true, false};
    case FOP_EQ: return {a == b, true, true};
    case FOP_NE: return {a != b, true, true};
    case FOP_LT: return {a < b, true, true};
    case FOP_GT: return {a > b, true, true};
    case FOP_LE: return {a <= b, true, true};
    case FOP_GE: return {a >= b, true, true};
    default: return {0, false, false};
  }
}

// A value the kernel works on, kept as scalars (a compiler spills a
// cell-shaped accumulator in pieces and reads it back whole, which
// stalls): integer!, float!, char!, or logic! after a comparison.
struct Num {
  TypeId type;
  int32_t i;
  double f;
};

[[gnu::always_inline]] inline bool num_load(const Cell& c, Num* n) {
  TypeId t = c.type();
  if (t != TYPE_INTEGER && t != TYPE_FLOAT && t != TYPE_CHAR) return false;
  n->type = t;
  n->i = c.i2();
  // (f is read only while the type is float!: no choice made here.)
  n->f = c.f64();
  return true;
}

inline Cell num_cell(const Num& n) {
  // An integer is what nearly every step stores: one comparison for it.
  if (n.type == TYPE_INTEGER) [[likely]]
    return integer_cell(n.i);
  switch (n.type) {
    case TYPE_FLOAT: return float_cell(n.f);
    case TYPE_LOGIC: return logic_cell(n.i != 0);
    case TYPE_CHAR: return make_cell(TYPE_CHAR, 0, uint32_t(n.i));
    default: return integer_cell(n.i);
  }
}

// a op r into a; false, leaving a as it was, when the action or native
// must decide.
//  - Two integers: exact results; sums, differences and products that
//    overflow, and inexact quotients, are floats, as the actions make
//    them (a zero divisor and -1 are the action's).
//  - Integers and floats: sums, differences, products and quotients as
//    floats (a float divisor of zero gives an infinity or NaN, as the
//    action does), and the order comparisons (a NaN is neither lesser nor
//    greater). Float equality is the native's (it allows for rounding).
//  - Two chars: the comparisons, by code point.
[[gnu::always_inline]] inline bool num_op(uint32_t fop, Num& a, const Cell& r) {
  TypeId rt = r.type();
  if (a.type == TYPE_INTEGER && rt == TYPE_INTEGER) [[likely]] {
    IntResult z = int_op(fop, a.i, r.i2());
    if (z.ok) [[likely]] {
      a.type = z.logic ? TYPE_LOGIC : TYPE_INTEGER;
      a.i = z.value;
      return true;
    }
    // An inexact quotient is the float the action makes; a zero divisor
    // (an error) and -1 (exact, but for the least integer's overflow) are
    // the action's.
    if (fop > FOP_MUL && (fop != FOP_DIV || r.i2() == 0 || r.i2() == -1)) return false;
  } else if (a.type == TYPE_CHAR) {
    if (rt != TYPE_CHAR || fop < FOP_EQ) return false;
    IntResult z = int_op(fop, a.i, r.i2());
    a.type = TYPE_LOGIC;
    a.i = z.value;
    return true;
  }
  bool af = a.type == TYPE_FLOAT, rf = rt == TYPE_FLOAT;
  if (!(af || a.type == TYPE_INTEGER) || !(rf || rt == TYPE_INTEGER)) return false;
  double x = af ? a.f : double(a.i), y = rf ? r.f64() : double(r.i2());
  switch (fop) {
    case FOP_ADD: a.f = x + y; break;
    case FOP_SUB: a.f = x - y; break;
    case FOP_MUL: a.f = x * y; break;
    case FOP_DIV: a.f = x / y; break;
    case FOP_LT: a.i = x < y; a.type = TYPE_LOGIC; return true;
    case FOP_GT: a.i = x > y; a.type = TYPE_LOGIC; return true;
    case FOP_LE: a.i = x <= y; a.type = TYPE_LOGIC; return true;
    case FOP_GE: a.i = x >= y; a.type = TYPE_LOGIC; return true;
    default: return false;
  }
  a.type = TYPE_FLOAT;
  return true;
}

// Whether the library's mod (FOP_MOD), or its modulo and that mod
// (FOP_MODULO), still have the bodies and words they had at start-up, so
// that the kernel's steps are theirs (library_bodies.cpp). An operator or
// a call given such a code was compiled from the function itself; its
// callee checks keep it that function.
bool kernel_fop_holds(uint32_t fop);

// A number as the library's mod and modulo hold it between their steps:
// an integer, or a float once an operand or an overflow made one.
struct ModNum {
  bool fl;
  int32_t i;
  double f;
  double d() const { return fl ? f : double(i); }
};

// The steps of those bodies as their actions and natives compute them:
// integers that overflow become floats, float equality allows for
// rounding. A remainder or an absolute value that would raise an error
// (a zero divisor, the least integer's overflow) is false.
inline ModNum mod_add(ModNum x, ModNum y, bool sub) {
  if (!x.fl && !y.fl) {
    int32_t v;
    if (!(sub ? __builtin_sub_overflow(x.i, y.i, &v) : __builtin_add_overflow(x.i, y.i, &v))) return {false, v, 0.0};
  }
  return {true, 0, sub ? x.d() - y.d() : x.d() + y.d()};
}
inline bool mod_remainder(ModNum x, ModNum y, ModNum* r) {
  if (!x.fl && !y.fl) {
    if (y.i == 0 || (y.i == -1 && x.i == INT32_MIN)) return false;
    *r = {false, x.i % y.i, 0.0};
    return true;
  }
  *r = {true, 0, float_do_math_op(x.d(), y.d(), MATH_REMAINDER)};
  return true;
}
inline bool mod_absolute(ModNum* x) {
  if (x->fl) x->f = std::fabs(x->f);
  else if (x->i == INT32_MIN) return false;
  else x->i = x->i < 0 ? -x->i : x->i;
  return true;
}
inline bool mod_equal(ModNum x, ModNum y) { return !x.fl && !y.fl ? x.i == y.i : float_almost_equal(x.d(), y.d()); }
inline int mod_sign(ModNum x) { return x.fl ? (x.f > 0.0) - (x.f < 0.0) : (x.i > 0) - (x.i < 0); }

// mod's body:
//   r: remainder a b  if negative? r [r: r + b]  a: absolute a
//   either all [(a + r) = (a + b) positive? (r + r) - b] [r - b] [r]
inline bool mod_steps(ModNum a, ModNum b, ModNum* out) {
  ModNum r;
  if (!mod_remainder(a, b, &r)) return false;
  if (mod_sign(r) < 0) r = mod_add(r, b, false);
  if (!mod_absolute(&a)) return false;
  if (mod_equal(mod_add(a, r, false), mod_add(a, b, false)) && mod_sign(mod_add(mod_add(r, r, false), b, true)) > 0)
    r = mod_add(r, b, true);
  *out = r;
  return true;
}

// mod (FOP_MOD) or modulo (FOP_MODULO) of two integers or floats, as the
// library's bodies compute them; modulo's is
//   r: mod a absolute b  either any [(a - r) = a (r + b) = b] [0] [r]
// False where a step would raise an error: the body then runs.
[[gnu::always_inline]] inline bool modulo_steps(uint32_t fop, ModNum a, ModNum b, ModNum* out) {
  // Two integers below 2^30 in magnitude, no step overflowing: mod's
  // remainder made nonnegative for a positive divisor (r never reaches b,
  // so the body's last test never holds); modulo's the same by |b|.
  if (!a.fl && !b.fl && b.i != 0 && uint32_t(a.i) + (1u << 30) < (1u << 31) &&
      uint32_t(b.i) + (1u << 30) < (1u << 31)) [[likely]] {
    int32_t d = fop == FOP_MODULO && b.i < 0 ? -b.i : b.i;
    int32_t r = a.i % d;
    if (r < 0) r += d;
    *out = {false, r, 0.0};
    return true;
  }
  if (fop != FOP_MODULO) return mod_steps(a, b, out);
  ModNum m = b, v;
  if (!mod_absolute(&m) || !mod_steps(a, m, &v)) return false;
  if (mod_equal(mod_add(a, v, true), a) || mod_equal(mod_add(v, b, false), b)) v = {false, 0, 0.0};
  *out = v;
  return true;
}

// The same on cells; false, having written nothing, for other values
// (money, chars, pairs ...).
[[gnu::noinline]] inline bool modulo_cells(uint32_t fop, const Cell& l, const Cell& r, Cell* out) {
  TypeId lt = l.type(), rt = r.type();
  if ((lt != TYPE_INTEGER && lt != TYPE_FLOAT) || (rt != TYPE_INTEGER && rt != TYPE_FLOAT)) return false;
  ModNum a{lt == TYPE_FLOAT, lt == TYPE_FLOAT ? 0 : l.i2(), lt == TYPE_FLOAT ? l.f64() : 0.0};
  ModNum b{rt == TYPE_FLOAT, rt == TYPE_FLOAT ? 0 : r.i2(), rt == TYPE_FLOAT ? r.f64() : 0.0};
  ModNum v;
  if (!modulo_steps(fop, a, b, &v)) return false;
  *out = v.fl ? float_cell(v.f) : integer_cell(v.i);
  return true;
}

// What num_op leaves to the action and the kernel still computes, as the
// action computes it, out of line:
//  - a remainder with a float operand (`i * 7919 % n` once the product
//    outgrew 32 bits; it never fails on floats);
//  - a power: of two integers exact by squaring while it fits 32 bits,
//    else (a negative exponent too) the float power, as of an integer
//    and a float;
//  - and, or, xor of two integers (bitwise) or of two logic values;
//  - the shifts of two integers, as their routines compute them: a count
//    below 0 shifts by nothing, one of 32 or more leaves 0 (or -1 for a
//    negative shifted right arithmetically); bits shifted out are lost;
//  - mod and modulo of integers and floats while the library's bodies
//    hold (kernel_fop_holds), as modulo_steps computes them.
// Not ok for anything else. The number goes in and out by value: a step's
// accumulator whose address were taken would live in memory throughout.
struct NumOther {
  double f;
  int32_t i;
  TypeId type;
  bool ok;
};
// (num_other's mod and modulo, out of its way.)
[[gnu::noinline]] inline NumOther modulo_other(uint32_t fop, TypeId at, int32_t ai, double af, const Cell& r) {
  TypeId rt = r.type();
  bool lf = at == TYPE_FLOAT, rf = rt == TYPE_FLOAT;
  ModNum v;
  if (!(lf || at == TYPE_INTEGER) || !(rf || rt == TYPE_INTEGER) || !kernel_fop_holds(fop) ||
      !modulo_steps(fop, ModNum{lf, lf ? 0 : ai, lf ? af : 0.0}, ModNum{rf, rf ? 0 : r.i2(), rf ? r.f64() : 0.0}, &v))
    return {0.0, 0, at, false};
  return {v.f, v.i, v.fl ? TYPE_FLOAT : TYPE_INTEGER, true};
}
[[gnu::noinline, gnu::cold]] inline NumOther num_other(uint32_t fop, TypeId at, int32_t ai, double af, const Cell& r) {
  TypeId rt = r.type();
  if (fop >= FOP_AND && fop <= FOP_XOR) {
    if (at != rt || (at != TYPE_INTEGER && at != TYPE_LOGIC)) return {0.0, 0, at, false};
    int32_t b = at == TYPE_LOGIC ? int32_t(r.w1 != 0) : r.i2();
    if (at == TYPE_LOGIC) ai = ai != 0;
    return {0.0, fop == FOP_AND ? ai & b : fop == FOP_OR ? ai | b : ai ^ b, at, true};
  }
  if (fop >= FOP_SHL && fop <= FOP_LSHR) {
    if (at != TYPE_INTEGER || rt != TYPE_INTEGER) return {0.0, 0, at, false};
    int32_t n = r.i2() < 0 ? 0 : r.i2();
    uint32_t d = uint32_t(ai), v;
    if (fop == FOP_SHL) v = n >= 32 ? 0 : d << n;
    else if (fop == FOP_LSHR) v = n >= 32 ? 0 : d >> n;
    else if (n >= 32) v = ai < 0 ? 0xFFFFFFFFu : 0;
    else v = ai < 0 ? ~(~d >> n) : d >> n;
    return {0.0, int32_t(v), TYPE_INTEGER, true};
  }
  if (fop == FOP_MOD || fop == FOP_MODULO) return modulo_other(fop, at, ai, af, r);
  bool lf = at == TYPE_FLOAT, rf = rt == TYPE_FLOAT;
  if (!(lf || at == TYPE_INTEGER) || !(rf || rt == TYPE_INTEGER)) return {0.0, 0, at, false};
  if (fop == FOP_POW) {
    if (!lf && !rf && r.i2() >= 0) {
      // Exact by squaring; a step that leaves 32 bits gives up.
      uint32_t n = uint32_t(r.i2());
      int32_t result = 1, square = ai;
      bool fits = true;
      while (n && fits) {
        if ((n & 1) && __builtin_mul_overflow(result, square, &result)) fits = false;
        n >>= 1;
        if (n && fits && __builtin_mul_overflow(square, square, &square)) fits = false;
      }
      if (fits) return {0.0, result, TYPE_INTEGER, true};
    }
    return {std::pow(lf ? af : double(ai), rf ? r.f64() : double(r.i2())), 0, TYPE_FLOAT, true};
  }
  if (fop != FOP_REM || !(lf || rf)) return {0.0, 0, at, false};
  return {float_do_math_op(lf ? af : double(ai), rf ? r.f64() : double(r.i2()), MATH_REMAINDER), 0, TYPE_FLOAT, true};
}

// The power, bitwise and shift operators on cells (num_other's, the
// remainder left to its action as num_op leaves it): where cell_op
// declined, out of line, so that the steps computing in line stay small.
[[gnu::noinline]] inline bool cell_other(uint32_t fop, const Cell& l, const Cell& r, Cell* out) {
  if (fop < FOP_POW || fop > FOP_MODULO) return false;
  if (l.is(TYPE_INTEGER) && r.is(TYPE_INTEGER)) {
    IntResult z = int_op(fop, l.i2(), r.i2());
    if (z.ok) {
      *out = integer_cell(z.value);
      return true;
    }
  }
  TypeId t = l.type();
  if (t != TYPE_INTEGER && t != TYPE_FLOAT && t != TYPE_LOGIC) return false;
  NumOther z = num_other(fop, t, t == TYPE_LOGIC ? int32_t(l.w1 != 0) : l.i2(), t == TYPE_FLOAT ? l.f64() : 0.0, r);
  if (!z.ok) return false;
  *out = num_cell(Num{z.type, z.i, z.f});
  return true;
}

// The same on cells: l op r into out, or false having written nothing.
[[gnu::always_inline]] inline bool cell_op(uint32_t fop, const Cell& l, const Cell& r, Cell* out) {
  Num a;
  if (!num_load(l, &a) || !num_op(fop, a, r)) return false;
  *out = num_cell(a);
  return true;
}

// A comparison of two string! values, which reads their texts and neither
// fails, calls out nor allocates: the comparison native's logic (0 or 1)
// for the comparison op, or -1 for any other values. Out of line: the
// plain values' equality is the common way.
[[gnu::noinline]] inline int text_comparison(int op, const Cell& l, const Cell& r) {
  if (!l.is(TYPE_STRING) || !r.is(TYPE_STRING)) return -1;
  int32_t c = compare_cells(&l, &r, op);
  switch (op) {
    case CMP_EQUAL:
    case CMP_STRICT_EQUAL: return c == 0;
    case CMP_NOT_EQUAL: return c != 0;
    case CMP_LESSER: return c < 0;
    case CMP_LESSER_OR_EQUAL: return c < 1;
    case CMP_GREATER: return c >= 1;
    default: return c >= 0;
  }
}

// The same for the order natives by their id: -1 for any other native.
[[gnu::noinline]] inline int text_order(uint32_t native, const Cell& l, const Cell& r) {
  switch (native) {
    case NAT_LESSER_Q: return text_comparison(CMP_LESSER, l, r);
    case NAT_GREATER_Q: return text_comparison(CMP_GREATER, l, r);
    case NAT_LESSER_OR_EQUAL_Q: return text_comparison(CMP_LESSER_OR_EQUAL, l, r);
    case NAT_GREATER_OR_EQUAL_Q: return text_comparison(CMP_GREATER_OR_EQUAL, l, r);
    default: return -1;
  }
}

// Equality of two values whose comparison can neither fail, call out nor
// allocate: words of any kind (case-insensitive, strict by spelling and
// type), logic, none, datatypes, pairs, chars and integers, an object
// with itself, and two strings (whose order is answered too). Answers the
// native's logic (0 or 1) for the comparison natives over such values, or
// -1 where the native must decide.
inline int plain_equality(uint32_t native, const Cell& l, const Cell& r) {
  int op;
  switch (native) {
    case NAT_EQUAL_Q: op = CMP_EQUAL; break;
    case NAT_NOT_EQUAL_Q: op = CMP_NOT_EQUAL; break;
    case NAT_STRICT_EQUAL_Q: op = CMP_STRICT_EQUAL; break;
    default: return text_order(native, l, r);
  }
  TypeId t = l.type();
  if (t == TYPE_OBJECT) {
    // Two objects compare field by field; fields with parts of their own
    // are the native's.
    if (!r.is(TYPE_OBJECT)) return -1;
    if (r.w1 != l.w1) {
      int32_t c = object::fields_equal_shallow(l, r, op);
      return c < 0 ? -1 : (op == CMP_NOT_EQUAL) == (c != 0);
    }
  } else if (t == TYPE_INTEGER) {
    // Money turns the comparison round through its own action.
    if (r.is(TYPE_MONEY)) return -1;
  } else if (!is_all_word(t) && t != TYPE_LOGIC && t != TYPE_NONE && t != TYPE_DATATYPE && t != TYPE_PAIR &&
             t != TYPE_CHAR) {
    return text_comparison(op, l, r);
  }
  int32_t c = compare_cells(&l, &r, op);
  return op == CMP_NOT_EQUAL ? c != 0 : c == 0;
}

// The same for an op! whose kernel operator is op (the comparison operators
// come only from the comparison natives, so the op!'s id names the native).
inline int plain_equality_op(uint32_t fop, const Cell& op, const Cell& l, const Cell& r) {
  return fop >= FOP_EQ ? plain_equality(op.w1, l, r) : -1;
}

}  // namespace vel::interp
