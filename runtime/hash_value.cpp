// Value hashing: MurmurHash3 over each type's identity, one method per
// type id, and the default hooks that compare keys and prepare them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "byteorder.h"
#include "casefold.h"
#include "cell_layout.h"
#include "families.h"
#include "hashtable.h"
#include "hashtable_internal.h"
#include "money_cell.h"
#include "platform/random.h"
#include "symbol_block.h"

namespace vel::hash_table {

using namespace detail;

namespace {

uint32_t g_seed = 0;
// The seed a snapshot's tables were hashed under, and the epoch they carry
// (reseed(carried)); the epoch is none before.
uint32_t g_carried_seed = 0;
uint32_t g_carried_epoch = UINT32_MAX;

// ---------------------------------------------------------------------------
// MurmurHash3 pieces

constexpr uint32_t MUR_C1 = 0xCC9E2D51u;
constexpr uint32_t MUR_C2 = 0x1B873593u;

inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t mur_key(uint32_t k) {
  k *= MUR_C1;
  k = rotl32(k, 15);
  return k * MUR_C2;
}

inline uint32_t mur_block(uint32_t h, uint32_t k) {
  h ^= mur_key(k);
  h = rotl32(h, 13);
  return h * 5 + 0xE6546B64u;
}

inline uint8_t ascii_lower(uint8_t b) { return uint8_t(b - 'A') < 26u ? uint8_t(b | 0x20) : b; }

// fold_lower of every code point below 0x100, read instead of computed: a
// Latin-1 string (most keys) folds by one load per character, and a wider
// one falls to the general folding only past U+00FF.
const std::array<uint32_t, 256> kFold8 = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t c = 0; c < 256; c++) t[c] = fold_lower(c);
  return t;
}();

inline uint32_t fold_key(uint32_t cp) { return cp < 256 ? kFold8[cp] : fold_lower_slow(cp); }

// The bytes of a series value from its index to the tail, in elements of the
// buffer's unit. A node of 0 or an index past the tail gives no elements.
struct Elems {
  const uint8_t* p;
  uint32_t unit;
  uint32_t count;
};

[[gnu::always_inline]] inline Elems series_elems(const Cell& c) {
  if (!c.node()) return {nullptr, 1, 0};
  Buffer* b = node_buffer(c.node());
  uint32_t unit = b->unit();
  if (unit != 1 && unit != 2 && unit != 4) return {nullptr, 1, 0};
  uint32_t len = b->length();
  int32_t idx = c.index() < 0 ? 0 : c.index();
  if (uint32_t(idx) >= len) return {nullptr, unit, 0};
  uint32_t count = len - uint32_t(idx);
  if (c.type() == TYPE_PREFIX_KEY && c.i3() >= 0) count = std::min(count, uint32_t(c.i3()));
  return {b->head_ptr() + size_t(idx) * unit, unit, count};
}

inline uint32_t elem_at(const Elems& e, uint32_t i) {
  const uint8_t* p = e.p + size_t(i) * e.unit;
  switch (e.unit) {
    case 1: return *p;
    case 2: return load_le16(p);
    default: return load_le32(p);
  }
}

constexpr bool is_stringish(uint8_t t) { return is_any_string(t) || t == TYPE_PREFIX_KEY; }

// -0.0 and 0.0 are equal, so they must hash alike.
inline uint64_t float_bits(const Cell& c) {
  double d = c.f64();
  if (d == 0.0) d = 0.0;
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

inline uint32_t float32_word(uint32_t w) { return (w & 0x7FFFFFFFu) == 0 ? 0u : w; }

// ---------------------------------------------------------------------------
// The value hash: one method per type id, from the type list's rows
// (cell_layout.h). The prefix key of look-ups hashes as the strings it
// stands for.

constexpr std::array<uint8_t, 256> kHashMethod = [] {
  std::array<uint8_t, 256> m{};
  for (int t = 0; t < 256; t++) m[t] = kTypeHash[t] & HM_METHOD_MASK;
  m[TYPE_PREFIX_KEY] = HM_STRING;
  return m;
}();

inline uint32_t hash_words(const uint32_t* w, size_t n) {
  uint8_t bytes[12];
  for (size_t i = 0; i < n; i++) {
    bytes[i * 4] = uint8_t(w[i]);
    bytes[i * 4 + 1] = uint8_t(w[i] >> 8);
    bytes[i * 4 + 2] = uint8_t(w[i] >> 16);
    bytes[i * 4 + 3] = uint8_t(w[i] >> 24);
  }
  return hash_bytes(bytes, n * 4);
}

// ---------------------------------------------------------------------------
// Default hooks

}  // namespace

bool symbol_cell_text(const Cell* sym, const uint8_t** text, uint32_t* length) {
  NodeId n = sym->w3;
  if (!n) return false;
  Buffer* b = node_buffer(n);
  *text = b->head_ptr();
  *length = b->used();
  return true;
}

namespace detail {

bool symbol_texts_equal(const uint8_t* a, uint32_t la, const uint8_t* b, uint32_t lb, bool fold) {
  if (la != lb) return false;
  if (!fold) return std::memcmp(a, b, la) == 0;
  for (uint32_t i = 0; i < la; i++)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace detail

namespace {

// Folded equality of n elements of one width, the narrow ones by table.
template <uint32_t Unit>
bool fold_equal_same(const uint8_t* p, const uint8_t* q, uint32_t n) {
  for (uint32_t i = 0; i < n; i++, p += Unit, q += Unit) {
    uint32_t a = Unit == 1 ? *p : Unit == 2 ? load_le16(p) : load_le32(p);
    uint32_t b = Unit == 1 ? *q : Unit == 2 ? load_le16(q) : load_le32(q);
    if (a != b && (Unit == 1 ? kFold8[a] != kFold8[b] : fold_key(a) != fold_key(b))) return false;
  }
  return true;
}

int compare_strings(const Cell& a, const Cell& b, bool fold) {
  Elems x = series_elems(a), y = series_elems(b);
  if (x.count != y.count) return 1;
  // Keys found again are mostly the same text in the same width: equal
  // bytes are equal texts, folded or not. Short ones (map keys, words
  // mostly) by two overlapping loads, without a call.
  if (x.unit == y.unit) {
    size_t n = size_t(x.count) * x.unit;
    if (n >= 4 && n <= 8) {
      if (load_le32(x.p) == load_le32(y.p) && load_le32(x.p + n - 4) == load_le32(y.p + n - 4)) return 0;
    } else if (n < 4) {
      bool same = true;
      for (size_t i = 0; i < n; i++) same &= x.p[i] == y.p[i];
      if (same) return 0;
    } else if (std::memcmp(x.p, y.p, n) == 0) {
      return 0;
    }
    if (!fold) return 1;
    switch (x.unit) {
      case 1: return fold_equal_same<1>(x.p, y.p, x.count) ? 0 : 1;
      case 2: return fold_equal_same<2>(x.p, y.p, x.count) ? 0 : 1;
      default: return fold_equal_same<4>(x.p, y.p, x.count) ? 0 : 1;
    }
  }
  for (uint32_t i = 0; i < x.count; i++) {
    uint32_t p = elem_at(x, i), q = elem_at(y, i);
    if (p != q && (!fold || fold_key(p) != fold_key(q))) return 1;
  }
  return 0;
}

int compare_bytes(const Cell& a, const Cell& b) {
  Elems x = series_elems(a), y = series_elems(b);
  if (x.count * x.unit != y.count * y.unit) return 1;
  return x.count && std::memcmp(x.p, y.p, size_t(x.count) * x.unit) != 0 ? 1 : 0;
}

inline bool same_f32(uint32_t a, uint32_t b) {
  float x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

}  // namespace

int key_compare(const Cell* a, const Cell* b, int op) {
  uint8_t ta = a->type(), tb = b->type();
  bool fold = op != CMP_STRICT_EQUAL && op != CMP_CASE_SORT;
  if (is_stringish(ta) && is_stringish(tb)) {
    if (op == CMP_SAME) return a->w1 == b->w1 && a->w2 == b->w2 ? 0 : 1;
    return compare_strings(*a, *b, fold);
  }
  if (ta != tb) return -2;
  switch (ta) {
    case TYPE_INTEGER:
    case TYPE_CHAR: return a->w2 == b->w2 ? 0 : 1;
    case TYPE_LOGIC: return a->w1 == b->w1 ? 0 : 1;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
    case TYPE_TIME: return a->f64() == b->f64() ? 0 : 1;
    case TYPE_POINT2D: return same_f32(a->w1, b->w1) && same_f32(a->w2, b->w2) ? 0 : 1;
    case TYPE_POINT3D:
      return same_f32(a->w1, b->w1) && same_f32(a->w2, b->w2) && same_f32(a->w3, b->w3) ? 0 : 1;
    case TYPE_BINARY:
      if (op == CMP_SAME) return a->w1 == b->w1 && a->w2 == b->w2 ? 0 : 1;
      return compare_bytes(*a, *b);
    case TYPE_SYMBOL: {
      const uint8_t *x, *y;
      uint32_t lx, ly;
      if (!symbol_cell_text(a, &x, &lx) || !symbol_cell_text(b, &y, &ly)) return a->w3 == b->w3 ? 0 : 1;
      return symbol_texts_equal(x, lx, y, ly, fold) ? 0 : 1;
    }
    default: break;
  }
  if (is_all_word(ta)) {
    if (op == CMP_SAME) return a->w1 == b->w1 && a->w2 == b->w2 ? 0 : 1;
    if (!fold) return a->w2 == b->w2 ? 0 : 1;
    return symbol::resolve(a->w2) == symbol::resolve(b->w2) ? 0 : 1;
  }
  // Everything else by its bits; the new-line marker is layout, not value.
  return ((a->header ^ b->header) & ~CELL_NEW_LINE) == 0 && a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3
             ? 0
             : 1;
}

// ---------------------------------------------------------------------------
// Hashing

uint32_t murmur3(const void* data, size_t len, uint32_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t h = seed;
  size_t blocks = len / 4;
  for (size_t i = 0; i < blocks; i++) h = mur_block(h, load_le32(p + i * 4));
  const uint8_t* tail = p + blocks * 4;
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= mur_key(k);
      break;
    default: break;
  }
  h ^= uint32_t(len);
  return fmix32(h);
}

uint32_t seed() { return g_seed; }
void set_seed(uint32_t s) { g_seed = s; }

bool init_seed() {
  uint32_t s = 0;
  if (platform::secure_random(&s, sizeof s)) {
    g_seed = s;
    return true;
  }
  auto ticks = uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  auto where = uint64_t(reinterpret_cast<uintptr_t>(&s));
  g_seed = fmix32(uint32_t(ticks) ^ fmix32(uint32_t(ticks >> 32) ^ fmix32(uint32_t(where) ^ uint32_t(where >> 32))));
  return false;
}

bool reseed() {
  g_carried_epoch = UINT32_MAX;
  g_table_epoch++;
  return init_seed();
}

bool reseed(uint32_t carried) {
  bool ok = reseed();
  g_carried_seed = carried;
  g_carried_epoch = g_table_epoch - 1;
  return ok;
}

bool lookup_seed(NodeId table, uint32_t* out) {
  uint32_t epoch = header(table)->epoch;
  if (epoch == g_table_epoch) *out = g_seed;
  else if (epoch == g_carried_epoch && header(table)->kind == KIND_WORDS) *out = g_carried_seed;
  else return false;
  return true;
}

uint32_t hash_symbol_text(const uint8_t* text, size_t len) { return hash_symbol_text(text, len, g_seed); }

uint32_t hash_symbol_text(const uint8_t* text, size_t len, uint32_t with_seed) {
  uint32_t h = with_seed;
  size_t blocks = len / 4;
  for (size_t i = 0; i < blocks; i++) {
    const uint8_t* q = text + i * 4;
    uint8_t b[4] = {ascii_lower(q[0]), ascii_lower(q[1]), ascii_lower(q[2]), ascii_lower(q[3])};
    h = mur_block(h, load_le32(b));
  }
  const uint8_t* tail = text + blocks * 4;
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= uint32_t(ascii_lower(tail[2])) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(ascii_lower(tail[1])) << 8; [[fallthrough]];
    case 1:
      k ^= ascii_lower(tail[0]);
      h ^= mur_key(k);
      break;
    default: break;
  }
  h ^= uint32_t(len);
  return fmix32(h);
}

namespace {

// One loop per element width and folding, so that neither is decided again
// for every character.
template <uint32_t Unit, bool Fold>
uint32_t hash_elems(const Elems& e, uint32_t h) {
  const uint8_t* p = e.p;
  for (uint32_t i = 0; i < e.count; i++, p += Unit) {
    uint32_t cp = Unit == 1 ? *p : Unit == 2 ? load_le16(p) : load_le32(p);
    if (Fold) cp = Unit == 1 ? kFold8[cp] : fold_key(cp);
    h = mur_block(h, cp);
  }
  return h;
}

}  // namespace

// The hash of a text's elements, folded or not.
inline uint32_t hash_text(const Elems& e, bool case_sensitive) {
  uint32_t h = g_seed;
  switch (e.unit) {
    case 1: h = case_sensitive ? hash_elems<1, false>(e, h) : hash_elems<1, true>(e, h); break;
    case 2: h = case_sensitive ? hash_elems<2, false>(e, h) : hash_elems<2, true>(e, h); break;
    default: h = case_sensitive ? hash_elems<4, false>(e, h) : hash_elems<4, true>(e, h); break;
  }
  h ^= e.count * 4u;  // the length in bytes of the 32-bit blocks fed
  return fmix32(h);
}

uint32_t hash_string(const Cell& s, bool case_sensitive) { return hash_text(series_elems(s), case_sensitive); }

namespace {

// Whether two texts of one width are the same bytes; most keys are a few
// bytes, compared by two overlapping loads without a call.
inline bool same_bytes(const uint8_t* p, const uint8_t* q, size_t n) {
  if (n >= 4 && n <= 8) return load_le32(p) == load_le32(q) && load_le32(p + n - 4) == load_le32(q + n - 4);
  if (n < 4) {
    bool same = true;
    for (size_t i = 0; i < n; i++) same &= p[i] == q[i];
    return same;
  }
  return std::memcmp(p, q, n) == 0;
}

// The string types a key pack names, each by a code of five bits (0: not
// packed).
constexpr std::array<uint8_t, 256> kPackCode = [] {
  std::array<uint8_t, 256> c{};
  uint8_t next = 1;
  for (int t = 0; t < 256 && next < 32; t++)
    if (is_any_string(uint32_t(t)) && kHashMethod[t] == HM_STRING) c[t] = next++;
  return c;
}();

// The pack of a string key's elements: its type's code and its length in
// the low byte, then its code points case-folded, one byte each. 0 when
// the text is longer than seven or a folded code point is above U+00FF.
// Two packs that are not 0 are equal exactly when their keys are of one
// type and equal ignoring case.
template <uint32_t Unit>
inline uint64_t pack_elems(const Elems& e, uint8_t code) {
  uint64_t pack = uint64_t(code) << 3 | e.count;
  const uint8_t* p = e.p;
  for (uint32_t i = 0; i < e.count; i++, p += Unit) {
    uint32_t cp = Unit == 1 ? *p : Unit == 2 ? load_le16(p) : load_le32(p);
    uint32_t f = Unit == 1 ? kFold8[cp] : fold_key(cp);
    if (f > 0xFF) return 0;
    pack |= uint64_t(f) << (8 * (i + 1));
  }
  return pack;
}

inline uint64_t pack_text(const Elems& e, uint8_t code) {
  if (!code || e.count > 7) return 0;
  switch (e.unit) {
    case 1: return pack_elems<1>(e, code);
    case 2: return pack_elems<2>(e, code);
    default: return pack_elems<4>(e, code);
  }
}

}  // namespace

// hash_text (folded) and pack_text of a text of one byte a character in
// one walk of its bytes, each folded once.
inline uint32_t hash_pack_bytes(const Elems& e, uint8_t code, uint64_t* pack) {
  uint32_t h = g_seed;
  uint64_t pk = uint64_t(code) << 3 | e.count;
  uint32_t any = 0;  // every folded code point of the first seven, or'ed
  uint32_t first = std::min<uint32_t>(e.count, 7), i = 0;
  for (; i < first; i++) {
    uint32_t f = kFold8[e.p[i]];
    h = mur_block(h, f);
    any |= f;
    pk |= uint64_t(f) << (8 * (i + 1));
  }
  for (; i < e.count; i++) h = mur_block(h, kFold8[e.p[i]]);
  *pack = code && e.count <= 7 && any <= 0xFF ? pk : 0;
  h ^= e.count * 4u;
  return fmix32(h);
}

uint64_t detail::key_pack(const Cell& key) {
  uint8_t code = kPackCode[key.type()];
  return code ? pack_text(series_elems(key), code) : 0;
}

int32_t get_fresh_map(NodeId t, const Cell& key, int op, MapSpot* spot) {
  View v = view(t);
  NodeId block = v.h->block;
  const Cell* cells = cells_of(block);
  uint32_t n = cell_count(block);
  uint8_t kt = key.type();
  uint32_t h;
  uint64_t key_pk = 0;
  Probe p;
  if (!is_any_string(kt) || kHashMethod[kt] != HM_STRING) {
    h = hash_value(key);
    p = probe(v, h, [&](uint32_t b) {
      uint32_t kw = v.key(b);
      return kw < n && key_matches(KIND_MAP, cells[kw], key, op);
    });
  } else {
    // A string key: its elements found once for the hash and every compare.
    // A stored key of its type, width and bytes is equal under every op but
    // sameness; anything else is decided by the general compare.
    Elems e = series_elems(key);
    if (e.unit == 1) {
      h = hash_pack_bytes(e, kPackCode[kt], &key_pk);
    } else {
      h = hash_text(e, false);
      key_pk = pack_text(e, kPackCode[kt]);
    }
    size_t bytes = size_t(e.count) * e.unit;
    // Under equality with or without case, a bucket's pack decides: another
    // pack is another key, the same one is the key (with case, a key equal
    // but for case still needs its text read).
    uint64_t pack = op == CMP_EQUAL || op == CMP_STRICT_EQUAL ? key_pk : 0;
    p = probe(v, h, [&](uint32_t b) {
      uint32_t kw = v.key(b);
      if (kw >= n) return false;
      // The caller reads the value next: its miss overlaps the pack's.
      __builtin_prefetch(&cells[kw + 1]);
      if (uint64_t stored = v.pack_of(kw); pack && stored) {
        if (stored != pack) return false;
        if (op == CMP_EQUAL) return true;
      }
      const Cell& s = cells[kw];
      if (s.type() != kt) return false;
      Elems se = series_elems(s);
      if (se.count != e.count) return false;
      if (op != CMP_SAME && se.unit == e.unit && same_bytes(se.p, e.p, bytes)) return true;
      return key_compare(&s, &key, op) == 0;
    });
  }
  if (p.found != NO_BUCKET) return int32_t(v.key(p.found));
  if (spot) *spot = {h, p.free, v.h->buckets, key_pk};
  return -1;
}

bool hashes_by_address(uint8_t type) { return kTypeHash[type] & HM_BY_ADDRESS; }

uint32_t hash_value(const Cell& v, bool case_sensitive) {
  switch (HashMethod(kHashMethod[v.type()])) {
    case HM_ZERO: return 0;
    case HM_UNSET: return uint32_t(-2);
    case HM_NONE: return uint32_t(-1);
    case HM_W1: return hash_int(v.w1);
    case HM_W2: return hash_int(v.w2);
    case HM_W3: return hash_int(v.w3);
    case HM_BYTES_W12: return hash_words(&v.w1, 2);
    case HM_BYTES_W23: return hash_words(&v.w2, 2);
    case HM_BYTES_W123: return hash_words(&v.w1, 3);
    case HM_FLOAT: {
      uint64_t u = float_bits(v);
      uint32_t w[2] = {uint32_t(u), uint32_t(u >> 32)};
      return hash_words(w, 2);
    }
    case HM_POINT2D: {
      uint32_t w[2] = {float32_word(v.w1), float32_word(v.w2)};
      return hash_words(w, 2);
    }
    case HM_POINT3D: {
      uint32_t w[3] = {float32_word(v.w1), float32_word(v.w2), float32_word(v.w3)};
      return hash_words(w, 3);
    }
    case HM_STRING: return hash_string(v, case_sensitive);
    case HM_SYMBOL: {
      const uint8_t* text;
      uint32_t len;
      if (!symbol_cell_text(&v, &text, &len)) return 0;
      return hash_symbol_text(text, len);
    }
    case HM_WORD: return hash_int(symbol::resolve(v.w2));
    case HM_TUPLE: {
      // The byte count sits in header bits 19-22; a tuple holds at most 12.
      uint32_t n = std::min<uint32_t>((v.header >> 19) & 0xF, 12);
      uint8_t bytes[12];
      std::memcpy(bytes, &v.w1, 12);
      return hash_bytes(bytes, n);
    }
    case HM_BINARY: {
      Elems e = series_elems(v);
      return hash_bytes(e.p, size_t(e.count) * e.unit);
    }
    case HM_MONEY: {
      Cell c = v;
      money::canonical(&c);
      c.header &= ~CELL_NEW_LINE;
      return hash_bytes(&c, sizeof c);
    }
    case HM_BY_ADDRESS: break;  // a flag beside a method, never one itself
  }
  return 0;
}

}  // namespace vel::hash_table
