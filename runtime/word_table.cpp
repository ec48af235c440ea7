// Word tables: a context's words by symbol, and the symbol table by text.
#include <string>

#include "errors.h"
#include "hashtable.h"
#include "hashtable_internal.h"
#include "symbol_block.h"

namespace vel::symbol {
NodeId g_block = 0;
}  // namespace vel::symbol

namespace vel::hash_table {

using namespace detail;

namespace {

// The longest run of buckets a new word may probe in a table still hashed
// under the seed a start-up snapshot was written with. That seed is known
// from the executable, so words made to collide under it could make every
// look-up long; past this run the table is hashed again under this
// process's own seed, which no one outside knows, and the word goes in
// there. Short runs keep the snapshot's layout: a script's first new word
// does not rehash the library's thousands.
constexpr uint32_t CARRIED_RUN = 16;

// Whether the word a look-up under the carried seed did not find may go in
// where that look-up ended: a short run, and no growth due.
bool carried_room(NodeId t, const Probe& p) {
  const Header* h = header(t);
  return h->epoch != g_table_epoch && p.free != NO_BUCKET && p.run <= CARRIED_RUN && h->occupied < h->bound;
}

}  // namespace

may_gc int32_t find_or_add_word(NodeId t, uint32_t symbol, bool canonical, const Cell* add, int32_t* index_out) {
  if (!t || header(t)->kind != KIND_WORDS) fire(ErrId::INVALID_ARG);
  Cell word = add ? *add : Cell{};
  uint32_t csym = symbol::resolve(symbol);
  // Both matches (same canonical symbol, or this very symbol) imply the
  // stored hash of the canonical symbol.
  auto look = [&](uint32_t hv) {
    View v = view(t);
    const Cell* cells = cells_of(v.h->block);
    uint32_t ncells = cell_count(v.h->block);
    return probe(v, hv, [&, v](uint32_t b) {
      uint32_t k = v.key(b);
      if (k >= ncells) return false;
      uint32_t ws = cells[k].w2;
      return canonical ? symbol::resolve(ws) == csym : ws == symbol;
    });
  };
  if (uint32_t carried; header(t)->epoch != g_table_epoch && lookup_seed(t, &carried)) {
    // A word the table has is found as a snapshot brought it, and a new
    // one is added so too while its run of buckets stays short (see
    // carried_room); a long run rehashes the table under this process's
    // seed first.
    uint32_t hv = hash_int(csym, carried);
    Probe p = look(hv);
    if (p.found != NO_BUCKET) return int32_t(view(t).key(p.found));
    if (!add) return -1;
    if (carried_room(t, p)) {
      uint32_t index = cell_count(header(t)->block);
      word.w2 = symbol;
      word.w3 = index;
      append_cell(header(t)->block, word);
      occupy(view(t), p.free, index, hv);
      if (index_out) *index_out = int32_t(index);
      return -1;
    }
  }
  if (header(t)->epoch != g_table_epoch) refresh(t);
  if (add) grow_if_full(t);
  uint32_t hv = hash_int(csym);
  Probe p = look(hv);
  if (p.found != NO_BUCKET) return int32_t(view(t).key(p.found));
  uint32_t free_b = p.free;
  if (!add) return -1;
  if (free_b == NO_BUCKET) {
    resize(t, uint64_t(header(t)->buckets) * 2, true);
    return find_or_add_word(t, symbol, canonical, &word, index_out);
  }
  uint32_t index = cell_count(header(t)->block);
  word.w2 = symbol;
  word.w3 = index;
  append_cell(header(t)->block, word);
  occupy(view(t), free_b, index, hv);
  if (index_out) *index_out = int32_t(index);
  return -1;
}

may_gc InternResult intern_symbol(NodeId t, const uint8_t* text, uint32_t length, bool exact,
                                  MakeSymbolCell make_cell_fn, void* ctx) {
  if (!t || header(t)->kind != KIND_WORDS) fire(ErrId::INVALID_ARG);
  // One pass over the probe sequence; only buckets of the same hash (the
  // case variants and rare collisions) have their texts read. slot gets the
  // bucket where an insertion would go (first deleted, else the empty one
  // that ended the pass). Nothing allocates during the pass.
  uint32_t alias = NOT_INDEXED;
  // A new case variant's alias: the smallest index among its variants, which
  // is the canonical symbol (interned first). The first variant met in probe
  // order is not always it: resizes re-enter keys in bucket order.
  auto look = [&](uint32_t hv) {
    alias = NOT_INDEXED;
    View v = view(t);
    const Cell* cells = cells_of(v.h->block);
    uint32_t ncells = cell_count(v.h->block);
    return probe(v, hv, [&, v](uint32_t b) {
      uint32_t k = v.key(b);
      const uint8_t* other;
      uint32_t olen;
      if (k >= ncells || !symbol_cell_text(&cells[k], &other, &olen)) return false;
      if (symbol_texts_equal(other, olen, text, length, !exact)) return true;
      if (exact && k < alias && symbol_texts_equal(other, olen, text, length, true)) alias = k;
      return false;
    });
  };
  uint32_t hv = 0;
  Probe p;
  if (uint32_t carried; header(t)->epoch != g_table_epoch && lookup_seed(t, &carried)) {
    // A symbol the table has is found as a snapshot brought it, and a new
    // one is added so too while its run of buckets stays short.
    hv = hash_symbol_text(text, length, carried);
    p = look(hv);
    if (p.found != NO_BUCKET) return {view(t).key(p.found), false};
  }
  if (!carried_room(t, p)) {
    if (header(t)->epoch != g_table_epoch) refresh(t);
    grow_if_full(t);
    hv = hash_symbol_text(text, length);
    p = look(hv);
    if (p.found != NO_BUCKET) return {view(t).key(p.found), false};
  }
  uint32_t slot = p.free;
  if (slot == NO_BUCKET) {
    resize(t, uint64_t(header(t)->buckets) * 2, true);
    return intern_symbol(t, text, length, exact, make_cell_fn, ctx);
  }
  // The text may sit in a buffer that making the symbol moves.
  std::string copy(reinterpret_cast<const char*>(text), length);
  Cell sym = make_cell_fn(ctx, reinterpret_cast<const uint8_t*>(copy.data()), length,
                          alias == NOT_INDEXED ? -1 : int32_t(alias));
  uint32_t index = append_cell(header(t)->block, sym);
  occupy(view(t), slot, index, hv);
  return {index, true};
}

}  // namespace vel::hash_table
