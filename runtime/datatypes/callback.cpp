/*
 * Reports what escapes a callback at a foreign boundary. A Vel error value is formed to text and
 * sent through print's hooks; a VelError without one first gets an error built from its id and
 * arguments. Any other exception prints one prefixed line.
 */
#include "datatypes/callback.h"

#include <string>

#include "datatypes/error.h"
#include "datatypes/string.h"
#include "output.h"
#include "roots.h"

namespace vel {

// Through print's hooks, as do-safe prints: the GUI console shows it too.
may_gc void report_error_value(const Cell& error) {
  RootedCell err(error);
  error::drop_stack(*err);
  RootedCell text(string::load(error::report(*err)));
  dyn_print_call_value_hooks(text.get(), true);
}

may_gc void report_callback_error(const VelError& e) {
  if (!e.error.is(TYPE_NONE)) {
    report_error_value(e.error);
    return;
  }
  // The arguments are copied into a local array and rooted, so they stay reachable while
  // error::create may collect.
  Cell args[3] = {e.args[0], e.args[1], e.args[2]};
  RootedCells keep(args, 3);
  report_error_value(error::create(e.id, e.nargs, args));
}

void report_callback_exception(const char* what) {
  std::string line = std::string("*** Internal Error: a callback failed: ") + what + "\n";
  print_utf8(line.data(), line.size());
}

}  // namespace vel
