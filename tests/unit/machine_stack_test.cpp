// The machine stack's floor: a recursion of any shape that nears it raises
// stack-overflow, before the engine's own stacks fill. Scripts run on a
// stack too large for a recursion to reach its floor before the engine's
// stacks overflow, so the floor is raised here to just below the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "errors.h"
#include "stack.h"
#include "test_util.h"

using namespace vel;
using namespace vel::test;

TEST(MachineStack, FloorIsBelowTheRunningCode) {
  ASSERT_NE(g_machine_floor, 0u);
  EXPECT_LT(g_machine_floor, uintptr_t(__builtin_frame_address(0)));
}

TEST(MachineStack, EveryRecursionShapeStopsAtTheFloor) {
  boot_library_once();
  // Each shape recurses without end, counting its calls in n.
  const char* shapes[] = {
      "r: func [] [n: n + 1 r] r",
      "r: func [/local x] [n: n + 1 x: r x] r",
      "r: func [] [n: n + 1 if n > 0 [r]] r",
      "r: func [] [n: n + 1 either n > 0 [r] [0]] r",
      "r: func [/local a] [n: n + 1 a: n + 1 loop 1 [a: a + 0] r] r",
      "r: func [] [n: n + 1 foreach x [1] [r]] r",
      "o: make object! [m: func [] [n: n + 1 o/m]] o/m",
      "r: func [/local v] [n: n + 1 v: 1 + r v] r",
      "b: [n: n + 1 do b] do b",
  };
  const uintptr_t floor = g_machine_floor;
  int stopped_early = 0;
  for (const char* src : shapes) {
    (void)run("n: 0");
    EXPECT_EQ(error_id(src), ErrId::STACK_OVERFLOW) << src;
    const int32_t all_calls = global_value("n").i2();
    (void)run("n: 0");
    // Some hundreds of kilobytes below where the test runs: less than the
    // engine's stacks would take where a call nests the machine's.
    g_machine_floor = uintptr_t(__builtin_frame_address(0)) - (uintptr_t(192) << 10);
    auto id = error_id(src);
    g_machine_floor = floor;
    EXPECT_EQ(id, ErrId::STACK_OVERFLOW) << src;
    const int32_t calls = global_value("n").i2();
    EXPECT_GT(calls, 2) << src;
    EXPECT_LE(calls, all_calls) << src;
    stopped_early += calls < all_calls;
    EXPECT_EQ(molded(run("n: 0 do [loop 10 [n: n + 1]] n")), "10") << src;
  }
  EXPECT_GT(stopped_early, 0);
  (void)run("n: r: o: b: none");
}
