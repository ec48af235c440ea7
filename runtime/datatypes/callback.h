// Vel code called back from C++, and the boundary nothing crosses.
//
// Inside a walk of its own (a sort calling its comparator, the lexer and
// parse calling their trace functions), runtime code calls Vel functions
// whose non-local exits (break, throw, return ...) must leave the walk:
// callback_exit throws such a status as a CallbackExit, which unwinds the
// walk's C++ frames to its entry, where callback_walk gives the status back
// to the evaluator. Vel errors travel on as VelError to their catcher.
//
// Where foreign code makes the call (a window, timer or hook procedure, a C
// library's callback, another thread), no C++ exception may cross back:
// callback_boundary runs the body and answers the callback's default result
// when anything escapes it. A Vel error, or a non-local exit that nothing
// caught, is printed as do-safe prints an error (its formed text, through
// print); any other C++ exception prints one line. A halt ends only the
// callback, as a low-level throw out of an event handler does.
#pragma once
#include <exception>
#include <new>

#include "eval.h"
#include "errors.h"
#include "fatal.h"
#include "status.h"

namespace vel {

struct CallbackExit {
  Status status;
};

// Leaves the running walk when a callback's status is not OK.
inline void callback_exit(Status s) {
  if (s != Status::OK) [[unlikely]]
    throw CallbackExit{s};
}

// Runs a walk that calls callbacks: a callback's non-local exit comes back
// as the walk's status.
template <typename F>
[[nodiscard]] Status callback_walk(F&& walk) {
  try {
    return walk();
  } catch (const CallbackExit& e) {
    return e.status;
  }
}

// Prints what escaped a callback at a foreign boundary. The error of a
// non-local exit is the evaluator's to make: report_callback_exit is
// declared in eval.h.
may_gc void report_callback_error(const VelError& e);
may_gc void report_error_value(const Cell& error);
void report_callback_exception(const char* what);

template <typename R, typename F>
R callback_boundary(R fallback, F&& body) noexcept {
  try {
    try {
      return body();
    } catch (const CallbackExit& e) {
      interp::report_callback_exit(e.status);
    } catch (const VelError& e) {
      report_callback_error(e);
    } catch (const LowLevelThrow&) {
    } catch (const std::bad_alloc&) {
      report_callback_exception("out of memory");
    } catch (const std::exception& e) {
      report_callback_exception(e.what());
    } catch (...) {
      report_callback_exception("unknown exception");
    }
  } catch (...) {
    // The report itself failed (no memory to form the error): the
    // callback still ends here.
  }
  return fallback;
}

}  // namespace vel
