/*
 * Holds a set of datatype ids as a bit array in the three data words of a typeset cell. The bit
 * for type t is in byte t >> 3, at mask 0x80 >> (t & 7), in the memory order of those words. Sets
 * are built from blocks (make, to, and from_spec, which also accepts nested blocks and words) and
 * combined with and, or, xor and complement. They are tested with find, and written back out as a
 * block, as text, or as VELBIN records. Counting and listing walk type ids 1 to g_last_type_id
 * through g_types, so bits beyond the registered types are kept but never listed or counted.
 */
#include "datatypes/typeset.h"

#include <cstring>

#include "action_frames.h"
#include "datatypes/registry.h"
#include "datatypes/set_bits.h"
#include "datatypes/strout.h"
#include "datatypes/word.h"
#include "errors.h"
#include "roots.h"
#include "series_ops.h"
#include "datatypes/velbin_record.h"

namespace vel::typeset {

namespace {

// The twelve data bytes in memory order.
struct Bytes {
  // Filled and read by memcpy from w1 onward, so the byte order follows the words' layout in
  // memory.
  uint8_t b[12];
};

inline Bytes bytes_of(const Cell& c) {
  Bytes x;
  std::memcpy(x.b, &c.w1, 12);
  return x;
}

inline Cell cell_of(const Bytes& x) {
  Cell c = make_cell(TYPE_TYPESET);
  std::memcpy(&c.w1, x.b, 12);
  return c;
}

inline void or_into(Cell* ts, const Cell& other) {
  ts->w1 |= other.w1;
  ts->w2 |= other.w2;
  ts->w3 |= other.w3;
}

}  // namespace

bool has(const Cell& ts, uint32_t type) {
  if (type >= BITS) return false;
  // Ids at or past BITS are never members. For example, type 10 is found in byte 1 under mask
  // 0x20.
  return bytes_of(ts).b[type >> 3] & (0x80u >> (type & 7));
}

void set_bit(Cell* ts, uint32_t type) {
  // Ids out of range are dropped without error.
  if (type >= BITS) return;
  Bytes x = bytes_of(*ts);
  x.b[type >> 3] |= uint8_t(0x80u >> (type & 7));
  std::memcpy(&ts->w1, x.b, 12);
}

Cell make_default() {
  Bytes x;
  std::memset(x.b, 0xFF, sizeof x.b);
  // Every bit is set except the one for unset!, including bits of ids that are not registered.
  x.b[TYPE_UNSET >> 3] &= uint8_t(~(0x80u >> (TYPE_UNSET & 7)));
  return cell_of(x);
}

uint32_t count(const Cell& ts) {
  uint32_t n = 0;
  // Counts only registered ids, so complemented or default sets count just their known types.
  for (int32_t t = 1; t <= g_last_type_id; t++) n += has(ts, uint32_t(t));
  return n;
}

void add(Cell* ts, const Cell& value) {
  // A word is looked up first. A datatype adds its bit, a typeset is merged, and anything else
  // raises invalid-arg.
  Cell v = value.is(TYPE_WORD) ? word::get(value) : value;
  if (v.is(TYPE_DATATYPE)) set_bit(ts, v.w1);
  else if (v.is(TYPE_TYPESET)) or_into(ts, v);
  else fire(ErrId::INVALID_ARG, v);
}

namespace {

// The cells of a block from its index (clamped), read again for each entry.
template <typename F>
void each_entry(const Cell& block, F f) {
  NodeId n = block.node();
  if (!n) return;
  for (uint32_t i = uint32_t(block.index() < 0 ? 0 : block.index());; i++) {
    Buffer* b = node_buffer(n);
    // The end is the buffer's used bytes divided by the cell size, and it is checked before each
    // entry.
    if (i >= b->used() / sizeof(Cell)) break;
    f(b->cells()[i]);
  }
}

}  // namespace

Cell make_from(const Cell& spec) {
  // A typeset spec is returned unchanged. Anything other than a block is refused.
  if (spec.is(TYPE_TYPESET)) return spec;
  if (!spec.is(TYPE_BLOCK)) fire(ErrId::BAD_TO_ARG, datatype_cell(TYPE_TYPESET), spec);
  Cell ts = empty();
  each_entry(spec, [&](Cell entry) { add(&ts, entry); });
  return ts;
}

Cell from_spec(const Cell& spec) {
  Cell ts = empty();
  each_entry(spec, [&](Cell entry) {
    // Entries are resolved one word deep. An entry that resolves to another word adds the object!
    // bit, and a nested block is skipped.
    Cell v = entry.is(TYPE_WORD) ? word::get(entry) : entry;
    switch (v.type()) {
      case TYPE_DATATYPE: set_bit(&ts, v.w1); break;
      case TYPE_TYPESET: or_into(&ts, v); break;
      case TYPE_WORD: set_bit(&ts, TYPE_OBJECT); break;
      case TYPE_BLOCK: break;
      default: fire(ErrId::INVALID_TYPE_SPEC, entry);
    }
  });
  return ts;
}

Cell set_op(const Cell& a, const Cell& b, int op) {
  Cell other;
  // A datatype on the right is turned into a one-bit set. combine_bits then works on the three
  // words in turn.
  if (b.is(TYPE_TYPESET)) {
    other = b;
  } else if (b.is(TYPE_DATATYPE)) {
    other = empty();
    set_bit(&other, b.w1);
  } else {
    fire(ErrId::INVALID_ARG, b);
  }
  return from_words(combine_bits(op, a.w1, other.w1), combine_bits(op, a.w2, other.w2),
                    combine_bits(op, a.w3, other.w3));
}

// All bits are flipped, those past the registered types too.
Cell complement(const Cell& ts) { return from_words(~ts.w1, ~ts.w2, ~ts.w3); }

may_gc Cell to_block(const Cell& ts) {
  Cell set = ts;
  // The block is rooted because alloc_tail and word::load may collect garbage.
  RootedNode blk(alloc_cells(4));
  for (int32_t t = 1; t <= g_last_type_id; t++) {
    if (!has(set, uint32_t(t))) continue;
    Cell w = g_types[t].name_word;
    // A type whose name word is not a word gets one loaded from its name text.
    if (!w.is(TYPE_WORD)) w = word::load(g_types[t].name);
    *alloc_tail(blk) = w;
  }
  return series_cell(TYPE_BLOCK, blk);
}

}  // namespace vel::typeset

// --- actions --------------------------------------------------------------------------

namespace vel {
namespace {

Status typeset_make(Cell* base) {
  using enum act::make::Frame;
  base[RESULT] = typeset::make_from(base[SPEC]);
  return Status::OK;
}

Status typeset_and(Cell* base) {
  using enum act::and_t::Frame;
  base[RESULT] = typeset::set_op(base[VALUE1], base[VALUE2], MATH_AND);
  return Status::OK;
}
Status typeset_or(Cell* base) {
  using enum act::or_t::Frame;
  base[RESULT] = typeset::set_op(base[VALUE1], base[VALUE2], MATH_OR);
  return Status::OK;
}
Status typeset_xor(Cell* base) {
  using enum act::xor_t::Frame;
  base[RESULT] = typeset::set_op(base[VALUE1], base[VALUE2], MATH_XOR);
  return Status::OK;
}

Status typeset_complement(Cell* base) {
  using enum act::complement::Frame;
  base[RESULT] = typeset::complement(base[VALUE]);
  return Status::OK;
}

// find: the value is a datatype!; the refinements do not apply to
// typesets.
Status typeset_find(Cell* base) {
  using enum act::find::Frame;
  // The result is only whether that type's bit is set.
  if (!base[VALUE].is(TYPE_DATATYPE)) fire(ErrId::INVALID_ARG, base[VALUE]);
  base[RESULT] = logic_cell(typeset::has(base[SERIES], base[VALUE].w1));
  return Status::OK;
}

// Form and mold write the same: "make typeset! [integer! float!]"; /only
// leaves the wrapper out. Writing stops once the budget is used up.
may_gc int32_t typeset_mold(Cell value, NodeId out, uint32_t flags, const Cell*, int32_t part, int32_t) {
  RootedNode o(out);
  bool only = flags & MOLD_ONLY;
  if (!only) {
    append_latin1(o, "make typeset! [");
    part -= 15;
  }
  bool listed = false;
  for (int32_t t = 1; t <= g_last_type_id && part > 0; t++) {
    if (!typeset::has(value, uint32_t(t))) continue;
    // Each name costs itself and one space; the last space becomes "]".
    if (listed) append_char(o, ' ');
    const TypeEntry& e = g_types[t];
    // name_len + 1 characters of the name are appended, and each one is charged name_len + 2
    // characters of the budget.
    append_latin1(o, std::string_view(e.name, size_t(e.name_len) + 1));
    part -= e.name_len + 2;
    listed = true;
  }
  if (!only) {
    append_char(o, ']');
    // With no names listed, the "]" has no space to take its place, so it is charged on its own.
    if (!listed) part -= 1;
  }
  return part;
}

may_gc int32_t typeset_form(Cell value, NodeId out, const Cell* arg, int32_t part) {
  return typeset_mold(value, out, 0, arg, part, 0);
}

int32_t typeset_compare(const Cell* a, const Cell* b, int op) {
  if (!b->is(TYPE_TYPESET)) return CMP_INCOMPARABLE;
  switch (op) {
    case CMP_EQUAL:
    case CMP_NOT_EQUAL:
    case CMP_STRICT_EQUAL:
    case CMP_SAME:
    // Every equality kind compares all three words bit for bit.
    case CMP_FIND: return (a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3) ? 0 : 1;
    case CMP_SORT:
    case CMP_CASE_SORT: {
      // Sorting orders by member count, so different sets of the same size sort as equal.
      int64_t d = int64_t(typeset::count(*a)) - int64_t(typeset::count(*b));
      return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    default: return CMP_INCOMPARABLE;
  }
}

}  // namespace

namespace {

// VELBIN: compact, the bytes of the bit array up to its last nonzero one,
// after their count; fixed, the three words.
void typeset_write_record(velbin::Writer& w, const Cell& c) {
  // Compact records hold a length byte, then the bytes up to the last nonzero one. For example, a
  // set with bits only in its first byte writes a length of 1 and one byte.
  w.head(c);
  if (w.compact()) {
    const uint32_t words[3] = {c.w1, c.w2, c.w3};
    uint8_t bits[12];
    // Byte i is bits 8 * (i % 4) of word i / 4. The reader uses the same order to put the bytes
    // back.
    for (int i = 0; i < 12; i++) bits[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    int n = 12;
    while (n > 0 && bits[n - 1] == 0) n--;
    w.byte(uint8_t(n));
    w.bytes(bits, size_t(n));
  } else {
    w.word(c.w1);
    w.word(c.w2);
    w.word(c.w3);
  }
}

may_gc void typeset_read_record(velbin::Reader& r, NodeId into, const velbin::RecordHead& h) {
  Cell c = make_cell(TYPE_TYPESET);
  if (r.compact()) {
    size_t at = r.pos();
    uint8_t n = r.byte();
    // More than 12 bytes cannot fit three words and marks the record bad. The bytes not written
    // stay zero from make_cell.
    if (n > 12) r.bad(at);
    r.need(n);
    const uint8_t* bits = r.take(n);
    uint32_t* words[3] = {&c.w1, &c.w2, &c.w3};
    for (int i = 0; i < n; i++) *words[i / 4] |= uint32_t(bits[i]) << (8 * (i % 4));
  } else {
    c.w1 = r.word(), c.w2 = r.word(), c.w3 = r.word();
  }
  r.append(into, c, h.new_line);
}

}  // namespace

// to shares make's handler, so it also accepts a typeset or a block.
void register_type_TYPESET() {
  TypeBuilder(TYPE_TYPESET)
      .velbin(typeset_write_record, typeset_read_record)
      .action(ACT_MAKE, typeset_make)
      .action(ACT_TO, typeset_make)
      .form(typeset_form)
      .mold(typeset_mold)
      .compare(typeset_compare)
      .action(ACT_AND_T, typeset_and)
      .action(ACT_COMPLEMENT, typeset_complement)
      .action(ACT_OR_T, typeset_or)
      .action(ACT_XOR_T, typeset_xor)
      .action(ACT_FIND, typeset_find)
      .done();
}

}  // namespace vel
