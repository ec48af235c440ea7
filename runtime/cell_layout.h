// How each datatype's cell uses its three data words, for the code that
// walks values without knowing the types one by one: which words the
// collector visits (node handles, hash tables, external records) and how a
// value hashes. Both are columns of the type list (typelist.h), so a new
// datatype states them in its row.
#pragma once
#include <array>
#include <cstdint>

#include "cell.h"

namespace vel {

// What the collector visits in a cell's data words.
enum CellWalk : uint8_t {
  WALK_NONE,
  WALK_W1,              // a node in w1 (the words' context)
  WALK_W2,              // a node in w2 (a series' buffer)
  WALK_W2_W3,           // nodes in w2 and w3
  WALK_W1_W3,           // nodes in w1 and w3
  WALK_W1_W2_W3,        // nodes in all three
  WALK_W2_TABLE_W3,     // a node in w2 and a hash table in w3
  WALK_W2_EXTERNAL_W3,  // a node in w2 and an external record in w3 (-1 for none)
  WALK_CONTEXT,         // a hash table in w1; a node in w2 unless the values live on the stack
  WALK_OP,              // nodes in w2 and w3, and in w1 when the op wraps a function! or routine!
  WALK_W2_FLAGGED,      // a node in w2 while header bit 12 says it holds one
  WALK_EXTERNAL_W3_FLAGGED,  // an external record in w3 while header bit 12 says it holds one
};

// How a value hashes (hash_value.cpp): a method, and HM_BY_ADDRESS for the
// values whose hash follows the node they refer to, which a compaction moves.
enum HashMethod : uint8_t {
  HM_ZERO,
  HM_UNSET,
  HM_NONE,
  HM_W1,
  HM_W2,
  HM_W3,
  HM_BYTES_W12,
  HM_BYTES_W23,
  HM_BYTES_W123,
  HM_FLOAT,
  HM_POINT2D,
  HM_POINT3D,
  HM_STRING,
  HM_SYMBOL,
  HM_WORD,
  HM_TUPLE,
  HM_BINARY,
  HM_MONEY,
  HM_BY_ADDRESS = 0x80,
};
constexpr uint8_t HM_METHOD_MASK = 0x7F;

// The two columns by type id; ids past the list (pseudo types, bad bytes)
// walk nothing and hash to 0.
enum class LayoutColumn { WALK, HASH };
template <LayoutColumn C>
constexpr std::array<uint8_t, 256> layout_column() {
  std::array<uint8_t, 256> a{};
#define VEL_X(id, cname, name, parent, families, walk, hash) a[id] = C == LayoutColumn::WALK ? uint8_t(walk) : uint8_t(hash);
  VEL_DATATYPES(VEL_X)
#undef VEL_X
  return a;
}
inline constexpr std::array<uint8_t, 256> kCellWalk = layout_column<LayoutColumn::WALK>();
inline constexpr std::array<uint8_t, 256> kTypeHash = layout_column<LayoutColumn::HASH>();

}  // namespace vel
