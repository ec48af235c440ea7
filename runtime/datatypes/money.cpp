// money!: the packed amount, currencies, conversions, the exact decimal
// arithmetic, comparison, text, rounding, random amounts and the accessors.
//
// The arithmetic unpacks the 22 digits into a count of 10^-5 units (below
// 10^22, so products of the allowed sizes fit 128 bits), works on the
// magnitudes and packs the result again; every result that would need an
// 18th integral digit is refused.
#include "datatypes/money.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "action_frames.h"
#include "datatypes/context.h"
#include "datatypes/core_words.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/registry.h"
#include "datatypes/strout.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "errors.h"
#include "families.h"
#include "floattext.h"
#include "hashtable.h"
#include "numscan.h"
#include "random.h"
#include "roots.h"
#include "datatypes/velbin_record.h"

namespace vel::money {

namespace {

// Multiplies 1 by ten n times at compile time, so the constants below cost nothing at run time;
// pow10(0) is 1.
constexpr Units pow10(int n) {
  Units u = 1;
  for (int i = 0; i < n; i++) u *= 10;
  return u;
}
// set_units and every arithmetic result test against this bound, so a magnitude of 10^DIGITS units
// or more is refused rather than losing its top digit.
constexpr Units kLimit = pow10(DIGITS);          // first magnitude that does not fit
constexpr Units kUnit = pow10(FRAC_DIGITS);      // $1 in units

// Never returns, so a caller that calls it after a failed range test never goes on to use the
// out-of-range value.
[[noreturn]] void overflow() { fire(ErrId::TYPE_LIMIT, datatype_cell(TYPE_MONEY)); }

// Cell byte k (4-15) through the data words, little-endian.
inline uint32_t* word_of(Cell* c, int k) { return k < 8 ? &c->w1 : k < 12 ? &c->w2 : &c->w3; }
// Cell bytes 4-7 sit in w1, 8-11 in w2 and 12-15 in w3; for example byte 9 is the second byte of
// w2.
inline uint32_t word_of(const Cell& c, int k) { return k < 8 ? c.w1 : k < 12 ? c.w2 : c.w3; }
// (k & 3) * 8 picks the byte inside its word: byte 13 is bits 8-15 of w3.
inline uint8_t byte_at(const Cell& c, int k) { return uint8_t(word_of(c, k) >> ((k & 3) * 8)); }
// Clears only the target byte's eight bits before OR-ing in the new value, so the other three
// bytes of the shared word stay as they were.
inline void put_byte(Cell* c, int k, uint8_t b) {
  uint32_t* w = word_of(c, k);
  int shift = (k & 3) * 8;
  *w = (*w & ~(0xFFu << shift)) | (uint32_t(b) << shift);
}

// Zero counts as one digit; 12345 gives 5. multiply and divide use these counts to refuse operands
// before any product is formed.
int digit_count(Units u) {
  int n = 1;
  while (u >= 10) {
    u /= 10;
    n++;
  }
  return n;
}

// The start-up currency list, used until system/locale/currencies exists.
constexpr std::string_view kDefaultCodes =
    "AEDAFNALLAMDANGAOAARSAUDAWGAZNBAMBBDBDTBTCBGNBHDBIFBMDBNDBOBBRLBSDBTNBWPBYNBZDCADCDFCHFCKDCLPCNYCOPCRCCUCCUP"
    "CVECZKDJFDKKDOPDZDEGPERNETBETHEURFJDFKPFOKGBPGELGGPGHSGIPGMDGNFGTQGYDHKDHNLHRKHTGHUFIDRILSIMPINRIQDIRRISKJEP"
    "JMDJODJPYKESKGSKHRKIDKMFKPWKRWKWDKYDKZTLAKLBPLKRLRDLSLLYDMADMDLMGAMKDMMKMNTMOPMRUMURMVRMWKMXNMYRMZNNADNGNNIO"
    "NOKNPRNZDOMRPABPENPGKPHPPKRPLNPNDPRBPYGQARVELRONRSDRUBRWFSARSBDSCRSDGSEKSGDSHPSLLSLSSOSSRDSSPSTNSYPSZLTHBTJS"
    "TMTTNDTOPTRYTTDTVDTWDTZSUAHUGXUSDUYUUZSVESVNDVUVWSTCFAXAFXCDXOFCFPXPFYERZARZMW";
// Holds the start-up list to exactly 170 codes of three letters, so index i (1 to 170) is always
// the text at offset (i - 1) * 3.
static_assert(kDefaultCodes.size() == 170 * 3);

// The currency list block's cells, or null for the start-up list.
const Cell* list_cells(uint32_t* count) {
  // Falls back to the start-up list when system/locale/currencies/list is missing, is not a block,
  // or has no series behind it.
  const Cell* list = system_field(SymId::LOCALE, SymId::CURRENCIES, SymId::LIST);
  if (!list || !list->is(TYPE_BLOCK) || !list->node()) return nullptr;
  Buffer* b = node_buffer(list->node());
  uint32_t len = b->length();
  // A negative index counts from the head. An index past the tail gives a count of 0, so callers
  // read no cells through the returned pointer.
  uint32_t index = list->index() < 0 ? 0 : uint32_t(list->index());
  *count = index < len ? len - index : 0;
  return b->cells() + index;
}

// ASCII letters are compared case-blind by folding a-z to upper case. Texts of different lengths
// never match.
bool same_code(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// An index must fit the cell's currency byte.
int32_t storable(int32_t index) { return index >= 1 && index <= 255 ? index : -1; }

// The number of decimals that form and mold show: system/options/money-digits when it is an
// integer, else 2.
int money_digits() {
  const Cell* v = system_field(SymId::OPTIONS, SymId::MONEY_DIGITS);
  return v && v->is(TYPE_INTEGER) ? v->i2() : 2;
}

// A signed magnitude while computing.
struct Amount {
  // The sign, kept apart from the magnitude so that add and the other operations work on unsigned
  // units.
  bool negative;
  Units u;
};

// Unpacks a cell's sign and its BCD digits into the signed form used by the arithmetic below.
inline Amount amount_of(const Cell& c) { return Amount{get_sign(c) != 0, units(c)}; }

}  // namespace

// --- cell fields ------------------------------------------------------------------------------

void get_bytes(const Cell& c, uint8_t out[AMOUNT_BYTES]) {
  // Copies the packed amount bytes in cell order, starting at cell byte 5.
  for (int i = 0; i < AMOUNT_BYTES; i++) out[i] = byte_at(c, 5 + i);
}

void set_bytes(Cell* c, const uint8_t in[AMOUNT_BYTES]) {
  for (int i = 0; i < AMOUNT_BYTES; i++) put_byte(c, 5 + i, in[i]);
}

// Reads bytes 5-15 as 22 BCD digits, high nibble first and byte 5 most significant; bytes ending
// 0x12 0x34 add ...1234 units.
Units units(const Cell& c) {
  Units u = 0;
  for (int k = 5; k < 16; k++) {
    uint8_t b = byte_at(c, k);
    u = u * 100 + (b >> 4) * 10 + (b & 15);
  }
  return u;
}

// Refuses out-of-range magnitudes before writing, so a failed store leaves c untouched. It then
// fills bytes from 15 back to 5, two decimal digits per byte with the lower digit in the low
// nibble.
void set_units(Cell* c, Units u) {
  if (u >= kLimit) overflow();
  for (int k = 15; k >= 5; k--) {
    uint8_t lo = uint8_t(u % 10);
    u /= 10;
    uint8_t hi = uint8_t(u % 10);
    u /= 10;
    put_byte(c, k, uint8_t(hi << 4 | lo));
  }
}

// set_units runs first, so an overflowing magnitude fires before the sign or currency is set.
Cell cell_of(bool negative, Units u, uint32_t currency_index) {
  Cell c = zero_cell();
  set_units(&c, u);
  set_sign(&c, negative);
  set_currency(&c, currency_index);
  return c;
}

// Counts fraction digits too: $1 is 100000 units and gives 6.
int significant_digits(const Cell& c) { return digit_count(units(c)); }

// --- currencies ----------------------------------------------------------------------------

int32_t currency_index_of_text(std::string_view code) {
  // The start-up list answers the 1-based position of a matching code; the code at offset 6 gives
  // index 3. A list block answers the 1-based position of its cell after the block's index.
  uint32_t n = 0;
  const Cell* cells = list_cells(&n);
  if (!cells) {
    for (size_t i = 0; i < kDefaultCodes.size(); i += 3)
      if (same_code(code, kDefaultCodes.substr(i, 3))) return int32_t(i / 3 + 1);
    return -1;
  }
  for (uint32_t i = 0; i < n; i++) {
    const Cell& w = cells[i];
    // Only word-kind cells (issues excluded) can match, but every other cell still takes up a
    // position, so indexes follow block positions. storable refuses positions above 255.
    if (is_all_word(w.type()) && !w.is(TYPE_ISSUE) && same_code(code, symbol::text(w.w2)))
      return storable(int32_t(i + 1));
  }
  return -1;
}

// With a list block, matching compares symbol::resolve of both words, not their text. Without one,
// the word's spelling goes to the text search.
int32_t currency_index(const Cell& word) {
  uint32_t n = 0;
  const Cell* cells = list_cells(&n);
  if (!cells) return currency_index_of_text(symbol::text(word.w2));
  uint32_t s = symbol::resolve(word.w2);
  for (uint32_t i = 0; i < n; i++) {
    const Cell& w = cells[i];
    if (is_all_word(w.type()) && !w.is(TYPE_ISSUE) && symbol::resolve(w.w2) == s)
      return storable(int32_t(i + 1));
  }
  return -1;
}

// Index 0 means no currency: the text is empty and 0 is returned. An index past the list, or one
// that names a non-word cell, also returns 0.
int currency_code(uint32_t index, char out[8]) {
  out[0] = 0;
  if (!index) return 0;
  uint32_t n = 0;
  const Cell* cells = list_cells(&n);
  std::string_view code;
  if (!cells) {
    if (index > kDefaultCodes.size() / 3) return 0;
    code = kDefaultCodes.substr((index - 1) * 3, 3);
  } else {
    if (index > n || !is_all_word(cells[index - 1].type())) return 0;
    code = symbol::text(cells[index - 1].w2);
  }
  // Cuts the code to 7 characters so it fits out[8] with its terminating nul.
  if (code.size() > 7) code = code.substr(0, 7);
  std::memcpy(out, code.data(), code.size());
  out[code.size()] = 0;
  return int(code.size());
}

// --- constructors and conversions ------------------------------------------------------------

bool make_at(Cell* c, bool negative, std::string_view code, std::string_view digits, std::string_view fraction) {
  *c = zero_cell();
  // An empty code leaves currency 0. A code the list does not know makes the whole text invalid.
  uint32_t cur = 0;
  if (!code.empty()) {
    int32_t i = currency_index_of_text(code);
    if (i < 1) return false;
    cur = uint32_t(i);
  }
  Units u = 0;
  int significant = 0;
  for (char ch : digits) {
    // An apostrophe separates digit groups and is skipped in both parts.
    if (ch == '\'') continue;
    if (ch < '0' || ch > '9') return false;
    // Leading zeros do not count toward INT_DIGITS, so "000123" counts as 3 digits.
    if (significant || ch != '0') significant++;
    if (significant > INT_DIGITS) return false;
    u = u * 10 + Units(ch - '0');
  }
  int n = 0;
  for (char ch : fraction) {
    if (ch == '\'') continue;
    if (ch < '0' || ch > '9') return false;
    // Fraction digits past FRAC_DIGITS are dropped, not rounded: "1" and "234567" give 123456
    // units, $1.23456.
    if (n < FRAC_DIGITS) {
      u = u * 10 + Units(ch - '0');
      n++;
    }
  }
  // Pads a short fraction to full units: "1" and "5" give 15 and then 150000.
  for (; n < FRAC_DIGITS; n++) u *= 10;
  *c = cell_of(negative, u, cur);
  return true;
}

// Every nibble of bytes 5-15 must be a decimal digit, and a nonzero currency must be one that
// currency_code can name.
bool valid_q(const Cell& c) {
  for (int k = 5; k < 16; k++) {
    uint8_t b = byte_at(c, k);
    if ((b >> 4) > 9 || (b & 15) > 9) return false;
  }
  char code[8];
  return !currency(c) || currency_code(currency(c), code) > 0;
}

// Stores the bytes unchecked; valid_q is the test for bytes from outside.
Cell make_from_bytes(bool negative, uint32_t currency_index, const uint8_t bytes[AMOUNT_BYTES]) {
  Cell c = zero_cell();
  set_bytes(&c, bytes);
  set_sign(&c, negative);
  set_currency(&c, currency_index);
  return c;
}

// Widens to 64 bits so that the most negative int32 negates without overflow; -3 gives a negative
// 300000 units.
Cell from_integer(int32_t n) {
  int64_t v = n;
  return cell_of(v < 0, Units(v < 0 ? -v : v) * kUnit, 0);
}

// Drops the fraction toward zero. The limit is one larger for negatives, so -$2147483648.9 still
// fits.
int32_t to_integer(const Cell& c) {
  int s = sign_of(c);
  if (!s) return 0;
  Units whole = units(c) / kUnit;
  if (whole > Units(s < 0 ? 2147483648u : 2147483647u)) fire(ErrId::TYPE_LIMIT, datatype_cell(TYPE_INTEGER));
  int64_t v = int64_t(whole);
  return int32_t(s < 0 ? -v : v);
}

// NaN, infinities and floats outside money's range raise bad-make before any digits are made.
Cell from_float(double x, bool strict) {
  if (!std::isfinite(x) || float_overflow_q(x) || float_underflow_q(x))
    fire(ErrId::BAD_MAKE_ARG, datatype_cell(TYPE_MONEY), float_cell(x));
  // A zero of either sign gives the unsigned zero cell.
  if (x == 0.0) return zero_cell();
  // The shortest text that reads back as x: its digits are the amount.
  FloatDigits d;
  // As the loops read it, d.point is where the decimal point falls in d.text: 12.5 gives text
  // "125" and point 2, so the parts are "12" and "5"; 0.03 gives "3" and point -1, so the parts
  // are "" and "03".
  float_to_digits(std::fabs(x), 0, false, &d);
  std::string whole, fraction;
  for (int i = 0; i < d.point; i++) whole += i < d.length ? d.text[i] : '0';
  for (int i = d.point; i < 0; i++) fraction += '0';
  for (int i = d.point < 0 ? 0 : d.point; i < d.length; i++) fraction += d.text[i];
  // Strict callers refuse a float with more decimals than money holds. Non-strict ones let make_at
  // cut the extra digits.
  if (strict && fraction.size() > size_t(FRAC_DIGITS)) fire(ErrId::BAD_MAKE_ARG, datatype_cell(TYPE_MONEY), float_cell(x));
  Cell c;
  // make_at also fails when the whole part has more than INT_DIGITS significant digits.
  if (!make_at(&c, x < 0, "", whole, fraction)) fire(ErrId::BAD_MAKE_ARG, datatype_cell(TYPE_MONEY), float_cell(x));
  return c;
}

// Builds fixed text of all INT_DIGITS, a point and all FRAC_DIGITS, then parses it. The
// zero-filled buffer leaves a nul after it.
double to_float(const Cell& c) {
  char text[32] = {};
  Units u = units(c);
  int n = 0;
  char digits[DIGITS];
  for (int i = DIGITS - 1; i >= 0; i--, u /= 10) digits[i] = char('0' + int(u % 10));
  std::memcpy(text, digits, INT_DIGITS);
  n = INT_DIGITS;
  text[n++] = '.';
  std::memcpy(text + n, digits + INT_DIGITS, FRAC_DIGITS);
  n += FRAC_DIGITS;
  size_t rest = 0;
  // A nonzero rest means the parser stopped before the end of the text.
  double d = string_to_float(text, text + n, 0, &rest);
  if (rest) fire(ErrId::BAD_MAKE_ARG, datatype_cell(TYPE_FLOAT), c);
  return sign_of(c) < 0 ? -d : d;
}

// --- arithmetic ------------------------------------------------------------------------------

namespace {

// A zero operand returns the other one with its sign. Otherwise, on opposite signs the larger
// magnitude wins: 5 + -3 gives positive 2, and equal magnitudes give a positive zero.
Amount add(Amount a, Amount b) {
  if (!a.u) return b;
  if (!b.u) return a;
  if (a.negative == b.negative) {
    Units s = a.u + b.u;
    if (s >= kLimit) overflow();
    return Amount{a.negative, s};
  }
  if (a.u >= b.u) return Amount{a.u == b.u ? false : a.negative, a.u - b.u};
  return Amount{b.negative, b.u - a.u};
}

// Flips b's sign and adds.
Amount subtract(Amount a, Amount b) {
  b.negative = !b.negative;
  return add(a, b);
}

// The product of two unit counts is 10^5 too large, so it is divided by kUnit and cut toward zero:
// 150000 * 200000 / 100000 gives 300000, $1.5 * $2 = $3. The 28-digit cap is checked before
// multiplying.
Amount multiply(Amount a, Amount b) {
  if (!a.u || !b.u) return Amount{false, 0};
  if (digit_count(a.u) + digit_count(b.u) > 28) overflow();
  Units p = a.u * b.u / kUnit;
  if (p >= kLimit) overflow();
  return Amount{a.negative != b.negative, p};
}

// Scales the dividend by kUnit first to keep five decimals: 300000 * 100000 / 200000 gives 150000,
// $3 / $2 = $1.5.
Amount divide(Amount a, Amount b) {
  if (!b.u) fire(ErrId::ZERO_DIVIDE);
  if (!a.u) return Amount{false, 0};
  if (digit_count(a.u) - digit_count(b.u) > 16) overflow();
  Units q = a.u * kUnit / b.u;
  if (q >= kLimit) overflow();
  return Amount{a.negative != b.negative, q};
}

// The result keeps the dividend's sign.
Amount remainder(Amount a, Amount b) {
  if (!b.u) fire(ErrId::ZERO_DIVIDE);
  return Amount{a.negative, a.u % b.u};
}

// Any op other than the four named falls to remainder.
Amount compute(Amount a, Amount b, int op) {
  switch (op) {
    case MATH_ADD: return add(a, b);
    case MATH_SUBTRACT: return subtract(a, b);
    case MATH_MULTIPLY: return multiply(a, b);
    case MATH_DIVIDE: return divide(a, b);
    default: return remainder(a, b);
  }
}

// A math operand as money.
Cell operand(const Cell& v) {
  // Integers convert exactly. Floats and percents go through non-strict from_float, so extra
  // decimals are cut. Other types raise invalid-type.
  switch (v.type()) {
    case TYPE_MONEY: return v;
    case TYPE_INTEGER: return from_integer(v.i2());
    case TYPE_FLOAT:
    case TYPE_PERCENT: return from_float(v.f64(), false);
    default: fire(ErrId::INVALID_TYPE, datatype_cell(v.type()));
  }
}

}  // namespace

// money * money is refused, and divide and remainder need money on the left. The result takes the
// right operand's currency when it has one, else the left's.
Status do_math(Cell* base, int op) {
  using enum act::add::Frame;
  const Cell& l = base[VALUE1];
  const Cell& r = base[VALUE2];
  bool both = l.is(TYPE_MONEY) && r.is(TYPE_MONEY);
  if ((op == MATH_MULTIPLY && both) || ((op == MATH_DIVIDE || op == MATH_REMAINDER) && !l.is(TYPE_MONEY)))
    fire(ErrId::INVALID_TYPE, datatype_cell(l.type()));
  Cell a = operand(l);
  Cell b = operand(r);
  uint32_t ca = currency(a), cb = currency(b);
  // Two operands with different nonzero currencies are refused; an operand with no currency mixes
  // with any.
  if (ca && cb && ca != cb) fire(ErrId::WRONG_DENOM, l, r);
  Amount result = compute(amount_of(a), amount_of(b), op);
  Cell m = cell_of(result.negative, result.u, cb ? cb : ca);
  // money / money answers a float: $6 / $4 computes $1.5 and gives 1.5.
  base[RESULT] = op == MATH_DIVIDE && both ? float_cell(to_float(m)) : m;
  return Status::OK;
}

// --- comparison ------------------------------------------------------------------------------

namespace {

// Signs decide first. Between equal signs the magnitudes decide, reversed for negatives: -$5
// against -$3 gives 1, reversed to -1.
int32_t compare_amounts(const Cell& a, const Cell& b) {
  int sa = sign_of(a), sb = sign_of(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  Units x = units(a), y = units(b);
  int32_t r = (x > y) - (x < y);
  return sa < 0 ? -r : r;
}

// Orders by code text. Currency 0 has empty text, so it sorts before every code.
int32_t compare_codes(uint32_t a, uint32_t b) {
  char x[8], y[8];
  currency_code(a, x);
  currency_code(b, y);
  int r = std::strcmp(x, y);
  return (r > 0) - (r < 0);
}

}  // namespace

// Strict-equal, same and find need money on both sides with the same currency index. Ordering
// refuses mixed currencies, sorts order by code first, and other tests treat a mismatch as unequal
// unless a side has no currency.
int32_t compare(const Cell* a, const Cell* b, int op) {
  bool exact = op == CMP_STRICT_EQUAL || op == CMP_SAME || op == CMP_FIND;
  if (exact && !b->is(TYPE_MONEY)) return 1;
  Cell other;
  switch (b->type()) {
    case TYPE_MONEY: {
      uint32_t ca = currency(*a), cb = currency(*b);
      switch (op) {
        case CMP_LESSER:
        case CMP_LESSER_OR_EQUAL:
        case CMP_GREATER:
        case CMP_GREATER_OR_EQUAL:
          if (ca && cb && ca != cb) fire(ErrId::WRONG_DENOM, *a, *b);
          break;
        case CMP_SORT:
        case CMP_CASE_SORT:
          if (ca != cb) return compare_codes(ca, cb);
          break;
        default:
          if (exact ? ca != cb : (ca && cb && ca != cb)) return 1;
          break;
      }
      other = *b;
      break;
    }
    case TYPE_INTEGER:
      other = from_integer(b->i2());
      break;
    case TYPE_FLOAT: {
      double x = b->f64();
      // Beyond the amounts money holds, the float's sign decides; below its
      // smallest unit, money's own sign does (a zero amount against the
      // float's sign).
      if (float_overflow_q(x) && !std::isnan(x)) return x > 0 ? -1 : 1;
      // Below money's smallest unit, a nonzero amount's own sign decides; a zero amount is lesser
      // than a positive float.
      if (float_underflow_q(x)) {
        int s = sign_of(*a);
        return s ? s : (x > 0 ? -1 : 1);
      }
      // Strict: a float with more than FRAC_DIGITS decimals raises bad-make rather than being cut
      // for the comparison.
      other = from_float(x, true);
      break;
    }
    default:
      return CMP_INCOMPARABLE;
  }
  return compare_amounts(*a, other);
}

// --- text -----------------------------------------------------------------------------------

int format_text(const Cell& c, bool all_decimals, char* out) {
  // Writes an optional '-', the code, '$', the integral digits without leading zeros (at least
  // one) and the shown decimals, then a nul; -150000 units with 2 decimals gives "-$1.50".
  int n = 0;
  if (sign_of(c) < 0) out[n++] = '-';
  n += currency_code(currency(c), out + n);
  out[n++] = '$';
  char digits[DIGITS];
  Units u = units(c);
  for (int i = DIGITS - 1; i >= 0; i--, u /= 10) digits[i] = char('0' + int(u % 10));
  int first = 0;
  while (first < INT_DIGITS && digits[first] == '0') first++;
  if (first == INT_DIGITS) {
    out[n++] = '0';
  } else {
    std::memcpy(out + n, digits + first, size_t(INT_DIGITS - first));
    n += INT_DIGITS - first;
  }
  int decimals = money_digits();
  // all_decimals always shows every decimal, and a larger setting is capped. Decimals are cut, not
  // rounded: $1.23456 forms as "$1.23".
  if (all_decimals || decimals > FRAC_DIGITS) decimals = FRAC_DIGITS;
  // A setting of 0 or less shows no point and no decimals.
  if (decimals >= 1) {
    out[n++] = '.';
    std::memcpy(out + n, digits + INT_DIGITS, size_t(decimals));
    n += decimals;
  }
  out[n] = 0;
  return n;
}

// The text is at most 33 characters, so 48 bytes hold it. Answers part less the characters
// written.
may_gc int32_t format(const Cell& c, NodeId out, int32_t part, bool all_decimals) {
  char text[48];
  int n = format_text(c, all_decimals, text);
  append_latin1(out, std::string_view(text, size_t(n)));
  return part - n;
}

// --- actions -----------------------------------------------------------------------------------
namespace {

[[noreturn]] void bad_make(const Cell& spec) { fire(ErrId::BAD_MAKE_ARG, datatype_cell(TYPE_MONEY), spec); }

// The whole text from its index through the money scanner; false when it
// holds no money.
bool from_text(const Cell& spec, Cell* out) {
  // The scan starts at the index and reads the buffer in its own unit width. numscan's nonzero
  // answer means the text is not money, and make_at can still refuse an unknown code.
  Buffer* b = node_buffer(spec.node());
  uint32_t len = b->length();
  uint32_t index = spec.index() < 0 ? 0 : uint32_t(spec.index());
  // Empty text from the index holds no money.
  if (index >= len) return false;
  numscan::MoneyText t;
  if (numscan::scan_money(b->head_ptr() + (size_t(index) << b->unit_shift()), len - index, b->unit(), &t) != 0)
    return false;
  return make_at(out, t.negative, t.code, t.digits, t.fraction);
}

// Money passes through, integers convert exactly, and floats convert non-strictly. Strings are
// scanned. Anything else returns bad-to as a status instead of firing.
Status money_to(Cell* base) {
  using enum act::to::Frame;
  const Cell& spec = base[SPEC];
  Cell c;
  switch (spec.type()) {
    case TYPE_MONEY: c = spec; break;
    case TYPE_INTEGER: c = from_integer(spec.i2()); break;
    case TYPE_FLOAT: c = from_float(spec.f64(), false); break;
    default:
      // Refused specs go back as a status: scripts meet them under try.
      if (!is_any_string(spec.type()) || !from_text(spec, &c))
        return fail(ErrId::BAD_TO_ARG, datatype_cell(TYPE_MONEY), spec);
  }
  // The result does not carry the spec's new-line flag.
  c.clear_new_line();
  base[RESULT] = c;
  return Status::OK;
}

// [currency amount fraction]: the code is optional, the fraction (five
// decimals as an integer) only follows an integer amount.
Cell from_block(const Cell& spec) {
  // A block with 1 to 3 cells from its index. An optional currency word comes first, then an
  // integer (optionally followed by a fraction) or a float; anything else raises bad-make.
  Buffer* b = spec.node() ? node_buffer(spec.node()) : nullptr;
  uint32_t len = b ? b->length() : 0;
  uint32_t index = spec.index() < 0 ? 0 : uint32_t(spec.index());
  uint32_t n = index < len ? len - index : 0;
  if (n < 1 || n > 3) bad_make(spec);
  Cell v[3];
  for (uint32_t i = 0; i < n; i++) v[i] = b->cells()[index + i];
  uint32_t i = 0, cur = 0;
  if (v[0].is(TYPE_WORD)) {
    int32_t k = currency_index(v[0]);
    if (k < 1) bad_make(spec);
    cur = uint32_t(k);
    i++;
  }
  if (i >= n) bad_make(spec);
  Cell m;
  if (v[i].is(TYPE_INTEGER)) {
    m = from_integer(v[i].i2());
    if (++i < n) {
      if (!v[i].is(TYPE_INTEGER) || v[i].i2() < 0 || v[i].i2() > FRACTION_MAX) bad_make(spec);
      Units u = units(m) + Units(uint32_t(v[i].i2()));
      // The fraction extends the magnitude even for a negative integer: [-2 50000] gives -250000
      // units, -$2.5. A sum at the limit fires through set_units.
      m = cell_of(get_sign(m) != 0, u, 0);
      i++;
    }
  } else if (v[i].is(TYPE_FLOAT)) {
    m = from_float(v[i].f64(), true);
    i++;
  } else {
    bad_make(spec);
  }
  // Leftover cells are refused, as in [1.5 3].
  if (i != n) bad_make(spec);
  // The currency is set last because from_integer and cell_of build cells with none.
  set_currency(&m, cur);
  return m;
}

Status money_make(Cell* base) {
  using enum act::make::Frame;
  const Cell& spec = base[SPEC];
  // A currency word alone makes a zero amount in that currency.
  if (spec.is(TYPE_WORD)) {
    int32_t k = currency_index(spec);
    if (k < 1) bad_make(spec);
    Cell c = zero_cell();
    set_currency(&c, uint32_t(k));
    base[RESULT] = c;
    return Status::OK;
  }
  if (spec.is(TYPE_BLOCK)) {
    base[RESULT] = from_block(spec);
    return Status::OK;
  }
  // Other specs take to's path on the same frame.
  return money_to(base);
}

// form shows money_digits decimals; mold shows all of them only with MOLD_ALL.
int32_t money_form(Cell v, NodeId out, const Cell*, int32_t part) { return format(v, out, part, false); }

int32_t money_mold(Cell v, NodeId out, uint32_t flags, const Cell*, int32_t part, int32_t) {
  return format(v, out, part, (flags & MOLD_ALL) != 0);
}

int32_t money_compare(const Cell* a, const Cell* b, int op) { return compare(a, b, op); }

template <MathOp OP>
Status money_math(Cell* base) {
  return do_math(base, OP);
}

Status money_absolute(Cell* base) {
  using enum act::absolute::Frame;
  // Clears the sign in place on the argument cell; amount and currency stay.
  set_sign(&base[VALUE], 0);
  return Status::OK;
}

Status money_negate(Cell* base) {
  using enum act::negate::Frame;
  set_sign(&base[NUMBER], !get_sign(base[NUMBER]));
  return Status::OK;
}

// The ones digit of the whole part, with the sign ignored: $13.75 is 1375000 units, 13, so 3, and
// odd.
inline int last_integral_digit(const Cell& c) { return int(units(c) / kUnit % 10); }

Status money_even_q(Cell* base) {
  using enum act::even_q::Frame;
  base[RESULT] = logic_cell(last_integral_digit(base[NUMBER]) % 2 == 0);
  return Status::OK;
}

Status money_odd_q(Cell* base) {
  using enum act::odd_q::Frame;
  base[RESULT] = logic_cell(last_integral_digit(base[NUMBER]) % 2 != 0);
  return Status::OK;
}

// The scale of round/to as money.
Cell round_scale(const Cell& s) {
  switch (s.type()) {
    case TYPE_MONEY: return s;
    case TYPE_INTEGER: return from_integer(s.i2());
    case TYPE_FLOAT: return from_float(s.f64(), true);
    default: fire(ErrId::NOT_RELATED, error::get_call(), datatype_cell(s.type()));
  }
}

Status money_round(Cell* base) {
  using enum act::round::Frame;
  Cell v = base[N];
  // Without /to the scale is $1 (kUnit units). With /to the scale's magnitude alone is used; its
  // sign and currency are ignored.
  Units scale = truthy(base[TO]) ? units(round_scale(base[SCALE])) : kUnit;
  Units m = units(v);
  // Stops before m % scale so that a zero scale never divides.
  if (!m || !scale) return Status::OK;
  bool negative = get_sign(v) != 0;
  Units r = m % scale;
  if (!r) return Status::OK;  // already a multiple: no way to go
  bool even = truthy(base[EVEN]), down = truthy(base[DOWN]), half_down = truthy(base[HALF_DOWN]);
  bool floor = truthy(base[FLOOR]), ceiling = truthy(base[CEILING]), half_ceiling = truthy(base[HALF_CEILING]);
  // Works on the magnitude: $2.5 at scale $1 leaves r = 50000, which is exactly half, so plain
  // rounding goes up to $3.
  bool half = r * 2 == scale;
  bool nearest_up = r * 2 >= scale;
  bool up;
  // Down cuts toward zero. Floor raises the magnitude only for negatives and ceiling only for
  // positives; /even at the half of $2.5 sees the even digit 2 and gives $2.
  if (down) up = false;
  else if (floor) up = negative;
  else if (ceiling) up = !negative;
  else if (even && half) up = last_integral_digit(v) % 2 != 0;
  else if (half_down && half) up = false;
  else if (half_ceiling && half) up = !negative;
  else up = nearest_up;
  // The result keeps v's sign and currency; a rise past the limit fires through cell_of.
  Units result = up ? m + (scale - r) : m - r;
  base[RESULT] = cell_of(negative, result, currency(v));
  return Status::OK;
}

// Digits from the most significant down: each drawn below or at its
// bound; once one falls below, the rest are free.
Status money_random(Cell* base) {
  using enum act::random::Frame;
  Cell v = base[VALUE];
  bool secure = truthy(base[SECURE]);
  // The three data words and the sign are folded into the seed, and the result is unset.
  if (truthy(base[SEED])) {
    random::seed(int32_t(v.w1 ^ v.w2 ^ v.w3 ^ uint32_t(get_sign(v))));
    base[RESULT] = UNSET_VALUE;
    return Status::OK;
  }
  auto draw = [secure] { return uint32_t(secure ? random::secure_next() : random::next()); };
  Units m = units(v);
  char digits[DIGITS];
  // Holds digit values, not characters, most significant first.
  for (int i = DIGITS - 1; i >= 0; i--, m /= 10) digits[i] = char(m % 10);
  int first = 0;
  while (first < DIGITS && !digits[first]) first++;
  bool free = false;
  for (int i = first; i < DIGITS; i++) {
    if (free) {
      digits[i] = char(draw() % 10);
      continue;
    }
    uint32_t f = uint32_t(digits[i]);
    if (!f) continue;  // a zero bound allows nothing else
    for (;;) {
      // g is uniform in 0..f; a draw below the bound frees every later digit, so the result never
      // exceeds the original magnitude.
      uint32_t g = draw() % (f + 1);
      if (g < f) {
        digits[i] = char(g);
        free = true;
        break;
      }
      if (draw() % 1000 == draw() % 1000) break;  // keep the bound digit
    }
  }
  Units u = 0;
  // Keeps v's sign and currency.
  for (int i = 0; i < DIGITS; i++) u = u * 10 + Units(digits[i]);
  base[RESULT] = cell_of(get_sign(v) != 0, u, currency(v));
  return Status::OK;
}

// 1 code, 2 amount, 0 anything else.
int field_index(const Cell& e) {
  // Integers 1 and 2 select directly, and words select by the canonical symbols code and amount.
  if (e.is(TYPE_INTEGER)) return e.i2() == 1 || e.i2() == 2 ? e.i2() : 0;
  if (!e.is(TYPE_WORD)) return 0;
  uint32_t s = symbol::resolve(e.w2);
  if (s == sym(SymId::CODE)) return 1;
  if (s == sym(SymId::AMOUNT)) return 2;
  return 0;
}

// The amount keeps its sign but loses currency and new-line flag. The code becomes a word loaded
// from its text, or none when there is no currency.
may_gc Cell field(const Cell& v, int f) {
  if (f == 2) {
    Cell c = v;
    set_currency(&c, 0);
    c.clear_new_line();
    return c;
  }
  char code[8];
  int n = currency_code(currency(v), code);
  if (!n) return none_cell();
  return word::load(std::string_view(code, size_t(n)));
}

Status money_pick(Cell* base) {
  using enum act::pick::Frame;
  int f = field_index(base[INDEX]);
  // Any other index raises out-of-range.
  if (!f) fire(ErrId::OUT_OF_RANGE, base[INDEX]);
  Cell v = base[SERIES];
  base[RESULT] = field(v, f);
  return Status::OK;
}

may_gc Cell money_eval_path(const Cell& value, const Cell& selector, const Cell* set_value, const PathStep& step) {
  int f = field_index(selector);
  // Paths select only by word, though pick also takes 1 and 2; setting either field through a path
  // is refused.
  if (!f || !selector.is(TYPE_WORD)) fire(ErrId::INVALID_PATH, step.path ? *step.path : none_cell(), selector);
  if (set_value) fire(ErrId::BAD_PATH_SET, step.path ? *step.path : none_cell(), selector);
  return field(value, f);
}

}  // namespace

}  // namespace vel::money

namespace vel {

namespace {

// VELBIN: the currency byte and the packed digits as the cell keeps them;
// the sign is the tag's variant (compact) or a header bit (fixed).
void money_write_record(velbin::Writer& w, const Cell& c) {
  // The amount words are written raw; the sign goes through the record head.
  bool negative = money::get_sign(c) != 0;
  w.head(c, negative, negative ? velbin::FIXED_MONEY_NEGATIVE : 0);
  w.word(c.w1);
  w.word(c.w2);
  w.word(c.w3);
}

// Decimal digits only, and a currency the list knows.
may_gc void money_read_record(velbin::Reader& r, NodeId into, const velbin::RecordHead& h) {
  // Compact records take the sign from the tag variant, fixed ones from the header bit.
  bool negative = r.compact() ? h.variant : (h.fixed & velbin::FIXED_MONEY_NEGATIVE) != 0;
  // Remembered so that a bad record is reported at the start of its words.
  size_t at = r.pos();
  Cell c = money::zero_cell();
  c.w1 = r.word();
  c.w2 = r.word();
  c.w3 = r.word();
  if (!money::valid_q(c)) r.bad(at);
  // The sign from the record head is applied after the check and decides the result's sign.
  money::set_sign(&c, negative);
  r.append(into, c, h.new_line);
}

}  // namespace

// The four binary operations share do_math through money_math's template argument.
void register_type_MONEY() {
  using namespace money;
  TypeBuilder(TYPE_MONEY)
      .velbin(money_write_record, money_read_record)
      .action(ACT_MAKE, money_make)
      .action(ACT_RANDOM, money_random)
      .action(ACT_TO, money_to)
      .form(money_form)
      .mold(money_mold)
      .eval_path(money_eval_path)
      .compare(money_compare)
      .action(ACT_ABSOLUTE, money_absolute)
      .action(ACT_ADD, money_math<MATH_ADD>)
      .action(ACT_DIVIDE, money_math<MATH_DIVIDE>)
      .action(ACT_MULTIPLY, money_math<MATH_MULTIPLY>)
      .action(ACT_NEGATE, money_negate)
      .action(ACT_REMAINDER, money_math<MATH_REMAINDER>)
      .action(ACT_ROUND, money_round)
      .action(ACT_SUBTRACT, money_math<MATH_SUBTRACT>)
      .action(ACT_EVEN_Q, money_even_q)
      .action(ACT_ODD_Q, money_odd_q)
      .action(ACT_PICK, money_pick)
      .done();
}

}  // namespace vel
