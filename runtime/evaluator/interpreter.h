// The interpreter: evaluation of blocks, expressions, calls and paths.
// The code it reads is a Code cursor (code.h).
//
// Results: in push mode an expression leaves its value as a new cell on the
// argument stack; in plain mode it becomes the current frame's result cell
// (the stack is cut to that cell).
//
// The entry points that lower layers call (eval_block, call_with_frame,
// arguments_cache, the current code cell) are declared in eval.h.
#pragma once
#include <cstdint>

#include "cell.h"
#include "eval.h"
#include "evaluator/code.h"
#include "memory.h"
#include "status.h"

namespace vel::interp {

// Evaluates one expression at code.pos and moves code.pos past it.
may_gc Status eval_expression(Code& code, bool no_infix, bool push, bool passive = false);

// One expression inside a frame of its own named <body> (do/next, any,
// all, case, reduce).
may_gc Status eval_next(Code& code, bool push);

// Calls a function value with arguments taken from the code after it.
// name is the word (or path) naming the call, for frames and errors.
may_gc Status eval_call(const Cell& fn, const Cell& name, Code* code, bool push, bool infix = false);


// Path evaluation: path is a path!, get-path! or set-path! value. For a
// set-path the value to assign is the current frame's result cell.
may_gc Status eval_path(const Cell& path, Code* code, bool set, bool get, bool push, bool case_sensitive = false);

// The number of argument cells a callable takes in the full layout, and
// the position of a refinement's logic cell (-1 when it has none).
may_gc uint32_t frame_size(const Cell& fn);

}  // namespace vel::interp
