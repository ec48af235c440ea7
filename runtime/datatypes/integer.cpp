// integer!.
#include "datatypes/core_words.h"
#include "families.h"
#include "datatypes/integer.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "action_frames.h"
#include "datatypes/date.h"
#include "datatypes/float.h"
#include "datatypes/vector.h"
#include "datatypes/logic.h"
#include "datatypes/money.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "errors.h"
#include "numscan.h"
#include "random.h"
#include "series_ops.h"
#include "datatypes/velbin_record.h"

namespace vel {

// --- cell routines ---------------------------------------------------------------

may_gc Cell* integer_make_in(NodeId block, int32_t v) {
  // The cell is taken at the block's tail and then overwritten whole, so none of its earlier
  // contents survive.
  Cell* c = alloc_tail(block);
  *c = integer_cell(v);
  return c;
}

int32_t integer_abs(int32_t v) {
  // Two's complement has no positive counterpart of INT32_MIN, so -v would overflow; every other
  // value, such as -5, yields its magnitude 5.
  if (v == INT32_MIN) fire(ErrId::OVERFLOW);
  return v < 0 ? -v : v;
}

bool float_overflows_int(double d) {
  // The range is tested on the truncated value, so 2147483647.9 truncates to 2147483647 and fits,
  // and -2147483648.5 truncates to -2147483648 and fits.
  double t = std::trunc(d);
  // Written as a negated conjunction so that a NaN, which fails both comparisons, counts as
  // overflowing, and so do both infinities.
  return !(t >= -2147483648.0 && t <= 2147483647.0);
}

int32_t float_to_int_checked(double d) {
  if (float_overflows_int(d)) fire(ErrId::TYPE_LIMIT, datatype_cell(TYPE_INTEGER));
  return int32_t(std::trunc(d));
}

int integer_form_signed(int32_t v, char* out) {
  // Eleven characters hold the longest text, "-2147483648"; the NUL after it takes the twelfth
  // byte of the caller's buffer.
  auto r = std::to_chars(out, out + 11, v);
  *r.ptr = '\0';
  // The count excludes the NUL, e.g. 3 for -42.
  return int(r.ptr - out);
}

size_t binary_bytes_at(const Cell& bin, uint8_t* dst, size_t max) {
  // A cell with no node has no bytes to copy.
  if (!bin.node()) return 0;
  Buffer* b = node_buffer(bin.node());
  uint32_t len = b->used();
  // A negative index reads from the head.
  uint32_t index = bin.index() < 0 ? 0 : uint32_t(bin.index());
  if (index >= len) return 0;
  // The smaller of the bytes after the index and max: 10 bytes used, index 8 and max 4 copy 2.
  size_t n = len - index < max ? len - index : max;
  std::memcpy(dst, b->head_ptr() + index, n);
  return n;
}

// --- kernel ------------------------------------------------------------------------

int32_t integer_do_math_op(int32_t left, int32_t right, MathOp op, Cell* result) {
  int32_t v = 0;
  bool overflow = false;
  switch (op) {
    case MATH_ADD:
      // The builtins store the wrapped value in v as well as reporting overflow, so without a
      // result cell INT32_MAX + 1 returns INT32_MIN.
      overflow = __builtin_add_overflow(left, right, &v);
      break;
    case MATH_SUBTRACT:
      overflow = __builtin_sub_overflow(left, right, &v);
      break;
    case MATH_MULTIPLY:
      overflow = __builtin_mul_overflow(left, right, &v);
      break;
    case MATH_DIVIDE:
    case MATH_REMAINDER:
      // Both / and % by zero are undefined in C++, so the check comes before either operation.
      if (right == 0) fire(ErrId::ZERO_DIVIDE);
      // The one quotient that does not fit (and traps on x86).
      if (left == INT32_MIN && right == -1) fire(ErrId::OVERFLOW);
      if (op == MATH_REMAINDER) {
        // The remainder takes the sign of the left operand: -7 rem 2 is -1, 7 rem -2 is 1.
        v = left % right;
      } else {
        v = left / right;
        // 7 / 2 gives v = 3 but 7 % 2 = 1, so the result cell becomes 3.5 while 3 is still
        // returned; an exact 6 / 3 falls through to the integer write.
        if (result && left % right != 0) {
          float_make_at(result, double(left) / double(right));
          // Returning here keeps the integer write below from overwriting the float.
          return v;
        }
      }
      break;
    case MATH_OR:
      v = left | right;
      break;
    case MATH_AND:
      v = left & right;
      break;
    case MATH_XOR:
      v = left ^ right;
      break;
  }
  if (result) {
    if (overflow) {
      // v holds the wrapped value, so the answer is recomputed in double from the operands; only
      // add, subtract and multiply set overflow, hence multiply as the last branch. 2147483647 + 1
      // becomes 2147483648.0.
      double l = left, r = right;
      float_make_at(result, op == MATH_ADD ? l + r : op == MATH_SUBTRACT ? l - r : l * r);
    } else {
      integer_make_at(result, v);
    }
  }
  return v;
}

namespace {
// The word naming a math action, for not-related errors.
Cell math_word(MathOp op) {
  // Only the four operators that composite_math reports as not-related have a word; any other
  // operator names none.
  switch (op) {
    case MATH_ADD: return runtime_word(SymId::ADD);
    case MATH_SUBTRACT: return runtime_word(SymId::SUBTRACT);
    case MATH_MULTIPLY: return runtime_word(SymId::MULTIPLY);
    case MATH_DIVIDE: return runtime_word(SymId::DIVIDE);
    default: return none_cell();
  }
}
}  // namespace

Status composite_math(Cell* base, MathOp op) {
  using enum act::add::Frame;
  // The left type is read before any swap, because the errors name the left operand's type.
  TypeId left = base[VALUE1].type();
  TypeId t = base[VALUE2].type();
  ActionId a = math_action(op);
  // The right operand's type entry, whose actions do the work after the swap.
  const TypeEntry& e = g_types[t];
  switch (t) {
    case TYPE_VECTOR:
      // Element by element in the vector, the scalar staying on the left.
      std::swap(base[VALUE1], base[VALUE2]);
      return vector_do_math_op(base, op, true);
    case TYPE_PAIR:
    case TYPE_POINT2D:
    case TYPE_POINT3D:
      // Division by these types is refused, and subtraction only works from an integer: 5 - 1x2
      // proceeds, 5.0 - 1x2 raises not-related naming float!.
      if (op == MATH_DIVIDE || (op == MATH_SUBTRACT && left != TYPE_INTEGER))
        fire(ErrId::NOT_RELATED, math_word(op), datatype_cell(left));
      std::swap(base[VALUE1], base[VALUE2]);
      if (op == MATH_SUBTRACT) {
        // n - p = (-p) + n
        VEL_TRY(e.actions[ACT_NEGATE](base));
        // After the swap VALUE1 holds the pair, negated in place, and the dispatch switches to
        // add, so 5 - 1x2 is computed as the negated 1x2 plus 5.
        a = ACT_ADD;
      }
      return e.actions[a](base);
    case TYPE_TUPLE:
      // A tuple takes the number only for operators where the swapped order gives the same answer.
      if (op == MATH_DIVIDE || op == MATH_SUBTRACT) fire(ErrId::NOT_RELATED, math_word(op), datatype_cell(left));
      std::swap(base[VALUE1], base[VALUE2]);
      return e.actions[a](base);
    case TYPE_MONEY:
      // Money math converts a number on either side itself.
      return e.actions[a](base);
    case TYPE_DATE:
      // A date with any other left operand leaves the switch and raises invalid-type; integer +
      // date is computed as date + integer after the swap.
      if (left != TYPE_INTEGER) break;
      if (op != MATH_ADD) fire(ErrId::NOT_RELATED, math_word(op), datatype_cell(left));
      std::swap(base[VALUE1], base[VALUE2]);
      return e.actions[a](base);
    default:
      break;
  }
  // Reached by a date with a non-integer left operand and by any right operand type without a
  // case.
  fire(ErrId::INVALID_TYPE, datatype_cell(t));
}

Status integer_do_math(Cell* base, MathOp op) {
  using enum act::add::Frame;
  // Dispatch is on the right operand only; VALUE1 holds the integer (or char, which shares this
  // kernel).
  switch (base[VALUE2].type()) {
    case TYPE_INTEGER:
    case TYPE_CHAR:
      if (op == MATH_DIVIDE || op == MATH_REMAINDER) {
        // The common errors of arithmetic, raised without unwinding where
        // the caller takes a status.
        int32_t r = base[VALUE2].i2();
        if (r == 0) return fail(ErrId::ZERO_DIVIDE);
        if (r == -1 && base[VALUE1].i2() == INT32_MIN) return fail(ErrId::OVERFLOW);
      }
      // With zero and overflowing divides already answered as statuses, the kernel's own raises
      // cannot trigger here; it writes the integer or float answer into RESULT. A char operand
      // contributes its code from data word 2.
      integer_do_math_op(base[VALUE1].i2(), base[VALUE2].i2(), op, &base[RESULT]);
      return Status::OK;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME:
      return float_do_math(base, op);
    default:
      return composite_math(base, op);
  }
}

// The whole text from the index through the number scanner; false for a
// malformed text and for one out of range (both bad-to-arg).
bool integer_from_text(const Cell& text, int32_t* out) {
  Buffer* b = node_buffer(text.node());
  uint32_t len = b->length();
  uint32_t index = text.index() < 0 ? 0 : uint32_t(text.index());
  // Starting at -1 means an index at or past the length gives false and leaves *out untouched.
  int error = -1;
  // The byte offset is the index shifted by the unit width, and the scanner gets the remaining
  // length in units.
  if (index < len) *out = numscan::scan_integer(b->head_ptr() + (size_t(index) << b->unit_shift()), len - index, b->unit(), &error);
  return error == 0;
}

namespace {

// --- actions -------------------------------------------------------------------------
template <MathOp OP>
Status integer_math(Cell* base) {
  // The operator is fixed at compile time, so each registered action is a plain function with the
  // action signature.
  return integer_do_math(base, OP);
}

// The value is written back into data word 2 only, so char! (which
// inherits absolute, even? and odd?) keeps its type.
Status integer_absolute(Cell* base) {
  using enum act::absolute::Frame;
  base[VALUE].w2 = uint32_t(integer_abs(base[VALUE].i2()));
  return Status::OK;
}

Status integer_negate(Cell* base) {
  using enum act::negate::Frame;
  int32_t v = base[NUMBER].i2();
  // As in integer_abs, -INT32_MIN has no 32-bit value.
  if (v == INT32_MIN) fire(ErrId::OVERFLOW);
  base[NUMBER].w2 = uint32_t(-v);
  return Status::OK;
}

Status integer_complement(Cell* base) {
  using enum act::complement::Frame;
  // Bitwise not of the raw word: 5 becomes -6.
  base[VALUE].w2 = ~base[VALUE].w2;
  return Status::OK;
}

Status integer_even_q(Cell* base) {
  using enum act::even_q::Frame;
  // The low bit of the two's complement word decides parity for negatives too: -4 is even, -3 odd.
  base[RESULT] = logic_cell((base[NUMBER].w2 & 1) == 0);
  return Status::OK;
}

Status integer_odd_q(Cell* base) {
  using enum act::odd_q::Frame;
  base[RESULT] = logic_cell((base[NUMBER].w2 & 1) != 0);
  return Status::OK;
}

// Exact by squaring; a step that leaves 32 bits gives up and the power is
// taken in floating point.
Status integer_power(Cell* base) {
  using enum act::power::Frame;
  const Cell& e = base[EXPONENT];
  if (!e.is(TYPE_INTEGER) && !e.is(TYPE_FLOAT)) fire_arg_type(e, "exponent");
  int32_t b = base[NUMBER].i2();
  // A float or negative exponent goes straight to floating point: 2 ** -1 is 0.5.
  if (e.is(TYPE_FLOAT) || e.i2() < 0) {
    float_make_at(&base[RESULT], std::pow(double(b), number_as_float(e)));
    return Status::OK;
  }
  uint32_t n = uint32_t(e.i2());
  // Squaring traced for 3 ** 5: bit 1 makes result 3 and square 9, bit 0 squares to 81, bit 1
  // makes result 243. An exponent of 0 skips the loop and gives 1 for any base.
  int32_t result = 1, square = b;
  bool overflow = false;
  while (n) {
    // On overflow the wrapped partial result is discarded, since the float path recomputes from b.
    if ((n & 1) && __builtin_mul_overflow(result, square, &result)) {
      overflow = true;
      break;
    }
    n >>= 1;
    // The last squaring is skipped once no bits remain, so 2 ** 16 does not overflow on a square
    // it would never use.
    if (n && __builtin_mul_overflow(square, square, &square)) {
      overflow = true;
      break;
    }
  }
  if (overflow)
    float_make_at(&base[RESULT], std::pow(double(b), double(e.i2())));
  else
    integer_make_at(&base[RESULT], result);
  return Status::OK;
}

Status integer_round(Cell* base) {
  using enum act::round::Frame;
  if (!truthy(base[TO])) return Status::OK;  // no scale: already whole
  const Cell& s = base[SCALE];
  switch (s.type()) {
    case TYPE_INTEGER:
      break;
    case TYPE_MONEY:
      fire(ErrId::NOT_RELATED, datatype_cell(TYPE_MONEY));
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME:
      return float_round_action(base);
    default:
      fire_arg_type(s, "scale");
  }
  // 64-bit magnitudes: |INT_MIN| as a scale, and a rounded magnitude one
  // step past the 32-bit range, are both representable.
  int64_t scale = s.i2() < 0 ? -int64_t(s.i2()) : int64_t(s.i2());
  int64_t v = base[N].i2();
  // A zero scale and a value already on a multiple return at once, as the unscaled case above
  // does.
  if (scale == 0 || v % scale == 0) return Status::OK;
  RoundMode m = round_mode_of(base);
  bool neg = v < 0;
  int64_t a = neg ? -v : v;
  // Worked in magnitude: v = -17, scale 5 gives a = 17, r = 2, d = 3, low 15, high 20; floor picks
  // -20, ceiling -15, nearest -15. A tie, 6 to scale 4 (r = d = 2), goes to 8 by default, and
  // under even also to 8 because 6 / 4 = 1 is odd.
  int64_t r = a % scale, d = scale - r;
  int64_t low = a - r, high = a + d;
  int64_t mag;
  if (m.down) mag = low;
  else if (m.floor) mag = neg ? high : low;
  else if (m.ceiling) mag = neg ? low : high;
  else if (r < d) mag = low;
  else if (r > d) mag = high;
  else if (m.even) mag = ((a / scale) & 1) ? high : low;
  else if (m.half_down) mag = low;
  else if (m.half_ceiling) mag = neg ? low : high;
  else mag = high;
  int64_t result = neg ? -mag : mag;
  // The 64-bit magnitude can pass the range: 2147483647 rounded to scale 10 is 2147483650, which
  // raises overflow.
  if (result < INT32_MIN || result > INT32_MAX) fire(ErrId::OVERFLOW);
  integer_make_at(&base[RESULT], int32_t(result));
  return Status::OK;
}

// random: [value /seed /secure /only]. Only data word 2 is written, so
// char! (which inherits it) keeps its type.
Status integer_random(Cell* base) {
  using enum act::random::Frame;
  if (truthy(base[SEED])) {
    // With /seed the value seeds the generator and the answer is unset rather than a drawn number.
    random::seed(base[VALUE].i2());
    base[RESULT] = UNSET_VALUE;
    return Status::OK;
  }
  // The truth of /secure is passed through to the draw.
  base[VALUE].w2 = uint32_t(random::int_uniform(base[VALUE].i2(), truthy(base[SECURE])));
  return Status::OK;
}

// An issue's text as 1 to 8 hexadecimal digits (#FF is 255, #FFFFFFFF -1);
// false when it is not one.
bool integer_from_issue(const Cell& issue, int32_t* out) {
  std::string_view text = symbol::text(issue.w2);
  // More than 8 digits would pass 32 bits, and an empty text has none.
  if (text.empty() || text.size() > 8) return false;
  uint32_t u = 0;
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return false;
    // Each digit shifts four bits in: #1F gives 1, then 0x1F = 31; #80000000 casts to INT32_MIN.
    u = u << 4 | d;
  }
  *out = int32_t(u);
  return true;
}

// The conversions' errors go back as a status (fail): scripts meet them in
// loops, under try, where a thrown error would cost far more than the work.
Status integer_to(Cell* base) {
  using enum act::to::Frame;
  const Cell spec = base[SPEC];
  int32_t v = 0;
  switch (spec.type()) {
    case TYPE_INTEGER:
    case TYPE_CHAR:
      // A char converts to its code in data word 2.
      v = spec.i2();
      break;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: {
      // times: the nearest second for times at or after midnight
      double d = spec.is(TYPE_TIME) ? spec.f64() + 0.5 : spec.f64();
      if (float_overflows_int(d)) return fail(ErrId::TYPE_LIMIT, datatype_cell(TYPE_INTEGER));
      v = int32_t(std::trunc(d));
      break;
    }
    case TYPE_BINARY: {
      uint8_t bytes[4];
      size_t n = binary_bytes_at(spec, bytes, 4);
      uint32_t u = 0;
      // Big-endian: #{0102} gives 258 and #{FFFFFFFF} gives -1; bytes past the fourth are ignored,
      // and an empty binary gives 0.
      for (size_t i = 0; i < n; i++) u = (u << 8) | bytes[i];
      v = int32_t(u);
      break;
    }
    case TYPE_ISSUE:
      if (!integer_from_issue(spec, &v)) return fail(ErrId::INVALID_DATA, spec);
      break;
    case TYPE_DATE: {
      // Epoch seconds come as 64 bits and are range-checked before narrowing.
      int64_t s = date::to_epoch(spec);
      if (s < INT32_MIN || s > INT32_MAX) return fail(ErrId::TYPE_LIMIT, datatype_cell(TYPE_INTEGER));
      v = int32_t(s);
      break;
    }
    case TYPE_MONEY:
      v = money::to_integer(spec);
      break;
    default:
      // Any string is scanned whole from its index; every other type, and text that does not read
      // as an integer, answers bad-to-arg.
      if (!is_any_string(spec.type()) || !integer_from_text(spec, &v))
        return fail(ErrId::BAD_TO_ARG, datatype_cell(TYPE_INTEGER), spec);
  }
  base[RESULT] = integer_cell(v);
  return Status::OK;
}

Status integer_make(Cell* base) {
  using enum act::make::Frame;
  // Only make takes a logic (true is 1, false 0); to integer! of a logic reaches the default case
  // above and fails.
  if (base[SPEC].is(TYPE_LOGIC)) {
    base[RESULT] = integer_cell(logic_get(base[SPEC]) ? 1 : 0);
    return Status::OK;
  }
  return integer_to(base);
}

int32_t integer_form(Cell v, NodeId out, const Cell*, int32_t part) {
  char text[12];
  int n = integer_form_signed(v.i2(), text);
  append_latin1(out, std::string_view(text, size_t(n)));
  // The remaining budget is part less the characters written, and it may go negative.
  return part - n;
}

int32_t integer_mold(Cell v, NodeId out, uint32_t, const Cell*, int32_t part, int32_t) {
  // Mold is form for integers; flags and level change nothing.
  return integer_form(v, out, nullptr, part);
}

int32_t integer_compare(const Cell* a, const Cell* b, int op) {
  TypeId bt = b->type();
  // Strict and same comparisons answer unequal across types, so 1 against 1.0 or a char is 1 here.
  if ((op == CMP_STRICT_EQUAL || op == CMP_SAME) && bt != a->type()) return 1;
  switch (bt) {
    case TYPE_INTEGER:
    case TYPE_CHAR: {
      int32_t x = a->i2(), y = b->i2();
      // A branchless three-way answer that cannot overflow the way x - y would for INT32_MIN
      // against 1.
      return (x > y) - (x < y);
    }
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME:
      // Every int32_t widens to double exactly.
      return float_compare_values(double(a->i2()), b->f64(), op);
    case TYPE_MONEY: {
      // Money compares itself against numbers; the answer is turned round.
      int32_t r = g_types[TYPE_MONEY].compare(b, a, op);
      // Money compared the operands the other way round, so the sign flips: money below the
      // integer (-1) means the integer is above (1); incomparable passes unchanged.
      return r == CMP_INCOMPARABLE ? r : -r;
    }
    default:
      return CMP_INCOMPARABLE;
  }
}

}  // namespace

namespace {

// VELBIN: compact, 0 to 63 in the tag byte itself, else a zigzag varint;
// fixed, the value word.
void integer_write_record(velbin::Writer& w, const Cell& c) {
  int32_t v = c.i2();
  // Fixed images always store the head and raw word; compact ones store 42 as a single tag byte,
  // and 64 or -1 as head plus zigzag varint.
  if (!w.compact()) {
    w.head(c);
    w.word(c.w2);
  } else if (v >= 0 && v <= 63) {
    w.byte(uint8_t(velbin::TAG_SMALL_INTEGER | v));
  } else {
    w.head(c);
    w.zigzag(v);
  }
}

may_gc void integer_read_record(velbin::Reader& r, NodeId into, const velbin::RecordHead& h) {
  // Reads the head-led forms: a zigzag varint in compact images, the raw word in fixed ones.
  r.append(into, integer_cell(r.compact() ? r.zigzag() : int32_t(r.word())), h.new_line);
}

}  // namespace

void register_type_INTEGER() {
  // Add, subtract, multiply, divide, remainder, and~, or~ and xor~ all run through integer_do_math
  // with their operator fixed; the unary actions, power and round have their own routines.
  TypeBuilder(TYPE_INTEGER)
      .velbin(integer_write_record, integer_read_record)
      .action(ACT_MAKE, integer_make)
      .action(ACT_RANDOM, integer_random)
      .action(ACT_TO, integer_to)
      .form(integer_form)
      .mold(integer_mold)
      .compare(integer_compare)
      .action(ACT_ABSOLUTE, integer_absolute)
      .action(ACT_ADD, integer_math<MATH_ADD>)
      .action(ACT_DIVIDE, integer_math<MATH_DIVIDE>)
      .action(ACT_MULTIPLY, integer_math<MATH_MULTIPLY>)
      .action(ACT_NEGATE, integer_negate)
      .action(ACT_POWER, integer_power)
      .action(ACT_REMAINDER, integer_math<MATH_REMAINDER>)
      .action(ACT_ROUND, integer_round)
      .action(ACT_SUBTRACT, integer_math<MATH_SUBTRACT>)
      .action(ACT_EVEN_Q, integer_even_q)
      .action(ACT_ODD_Q, integer_odd_q)
      .action(ACT_AND_T, integer_math<MATH_AND>)
      .action(ACT_COMPLEMENT, integer_complement)
      .action(ACT_OR_T, integer_math<MATH_OR>)
      .action(ACT_XOR_T, integer_math<MATH_XOR>)
      .done();
}

}  // namespace vel
