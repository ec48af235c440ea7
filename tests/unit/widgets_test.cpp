// The camera's frame hand-off between a capture thread and the GUI thread,
// the placement of its video, and the texts the file dialogs are given and
// give back (the exact filter text with its NULs, split paths, selection
// buffers): what no script reaches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "datatypes/block.h"
#include "error_of.h"
#include "evaluator/script.h"
#include "gui/widgets.h"
#include "roots.h"
#include "test_util.h"

namespace vel::gui::widgets {
namespace {

std::vector<uint8_t> frame_of(uint32_t pixel, int32_t w, int32_t h) {
  std::vector<uint8_t> f(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < f.size(); i += 4) std::memcpy(&f[i], &pixel, 4);
  return f;
}

TEST(FrameHandOff, DropsFramesUnlessArmedAndHandsOverWholeOnes) {
  FrameHandOff h(2, 2);
  EXPECT_EQ(h.state(), FrameHandOff::ARMED);  // a new graph wants its first frame
  std::vector<uint8_t> a = frame_of(0x11223344, 2, 2), b = frame_of(0x55667788, 2, 2);
  EXPECT_TRUE(h.offer(a.data(), a.size()));
  EXPECT_EQ(h.state(), FrameHandOff::READY);
  // Until the GUI thread hands the buffer back and arms again, frames are dropped.
  EXPECT_FALSE(h.offer(b.data(), b.size()));
  ASSERT_NE(h.ready_frame(), nullptr);
  EXPECT_EQ(0, std::memcmp(h.ready_frame(), a.data(), a.size()));
  h.done();
  EXPECT_EQ(h.ready_frame(), nullptr);
  EXPECT_FALSE(h.offer(b.data(), b.size()));
  h.arm();
  EXPECT_TRUE(h.offer(b.data(), b.size()));
  EXPECT_EQ(0, std::memcmp(h.ready_frame(), b.data(), b.size()));
}

TEST(FrameHandOff, CopiesNoMoreThanItsBuffer) {
  FrameHandOff h(1, 1);
  std::vector<uint8_t> big(64, 0xAB), small{1, 2};
  EXPECT_TRUE(h.offer(big.data(), big.size()));
  EXPECT_EQ(h.ready_frame()[3], 0xAB);
  h.arm();
  EXPECT_TRUE(h.offer(small.data(), small.size()));
  EXPECT_EQ(h.ready_frame()[1], 2);
  EXPECT_EQ(h.ready_frame()[2], 0xAB);  // the rest of the old frame stays
}

// A frame source of our own on its own thread, offering frames of a known
// pixel as fast as it can while the GUI thread grabs: every grabbed frame
// is one whole frame (never two mixed), and a grab with no source times out.
TEST(FrameHandOff, GrabFromAnotherThread) {
  constexpr int32_t W = 64, H = 48;
  FrameHandOff h(W, H);
  h.done();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread source([&] {
    for (uint32_t n = 1; !stop.load(); n++) {
      std::vector<uint8_t> f = frame_of(n * 0x01010101u, W, H);
      if (h.offer(f.data(), f.size())) posted++;
    }
  });
  auto sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  for (int grab = 0; grab < 50; grab++) {
    ASSERT_TRUE(h.grab(3.0, sleep));
    const uint8_t* p = h.ready_frame();
    ASSERT_NE(p, nullptr);
    for (size_t i = 4; i < size_t(W) * H * 4; i++) ASSERT_EQ(p[i], p[i % 4]) << "a torn frame at byte " << i;
    h.done();
  }
  stop = true;
  source.join();
  EXPECT_GE(posted.load(), 50);

  // No source: the grab counts its steps to the timeout and answers no frame.
  double waited = 0;
  EXPECT_FALSE(h.grab(0.05, [&](double s) { waited += s; }));
  EXPECT_NEAR(waited, 0.06, 0.011);
  EXPECT_EQ(h.state(), FrameHandOff::IDLE);
}

TEST(FlipRows, BottomUpRowsBecomeTopDown) {
  std::vector<uint8_t> f(2 * 3 * 4);
  for (size_t i = 0; i < f.size(); i++) f[i] = uint8_t(i / 8);  // row r holds r
  std::vector<uint32_t> px = flip_rows(f.data(), 2, 3);
  EXPECT_EQ(px[0], 0x02020202u);
  EXPECT_EQ(px[5], 0x00000000u);
}

// Landscape and portrait videos alike fill one axis and are centred on the
// other, keeping their ratio.
TEST(FitVideo, LetterboxesEveryRatio) {
  struct Case {
    int32_t W, H;
    double r;
    VideoRect want;
  } cases[] = {
      {640, 480, 4.0 / 3, {0, 0, 640, 480}},
      {640, 640, 16.0 / 9, {0, 140, 640, 360}},
      {800, 300, 4.0 / 3, {200, 0, 400, 300}},
      {400, 400, 0.5, {100, 0, 200, 400}},
      {100, 400, 0.5, {0, 100, 100, 200}},
      {300, 200, 0.0, {0, 0, 300, 200}},
  };
  for (const Case& c : cases) {
    VideoRect v = fit_video(c.W, c.H, c.r);
    EXPECT_EQ(v.x, c.want.x) << c.W << "x" << c.H << " r " << c.r;
    EXPECT_EQ(v.y, c.want.y) << c.W << "x" << c.H << " r " << c.r;
    EXPECT_EQ(v.w, c.want.w) << c.W << "x" << c.H << " r " << c.r;
    EXPECT_EQ(v.h, c.want.h) << c.W << "x" << c.H << " r " << c.r;
  }
}

class DialogTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::boot_library_once(); }
};

// The filter block's texts, each ended by a NUL, then the closing NUL that
// the string's own terminator makes; without a block, the default list.
TEST_F(DialogTextTest, FilterText) {
  struct Case {
    const char* source;  // loaded; its first value is the filter
    std::u16string want;
  } cases[] = {
      {"none", std::u16string(u"All files\0*.*\0Vel scripts\0*.vel;*.vels\0QUASP scripts\0*.q\0"
                              u"Text files\0*.txt\0", 74)},
      {"[\"Text\" %*.txt]", std::u16string(u"Text\0*.txt\0", 11)},
      {"[\"odd\"]", std::u16string(u"odd\0", 4)},
      {"[]", std::u16string()},
      {"[\"a^@b\" \"*\"]", std::u16string(u"ab\0*\0", 5)},
  };
  for (const Case& c : cases) {
    RootedCell code(load_text(c.source));
    RootedCell filter(*block::rs_abs_at(*code, 0));
    if (filter->is(TYPE_WORD)) *filter = none_cell();
    EXPECT_EQ(filter_text(*filter), c.want) << c.source;
  }
  for (const char* bad : {"[\"Text\" 12]", "[\"a\" \"b\" #\"c\"]", "[[\"nested\"]]"}) {
    RootedCell code(load_text(bad));
    RootedCell filter(*block::rs_abs_at(*code, 0));
    EXPECT_EQ(error_of([&] { filter_text(*filter); }), ErrId::INVALID_ARG) << bad;
  }
}

TEST(DialogText, SplitPath) {
  struct Case {
    std::u16string path, folder, name;
  } cases[] = {
      {u"C:\\dir\\a.txt", u"C:\\dir", u"a.txt"},
      {u"a.txt", u"", u"a.txt"},
      {u"C:\\", u"C:", u""},
      {u"\\\\srv\\share\\x", u"\\\\srv\\share", u"x"},
  };
  for (const Case& c : cases) {
    SplitPath p = split_path(c.path);
    EXPECT_EQ(p.folder, c.folder);
    EXPECT_EQ(p.name, c.name);
  }
}

// One text is one file; several are a folder and names in it.
TEST(DialogText, MultiSelectBuffers) {
  struct Case {
    std::u16string buffer;
    std::vector<std::u16string> want;
  } cases[] = {
      {std::u16string(u"C:\\d\\a.txt\0\0", 13), {u"C:\\d\\a.txt"}},
      {std::u16string(u"C:\\d\0a\0b\0\0", 11), {u"C:\\d\\a", u"C:\\d\\b"}},
      {std::u16string(u"C:\\\0a\0\0", 7), {u"C:\\a"}},
      {std::u16string(u"\0\0", 2), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(multi_select_paths(c.buffer.data(), c.buffer.size()), c.want);
  // A buffer without its closing NULs is read no further than its length.
  std::u16string cut(u"C:\\d\0abc", 8);
  EXPECT_EQ(multi_select_paths(cut.data(), cut.size()), (std::vector<std::u16string>{u"C:\\d\\abc"}));
}

// The name buffer holds any path the system takes and any proposed name;
// several files get room for many.
TEST(DialogText, NameBufferSizes) {
  EXPECT_GE(name_buffer_chars(0, false), size_t(32768));
  EXPECT_GT(name_buffer_chars(100000, false), size_t(100000));
  EXPECT_GE(name_buffer_chars(0, true), size_t(1) << 18);
  EXPECT_GT(name_buffer_chars(1 << 20, true), size_t(1) << 20);
}

}  // namespace
}  // namespace vel::gui::widgets
