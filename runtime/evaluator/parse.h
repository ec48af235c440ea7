// The parse dialect: matches a block-like or string series against a block
// of rules.
//
// Rules are matched by an explicit state machine over two stacks (blocks
// made by parser_init and rooted for the life of the process): the rule
// stack takes three cells per entered block or pending rule, and nesting
// past 10,000 cells raises script/parse-stack. The input and the rule
// blocks are held as node + index and re-read after anything that may run
// Vel code, since parens may change both. /trace calls a function at each
// step under <parse-callback>.
#pragma once

#include <cstdint>

#include "cell.h"
#include "memory.h"
#include "status.h"

namespace vel {

// parse: input rules /case /part length /trace callback
//        0     1     2     3     4      5      6
Status native_parse(Cell* base);


// split's work (library_bodies.cpp): the pieces of the text from its
// index, each up to where `to dlm` finds dlm (to the end where it finds
// none), appended to the block out, and size elements skipped after each,
// as the rule [any [copy piece [to dlm | to end] (append out piece) size
// skip]] cuts them. False, nothing done, where the rule stack lacks the
// room that rule's run would take.
may_gc bool split_pieces(const Cell& text, const Cell& dlm, int64_t size, const Cell& out);

// Makes the engine's two stacks (start-up).
void parser_init();

}  // namespace vel
