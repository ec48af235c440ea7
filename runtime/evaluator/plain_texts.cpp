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

// rejoin's joined text appended to a text, as `append text rejoin block`
// writes it when rejoin makes its string of a few values in one go (the
// library routine's join_bytes): each value an integer, a char below
// U+0100 or a string! of one byte a character, or a word holding one, none
// of them text itself. Appending that string writes the same characters as
// writing each value's text in turn at the tail, so the string is never
// made. text is a string! of one byte a character that no object owns,
// taking string!'s append.
may_gc bool append_joined(const Cell& text, const Cell& block) {
  if (!text.is(TYPE_STRING) || series_flagged_owned(text) ||
      g_types[TYPE_STRING].actions[ACT_APPEND] != string::detail::append_action || !block.is(TYPE_BLOCK))
    return false;
  Buffer* b = node_buffer(block.node());
  uint32_t total = b->used() >> 4;
  uint32_t at = uint32_t(std::clamp<int64_t>(block.index(), 0, total));
  uint32_t count = total - at;
  constexpr uint32_t FEW = ByteTexts::FEW;
  if (count == 0 || count > FEW || node_buffer(text.node())->unit() != 1) return false;
  Cell found[FEW];
  for (uint32_t i = 0; i < count; i++) {
    const Cell& c = b->cells()[at + i];
    const Cell* v = plain_value(c.type()) ? &c : plain_word_value(c);
    if (!v || (v->is(TYPE_STRING) && v->node() == text.node())) return false;
    found[i] = *v;
  }
  ByteTexts texts;
  if (!texts.measure(found, count)) return false;
  RootedCells keep(found, count);
  RootedCell out(text);
  (void)grow_chars(out->node(), texts.length);
  texts.write(out->node(), found, count);
  return true;
}

}  // namespace vel
