#include "evaluator/plain_texts.h"

#include "datatypes/context.h"
#include "datatypes/ownership.h"
#include "datatypes/registry.h"
#include "datatypes/string_impl.h"
#include "datatypes/strout.h"
#include "roots.h"

namespace vel {

// The value of a bound word! that holds a plain value, or null: such a
// word, in a block of such words and plain values, reduces to that value
// (no operator can follow it, and nothing runs).
const Cell* plain_word_value(const Cell& w) {
  if (!w.is(TYPE_WORD) || !w.w1 || w.i3() < 0) return nullptr;
  const Cell* v = context::value_at(w.w1, uint32_t(w.i3()));
  return v && plain_value(v->type()) ? v : nullptr;
}

const Cell* bound_word_value(const Cell& w) {
  return w.is(TYPE_WORD) && w.w1 && w.i3() >= 0 ? context::value_at(w.w1, uint32_t(w.i3())) : nullptr;
}

may_gc bool write_byte_texts(const Cell& text, Cell* found, uint32_t count, bool grow) {
  Buffer* b = node_buffer(text.node());
  if (b->unit() != 1 || count > ByteTexts::FEW) return false;
  uint64_t room = 0;
  for (uint32_t i = 0; i < count; i++)
    if (!byte_text_room(found[i], &room)) return false;
  if (uint64_t(b->used()) + room > MAX_CAPACITY) return false;
  if (b->room() < room) {
    if (!grow) return false;
    RootedCells keep(found, count);
    b = grow_chars(text.node(), room);
  }
  uint8_t* start = b->tail_ptr();
  uint8_t* dst = start;
  for (uint32_t i = 0; i < count; i++) dst = write_byte_text(dst, found[i]);
  b->tail += uint32_t(dst - start);
  return true;
}

// rejoin's joined text appended to a text, as `append text rejoin block`
// writes it when rejoin makes its string of a few values in one go (the
// library routine's join_bytes): each value an integer, a char below
// U+0100 or a string! of one byte a character, or a word holding one, none
// of them text itself. Appending that string writes the same characters as
// writing each value's text in turn at the tail, so the string is never
// made.
may_gc bool append_joined(const Cell& text, const Cell& block, bool grow) {
  if (!takes_plain_texts(text)) return false;
  Cell found[ByteTexts::FEW];
  uint32_t count = plain_values(block, text, found);
  if (count == NOT_PLAIN) [[unlikely]]
    count = formed_values(block, text, found);
  return count != NOT_PLAIN && count != 0 && write_byte_texts(text, found, count, grow);
}

}  // namespace vel
