// Compiled forms of blocks.
//
// A block evaluated a second time gets a compiled form: its expressions
// parsed once into a tree of nodes, so that later evaluations skip the
// walker's reading and dispatching of every cell. The form lives outside
// the collector's pools; the block's buffer names it (Buffer::spare).
//
// The shape of an expression depends on the values of its words (how many
// arguments a function takes, whether a word is an operator). Each node
// checks at run time what it assumed, where the walker would look, and
// hands the rest of its expression to the walker when an assumption fails.
// Nodes know the block positions they span, so a parent that finds the
// position elsewhere than planned goes on with the walker from there.
//
// A form is used only while the block holds exactly the cells it was made
// from (compared on entry). A block changed in place while it runs takes
// the change at its next evaluation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "memory.h"
#include "status.h"

namespace vel {
struct Passes;
enum class PassEnd : uint8_t;
}

namespace vel::interp {

struct Form;

// The compiled form for evaluating the block from index head (its length
// len cells), or null when the walker must run it: the first evaluation
// of a block only marks it; the second compiles it.
may_gc Form* form_for(NodeId node, uint32_t head, uint32_t len);

// A block never evaluated or evaluated once (neither compiled nor worn)
// marked as seen twice, so that its next evaluation compiles it: a method's
// body called from a compiled block, which an object made from another
// holds a copy of, each copy called a few times only.
void form_soon(NodeId node);

// The block's form when it has one that holds for its cells now; never
// compiles.
Form* valid_form(const Cell& block);

// Evaluates a block through its form; as the walker's loop in eval_block,
// with result the block's cell on the stack, which takes the value.
may_gc Status run_form(Form& form, const Cell& block, Cell* result);

// A loop's body: as eval_block(block, true), with a pending Ctrl+C taken
// first; a body of one expression that its form runs without frames
// skips the rest of a block's run.
may_gc Status run_body_block(const Cell& block);

// A loop's passes through the program of the body's form, and the
// rest of a pass it left to the general way, as run_body_block would run
// it from there (see Passes in natives_control.h).
may_gc PassEnd run_passes(const Cell& block, Passes& p);
may_gc Status run_body_rest(const Cell& block, const Passes& p, bool chain = true);

// A block run for its effects alone, its value dropped (parse's actions),
// as eval_block(block, false) runs it: through its form's pass program, as
// the one pass of a loop that only counts, where the form holds no call of
// break or continue (those belong to the loop around the block). False,
// nothing run, where the general way must run it; else the run's status.
may_gc bool run_for_effects(const Cell& block, Status* status);

// reduce's run of the expressions of a block (evaluated from its index)
// from position from on, each value given to add (which may allocate) in
// turn: through the block's form, as eval_next(code, true) evaluates each.
// False, nothing run, where the block has no form (the walker's way);
// else the run's status in *status.
using ReduceAdd = void (*)(void* ctx, Cell& value);
may_gc bool reduce_block(const Cell& block, uint32_t from, ReduceAdd add, void* ctx, Status* status);

// A function! body through its compiled form where it has one, as a call
// from compiled code runs it (see run_function in compiled.cpp).
namespace detail {
may_gc Status run_function_body(const Cell& fn, Cell* base);
}

// The start's own code (the console up to the code it runs for the user)
// runs once a start:
// from here, blocks are walked without being marked or compiled until the
// code the start was given runs: the first block, once the start has
// loaded code (start_code_loads), that is neither the library's code nor
// the snapshot's; or until START_CODE_BLOCKS blocks have been walked.
// Nothing under VEL_COMPILE=eager or walker.
void start_code_begin();
constexpr uint32_t START_CODE_BLOCKS = 4096;
namespace detail {
extern bool g_start_code;
extern bool g_start_loaded;
}  // namespace detail
// Said by the loader (transcode): what the start runs next may be code it
// was given.
inline void start_code_loads() {
  if (detail::g_start_code) [[unlikely]]
    detail::g_start_loaded = true;
}

// Reads VEL_COMPILE (eager: compile blocks on their first evaluation).
// The collector holds the forms weakly (forms_mark, forms_sweep: eval.h).
void forms_init();

// How many compiled forms exist now.
size_t forms_live();

}  // namespace vel::interp
