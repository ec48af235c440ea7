// The evaluator's entries (entry.cpp): its start-up. eval_block and
// call_with_frame, which the layers below call, are declared in eval.h;
// eval_function_body, which the calls below the walker and the runner
// make (call_body), in apply.h.
#pragma once

namespace vel::interp {

// The current code root, the tracer and the compiled forms' settings.
void interpreter_init();

}  // namespace vel::interp
