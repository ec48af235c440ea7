// Compiled forms live outside the collector's pools; the collector frees a
// form when its block dies and keeps it while the block lives. Scripts can
// see neither, so the count of forms is read here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "evaluator/compiled.h"
#include "gc_scope.h"
#include "test_util.h"

using namespace vel;
using namespace vel::test;

TEST(CompiledForms, DieWithTheirBlocksAndLiveWithThem) {
  boot_library_once();
  CollectingScope on;
  collector_run();
  size_t before = interp::forms_live();
  {
    // Each fresh block is evaluated twice, which compiles it; all are held
    // until counted (a collection inside the loop may run), then one is kept.
    RootedCell kept(run("kept: compose [(6) * 7] do kept do kept held: copy [] "
                        "loop 2000 [b: compose/deep [either (1) > 0 [(2) + 3] [4]] do b do b append/only held b] "
                        "kept"));
    if (interp::forms_live() == before) GTEST_SKIP() << "no block was compiled (VEL_COMPILE=walker)";
    EXPECT_GE(interp::forms_live(), before + 2000);
    (void)run("held: b: none");
    collector_run();
    EXPECT_LE(interp::forms_live(), before + 1);
    EXPECT_NE(interp::valid_form(*kept), nullptr);
    EXPECT_EQ(molded(run("do kept")), "42");
  }
  (void)run("kept: none");
  collector_run();
  EXPECT_LE(interp::forms_live(), before);
}

namespace {

// Evaluates source text as the start's own code is evaluated: its block is
// the library's.
may_gc void run_as_start(const std::string& src) {
  RootedCell code(load(src));
  node_buffer(code->node())->flags |= BUF_LIBRARY;
  series_changed(code->node());
  StackMark mark = stack_save();
  EXPECT_EQ(throw_if_error(interp::eval_block(*code, false)), Status::OK) << src;
  stack_restore(mark);
}

}  // namespace

// The start's own code runs once a start: its blocks are walked, neither
// marked nor compiled, however often they run, until the code the start
// was given runs (the first block that is not the start's once it has
// loaded code) or a bound of blocks has run. Then blocks compile as ever.
TEST(CompiledForms, TheStartsOwnCodeCompilesNothing) {
  boot_library_once();
  RootedCell b(run("b: [1 + 2]"));
  RootedCell c(run("c: [3 + 4]"));
  if (const char* how = std::getenv("VEL_COMPILE"); how && *how) GTEST_SKIP() << "VEL_COMPILE=" << how;
  interp::start_code_begin();
  ASSERT_TRUE(interp::detail::g_start_code);
  // Blocks made while the start runs (bodies a function copies where it is
  // made) are the start's until it loads code.
  run_as_start("do b do b do b");
  (void)run("do b do b");
  EXPECT_EQ(node_buffer(b->node())->spare, 0u);
  EXPECT_EQ(interp::valid_form(*b), nullptr);
  EXPECT_TRUE(interp::detail::g_start_code);
  // After a load, a block that is neither the library's nor the snapshot's
  // is the code given: the start ends there and that block counts as run.
  run_as_start("load {1 + 2}");
  EXPECT_TRUE(interp::detail::g_start_code);
  run_as_start("do b");
  EXPECT_FALSE(interp::detail::g_start_code);
  EXPECT_EQ(interp::valid_form(*b), nullptr);
  EXPECT_EQ(molded(run("do b")), "3");
  EXPECT_NE(interp::valid_form(*b), nullptr);
  // A start that stays (a console's loop) compiles once the bound is
  // reached, even without loading anything.
  interp::start_code_begin();
  run_as_start("loop 100 [do c]");
  EXPECT_EQ(interp::valid_form(*c), nullptr);
  run_as_start("loop " + std::to_string(interp::START_CODE_BLOCKS) + " [do c]");
  EXPECT_FALSE(interp::detail::g_start_code);
  EXPECT_NE(interp::valid_form(*c), nullptr);
}
