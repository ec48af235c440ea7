// The camera's frame hand-off between a capture thread and the GUI thread,
// and the placement of its video: what no script reaches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "gui/widgets.h"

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

}  // namespace
}  // namespace vel::gui::widgets
