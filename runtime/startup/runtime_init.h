// Runtime initialisation: every module's init, in one fixed order.
//
// The order matters: each module may use those before it, and a module's
// init checks its prerequisites with require_init(). Modules not built yet
// have no entry function and are skipped, keeping their place in the order.
//
// The last steps, from "global context" on, make the heap's words: the
// symbols, the global context and what names things with them. A start
// from the snapshot, which brings all of that, runs only the steps before
// (runtime_init_base, which registers the later steps' roots) and the
// later ones only when the snapshot is not taken.
#pragma once
#include <string>
#include <vector>

namespace vel {

// Step, name. Listed in the order they run.
#define VEL_INIT_STEPS(X)                                    \
  X(HOOKS, "output hooks")                                   \
  X(PLATFORM, "platform")                                    \
  X(RANDOM, "random generator")                              \
  X(MEMORY, "memory manager")                                \
  X(EXTERNALS, "external resources")                         \
  X(TYPE_TABLES, "type tables")                              \
  X(DATATYPES, "datatypes")                                  \
  X(IMAGING, "imaging")                                      \
  X(ACTIONS, "actions")                                      \
  X(POOLS, "first pools")                                    \
  X(ROOT_BLOCK, "root block and stacks")                     \
  X(CASE_FOLDING, "case folding")                            \
  X(NATIVES, "natives")                                      \
  X(PARSE, "parse")                                          \
  X(OWNERSHIP, "ownership")                                  \
  X(CRYPTO, "checksum methods")                              \
  X(COMPRESSION, "compression methods")                      \
  X(PROCESS_BUFFER, "process output buffer")                 \
  X(STACKS, "stacks")                                        \
  X(LEXER, "lexer")                                          \
  X(BOOT_DATA, "boot data")                                  \
  X(INTERPRETER_ROOTS, "interpreter roots")                  \
  X(VALUE_POOL, "value pool")                                \
  X(COLLECTOR, "collector")                                  \
  X(GLOBAL_CONTEXT, "global context")                        \
  X(SYMBOL_TABLE, "symbol hash table")                       \
  X(TYPE_WORDS, "datatype words")                            \
  X(RUNTIME_WORDS, "runtime words")                          \
  X(ERROR_PROTOTYPE, "error prototype")

enum class InitStep {
#define VEL_X(cname, name) cname,
  VEL_INIT_STEPS(VEL_X)
#undef VEL_X
  COUNT
};

// Start-up flags.
extern bool g_initialising;  // words made from text are kept in the root block

// Every step.
void runtime_init();
// The same in two parts: the steps before "global context", then those
// from it on (the heap's words).
void runtime_init_base();
void runtime_init_words();
// Ends the process with "assertion failed" when step has not run.
void require_init(InitStep step);
bool init_ran(InitStep step);
// Adds a line to the log below (a start-up step after the runtime's).
void note_init(const std::string& line);
// The names of the steps that ran, in order.
const std::vector<std::string>& init_log();

// For the unit tests: runtime_init once per process.
void runtime_init_for_tests();

}  // namespace vel
