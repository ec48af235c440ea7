// VELBIN records: the helpers several types' records share, and the
// records of types that have none of their own.
#include "datatypes/velbin_record.h"

#include "datatypes/context.h"
#include "roots.h"

namespace vel::velbin {

may_gc Cell Reader::record_aside() {
  size_t at = pos_;
  RootedNode tmp(alloc_cells(1));
  deeper(at);
  record(tmp);
  shallower();
  return node_buffer(tmp)->cells()[0];
}

void Reader::check_word_index(Cell* w, size_t at) {
  NodeId ctx = w->w1;
  int32_t i = int32_t(w->w3);
  if (i == -1) i = context::find_word(ctx, w->w2, true);
  if (i < 0 || uint32_t(i) >= context::word_count(ctx)) bad(at);
  w->w3 = uint32_t(i);
}

may_gc void Reader::read_context_words(NodeId ctx, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    size_t at = pos_;
    uint32_t sym = symbol();
    if (context::find_word(ctx, sym, true) >= 0) bad(at);  // a word listed twice
    (void)context::add_word(ctx, sym);
  }
}

may_gc void Reader::append_holder(NodeId into, const Cell* as_word, NodeId ctx, const Cell& holder,
                                  size_t index_at, bool nl) {
  if (!as_word) return append(into, holder, nl);
  Cell w = *as_word;
  w.w1 = ctx;
  check_word_index(&w, index_at);
  append(into, w, nl);
}

// A function's context keeps its values on the stack and carries none in
// the record; an object's context is any other kind, with its values on the
// heap.
Reader::ContextHead Reader::context_head(bool function) {
  ContextHead h{pos_, 0, 0, false, false};
  bool stack;
  if (compact_) {
    if (byte() != TYPE_CONTEXT) bad(h.at);
    uint8_t f = byte();
    h.kind = f & 3, stack = f & 4, h.self = f & 8, h.values = f & 16;
    if (f & (function ? 0xF0 : 0xE0)) bad(h.at + 1);
    h.n = varint();
  } else {
    skip_padding();
    h.at = pos_;
    uint32_t hh = word();
    h.kind = (hh >> 26) & 3, h.self = hh & (1u << 28), stack = hh & (1u << 29), h.values = hh & (1u << 30);
    if ((hh & 0xFF) != TYPE_CONTEXT || (function && h.values)) bad(h.at);
    h.n = word();
  }
  if (function ? h.kind != context::KIND_FUNCTION || !stack : h.kind > context::KIND_OBJECT || stack) bad(h.at);
  if (uint64_t(h.n) * (compact_ ? 1 : 4) > left()) bad(pos_);
  deeper(pos_);
  return h;
}

void write_bare(Writer& w, const Cell& c) { w.head(c); }

may_gc void read_bare(Reader& r, NodeId into, const RecordHead& h) { r.append(into, make_cell(h.type), h.new_line); }

void write_no_codec(Writer&, const Cell& c) { fire(ErrId::NO_CODEC, c); }

may_gc void read_no_codec(Reader&, NodeId, const RecordHead& h) { fire(ErrId::NO_CODEC, datatype_cell(h.type)); }

void write_no_record(Writer&, const Cell& c) { fire(ErrId::NOT_DONE, datatype_cell(c.type())); }

// symbol!, series! and logic! tags (compact) have no record.
may_gc void read_no_record(Reader& r, NodeId, const RecordHead& h) { r.bad(h.at); }

}  // namespace vel::velbin
