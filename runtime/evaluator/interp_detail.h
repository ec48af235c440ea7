// The walker's inner pieces, shared by its files (interpreter.cpp,
// path.cpp): a call with its arguments from the code. What the walker
// offers the layers above is in interpreter.h; what it shares with the
// compiled runner lies below both (apply.h, args_cache.h, word_slots.h).
#pragma once
#include <cstdint>

#include "cell.h"
#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/word.h"
#include "evaluator/apply.h"
#include "evaluator/args_cache.h"
#include "evaluator/arith.h"
#include "evaluator/code.h"
#include "evaluator/trace.h"
#include "evaluator/word_slots.h"
#include "natives_table.h"

namespace vel::interp::detail {

// Path refinements of a call: the path and the index of the first element
// after the one that named the callable.
struct PathRefs {
  const Cell* path;
  uint32_t first;
};
// A call with arguments from the code, and refinements from a path when
// refs is given.
may_gc Status eval_call_refs(const Cell& fn, const Cell& name, Code* code, bool push_mode, bool infix,
                             const PathRefs* refs);

}  // namespace vel::interp::detail
