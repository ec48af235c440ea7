// The walker: evaluation of blocks, expressions, calls and paths, cell by
// cell. This is its one face: the entries above (entry.cpp), the compiled
// runner, which hands it what its forms cannot take, and the natives call
// only these. The code it reads is a Code cursor (code.h); what it shares
// with the runner (calls and operators in place, argument caches, word
// slots) lies below both, in apply.h, args_cache.h and word_slots.h.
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

// The walker's run of a block's expressions from head to len (head < len),
// with result the block's cell on the stack, which takes the value: the
// rest of a block whose form declined.
may_gc Status walk_block(const Cell& block, Cell* result, uint32_t head, uint32_t len);
// One expression from the cell c at code.pos (not at the end), its value
// pushed: a term whose node declined.
may_gc Status eval_push_at(Code& code, const Cell* c, bool no_infix, bool passive);
// Operators after a value at `left`: no precedence, left to right.
may_gc Status eval_infix(Code& code, Cell* left);

}  // namespace vel::interp
