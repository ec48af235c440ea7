// The boundary of callbacks that foreign code makes: nothing escapes it, the
// failure is printed and the callback's default result answered. What Vel
// code sees of it (an event handler's error printed, the loop going on) is
// in the script suite; the C++ exceptions that no script can raise are here.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "datatypes/callback.h"
#include "output.h"
#include "test_util.h"

namespace vel {
namespace {

// Standard output, where both print's hooks and the low-level prints land.
std::string g_printed;
void sink(void*, const char* b, size_t n) { g_printed.append(b, n); }

class CallbackBoundary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::boot_library_once(); }
  void SetUp() override {
    g_printed.clear();
    stdout_writer() = ConsoleWriter(nullptr, sink, nullptr);
  }
  void TearDown() override { stdout_writer() = saved_; }

 private:
  ConsoleWriter saved_ = stdout_writer();
};

TEST_F(CallbackBoundary, AnswersTheBodysResultOrTheDefault) {
  EXPECT_EQ(callback_boundary(-1, [] { return 7; }), 7);
  EXPECT_EQ(g_printed, "");
  struct Case {
    const char* name;
    int (*body)();
    const char* printed;
  } cases[] = {
      {"vel error", [] () -> int { fire(ErrId::ZERO_DIVIDE); }, "*** Math Error: attempt to divide by zero"},
      {"break", [] () -> int { callback_exit(Status::BREAK); return 0; }, "*** Throw Error: no loop to break"},
      {"halt", [] () -> int { callback_exit(Status::HALT); return 0; }, ""},
      {"std exception", [] () -> int { throw std::runtime_error("boom"); },
       "*** Internal Error: a callback failed: boom"},
      {"no memory", [] () -> int { throw std::bad_alloc(); }, "*** Internal Error: a callback failed: out of memory"},
      {"anything", [] () -> int { throw 42; }, "*** Internal Error: a callback failed: unknown exception"},
  };
  for (const Case& c : cases) {
    g_printed.clear();
    EXPECT_EQ(callback_boundary(-1, c.body), -1) << c.name;
    EXPECT_EQ(g_printed.substr(0, std::string(c.printed).size()), c.printed) << c.name;
    if (!*c.printed) EXPECT_EQ(g_printed, "") << c.name;
  }
}

// A walk's entry gives a callback's non-local exit back as its status; a Vel
// error passes through to its catcher.
TEST_F(CallbackBoundary, WalksHandExitsBackAndLetErrorsThrough) {
  EXPECT_EQ(callback_walk([] { return Status::OK; }), Status::OK);
  EXPECT_EQ(callback_walk([] { callback_exit(Status::THROW); return Status::OK; }), Status::THROW);
  EXPECT_THROW((void)callback_walk([]() -> Status { fire(ErrId::ZERO_DIVIDE); }), VelError);
  EXPECT_EQ(g_printed, "");
}

}  // namespace
}  // namespace vel
