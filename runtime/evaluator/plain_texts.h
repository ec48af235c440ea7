// The texts of plain values (values that evaluate to themselves) joined
// into a text: the shared work of rejoin, repend and append of rejoin's
// value, which nothing runs and nothing can fail in.
#pragma once
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "cell.h"
#include "datatypes/integer.h"
#include "datatypes/ownership.h"
#include "datatypes/registry.h"
#include "datatypes/string_impl.h"
#include "evaluator/natives_eval.h"
#include "families.h"
#include "memory.h"

namespace vel {

// Values that evaluate to themselves and hold no other values: reducing a
// block of them gives the same values, and forming one never comes back
// to the block (a block that holds itself forms as a reduced copy would).
// (A table made at start, read without a guard: it is asked for every
// value of every call.)
inline const std::array<bool, TYPE_COUNT> g_plain_types = [] {
  std::array<bool, TYPE_COUNT> a{};
  for (uint32_t i = 0; i < TYPE_COUNT; i++) a[i] = TypeId(i) != TYPE_BLOCK && evaluates_to_itself(TypeId(i));
  return a;
}();
inline bool plain_value(TypeId t) { return t < TYPE_COUNT && g_plain_types[t]; }

// The value of a bound word! that holds a plain value, or null: such a
// word, in a block of such words and plain values, reduces to that value
// (no operator can follow it, and nothing runs).
const Cell* plain_word_value(const Cell& w);

// The texts of a few values that are integers, chars below U+0100 and
// strings! of one byte a character, as forming them one after another
// writes them: measured (false for any other value), then written to a
// text of one byte a character with room for their length.
struct ByteTexts {
  static constexpr uint32_t FEW = 8;
  char digits[FEW][12];
  uint32_t lens[FEW];
  uint64_t length = 0;

  bool measure(const Cell* found, uint32_t count) {
    if (count > FEW) return false;
    for (uint32_t i = 0; i < count; i++) {
      const Cell& v = found[i];
      switch (v.type()) {
        case TYPE_INTEGER: lens[i] = uint32_t(integer_form_signed(v.i2(), digits[i])); break;
        case TYPE_CHAR:
          if (v.w2 > 0xFF) return false;
          lens[i] = 1;
          break;
        case TYPE_STRING: {
          Buffer* b = node_buffer(v.node());
          if (b->unit() != 1) return false;
          lens[i] = b->length() - std::min<uint32_t>(uint32_t(std::max<int32_t>(v.index(), 0)), b->length());
          break;
        }
        default: return false;
      }
      length += lens[i];
    }
    return length <= MAX_CAPACITY;
  }

  // At the text's tail, the strings' buffers read where they are now.
  void write(NodeId text, const Cell* found, uint32_t count) const {
    Buffer* ob = node_buffer(text);
    uint8_t* dst = ob->tail_ptr();
    for (uint32_t i = 0; i < count; i++) {
      const Cell& v = found[i];
      if (v.is(TYPE_INTEGER)) std::memcpy(dst, digits[i], lens[i]);
      else if (v.is(TYPE_CHAR)) *dst = uint8_t(v.w2);
      else if (lens[i]) std::memcpy(dst, node_buffer(v.node())->head_ptr() + std::max<int32_t>(v.index(), 0), lens[i]);
      dst += lens[i];
    }
    ob->tail += uint32_t(length);
  }
};

// The room at most the text of a value ByteTexts takes needs in a text of
// one byte a character, added to *room; false for any other value.
constexpr uint32_t INTEGER_TEXT_ROOM = 11;  // -2147483648
[[gnu::always_inline]] inline bool byte_text_room(const Cell& v, uint64_t* room) {
  switch (v.type()) {
    case TYPE_INTEGER: *room += INTEGER_TEXT_ROOM; return true;
    case TYPE_CHAR: *room += 1; return v.w2 <= 0xFF;
    case TYPE_STRING: {
      Buffer* b = node_buffer(v.node());
      *room += b->length() - std::min<uint32_t>(uint32_t(std::max<int32_t>(v.index(), 0)), b->length());
      return b->unit() == 1;
    }
    default: return false;
  }
}

// The decimal digits of 0 to 99, two by two.
inline constexpr std::array<char, 200> g_digit_pairs = [] {
  std::array<char, 200> d{};
  for (int i = 0; i < 100; i++) d[size_t(2 * i)] = char('0' + i / 10), d[size_t(2 * i + 1)] = char('0' + i % 10);
  return d;
}();

// An integer's text at dst, which has its room (INTEGER_TEXT_ROOM), as
// forming it writes it; the position after it. Most are a few digits:
// their count found by comparisons, then written two at a time from the
// last.
[[gnu::always_inline]] inline uint8_t* write_integer_text(uint8_t* dst, int32_t i) {
  uint32_t u = uint32_t(i);
  if (i < 0) {
    *dst++ = '-';
    u = 0u - u;
  }
  uint32_t len = u < 10 ? 1 : u < 100 ? 2 : u < 1000 ? 3 : u < 10000 ? 4 : u < 100000 ? 5 : u < 1000000 ? 6
               : u < 10000000 ? 7 : u < 100000000 ? 8 : u < 1000000000 ? 9 : 10;
  uint8_t* p = dst + len;
  while (u >= 100) {
    uint32_t r = u % 100;
    u /= 100;
    p -= 2;
    std::memcpy(p, &g_digit_pairs[2 * r], 2);
  }
  if (u >= 10) std::memcpy(p - 2, &g_digit_pairs[2 * u], 2);
  else p[-1] = uint8_t('0' + u);
  return dst + len;
}

// Writes such a value's text at dst, which has its room, formed as
// forming it writes it (a string's buffer read where it is now, never the
// text written into); the position after it.
[[gnu::always_inline]] inline uint8_t* write_byte_text(uint8_t* dst, const Cell& v) {
  if (v.is(TYPE_INTEGER)) return write_integer_text(dst, v.i2());
  if (v.is(TYPE_CHAR)) {
    *dst = uint8_t(v.w2);
    return dst + 1;
  }
  Buffer* b = node_buffer(v.node());
  uint32_t from = std::min<uint32_t>(uint32_t(std::max<int32_t>(v.index(), 0)), b->length());
  uint32_t len = b->length() - from;
  const uint8_t* src = b->head_ptr() + from;
  // Most are a separator or a word: a call of memcpy costs more.
  if (len <= 16) {
    for (uint32_t i = 0; i < len; i++) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, len);
  }
  return dst + len;
}

// A text that takes plain values' texts straight at its tail: an
// any-string whose append is string!'s and that no object owns.
inline bool takes_plain_texts(const Cell& text) {
  TypeId t = text.type();
  return is_any_string(t) && g_types[t].actions[ACT_APPEND] == string::detail::append_action &&
         !series_flagged_owned(text);
}

// The values of a block of at most ByteTexts::FEW plain values and words
// holding them, as reducing it gives them, into found, none of them the
// series text: their count, or NOT_PLAIN for any other block.
constexpr uint32_t NOT_PLAIN = ~0u;
inline uint32_t plain_values(const Cell& block, const Cell& text, Cell* found) {
  if (!block.is(TYPE_BLOCK)) return NOT_PLAIN;
  Buffer* b = node_buffer(block.node());
  uint32_t total = b->used() >> 4;
  uint32_t at = uint32_t(std::clamp<int64_t>(block.index(), 0, total));
  if (total - at > ByteTexts::FEW) return NOT_PLAIN;
  for (uint32_t i = at; i < total; i++) {
    const Cell& c = b->cells()[i];
    const Cell* v = plain_value(c.type()) ? &c : plain_word_value(c);
    if (!v || (is_series_type(v->type()) && v->node() == text.node())) return NOT_PLAIN;
    found[i - at] = *v;
  }
  return total - at;
}

// The value of a bound word!, or null.
const Cell* bound_word_value(const Cell& w);

// As plain_values, where each value may also be the argument of a word
// holding the form action (`[form i " "]`): forming such a value gives the
// text its own text written where it goes already is. One walk of the
// block, as cheap as plain_values' where it holds no such call.
inline uint32_t formed_values(const Cell& block, const Cell& text, Cell* found) {
  if (!block.is(TYPE_BLOCK)) return NOT_PLAIN;
  Buffer* b = node_buffer(block.node());
  uint32_t total = b->used() >> 4;
  uint32_t at = uint32_t(std::clamp<int64_t>(block.index(), 0, total));
  if (total - at > ByteTexts::FEW) return NOT_PLAIN;
  const Cell* cells = b->cells();
  uint32_t count = 0;
  for (uint32_t i = at; i < total; i++) {
    const Cell* v = &cells[i];
    if (!plain_value(v->type())) {
      if (!(v = bound_word_value(*v))) return NOT_PLAIN;
      if (!plain_value(v->type())) {
        // form's call: its argument's value, whose text forming it gives.
        if (!v->is(TYPE_ACTION) || v->w1 != ACT_FORM || ++i == total) return NOT_PLAIN;
        v = &cells[i];
        if (!plain_value(v->type()) && (!(v = bound_word_value(*v)) || !plain_value(v->type()))) return NOT_PLAIN;
      }
    }
    if (is_series_type(v->type()) && v->node() == text.node()) return NOT_PLAIN;
    found[count++] = *v;
  }
  return count;
}

// The values found (plain_values', kept here) written one after another
// at the tail of a text (kept by the caller) of one byte a character that
// takes plain texts, each formed where it goes (write_byte_text), when
// ByteTexts takes them all and the text has room for them below the
// largest buffer (so nothing can fail); false, having changed nothing,
// otherwise. grow: false where nothing may allocate (a text without the
// room declined).
may_gc bool write_byte_texts(const Cell& text, Cell* found, uint32_t count, bool grow = true);

// Appends to text what rejoin of block would join, when rejoin would make
// its string in one go from a few integers, Latin-1 chars and one-byte
// strings (or words holding them) and text is a one-byte text that takes
// plain texts: the joined string itself is never made. False, having
// changed nothing, otherwise (grow: as write_byte_texts').
may_gc bool append_joined(const Cell& text, const Cell& block, bool grow = true);

}  // namespace vel
