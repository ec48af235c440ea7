// Argument caches: what a call reads of a callable's spec, built from the
// spec once, and the checks and errors of a call's arguments against it.
// The walker, the compiled runner and the calls below them (apply.h) read
// them; they call nothing of the evaluator.
#pragma once
#include <cstdint>

#include "cell.h"
#include "memory.h"
#include "status.h"

namespace vel::interp {

// The number of argument cells a callable takes in the full layout, and
// the position of a refinement's logic cell (-1 when it has none).
may_gc uint32_t frame_size(const Cell& fn);

namespace detail {

// The call shape kept in the argument cache cell's spare word: calls whose
// leading entries are plain arguments skip the general argument loop.
constexpr uint32_t SHAPE_SIMPLE = 1u << 31;
constexpr uint32_t SHAPE_REFINEMENTS = 1u << 30;
inline uint32_t shape_arity(uint32_t shape) { return shape & 0xFF; }
inline uint32_t shape_locals(uint32_t shape) { return (shape >> 8) & 0x7FFF; }

// The argument cache of a callable, built on first use; its w3 is the
// call shape.
Cell args_cache(const Cell& fn);
// The error argument naming a call, and the word of argument entry i.
Cell call_name(const Cell& name);
Cell arg_word(const Cell& fn, uint32_t entry);
// The k-th argument word of a callable's spec, as a word! (for errors).
Cell spec_arg_word(const Cell& fn, uint32_t k);
// script/expect-arg for argument entry i refusing value, as a status.
[[nodiscard]] Status expect_arg(const Cell& fn, const Cell& name, const Cell& value, uint32_t entry);
// The cache entry of the refinement with the symbol (its frame cell
// through slot), or -1.
int32_t find_refinement(NodeId cache, uint32_t symbol, int32_t* slot);
// false for every refinement after the leading arguments, none for theirs.
void push_unused_refinements(NodeId cache, uint32_t from);

}  // namespace detail

}  // namespace vel::interp
