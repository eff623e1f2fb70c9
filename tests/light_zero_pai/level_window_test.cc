#include "light_zero_pai/level_window.h"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

void PushConstant(LevelWindow& window, float value, int frames = 1) {
  std::array<float, kFrameSamples> frame;
  frame.fill(value);
  for (int f = 0; f < frames; ++f) window.Push(frame.data());
}

TEST(LightZeroPAILevelWindow, MeasuresTheLatestTwentyFrames) {
  LevelWindow window;
  EXPECT_EQ(window.LevelDb(), LevelWindow::kSilenceDb);
  PushConstant(window, 0.0f, 3);
  EXPECT_EQ(window.LevelDb(), LevelWindow::kSilenceDb);

  // One frame at 0.5 among three: a mean square of 0.25 / 4.
  PushConstant(window, 0.5f);
  EXPECT_NEAR(window.LevelDb(), 10 * std::log10(0.25 / 4), 1e-5);

  // Twenty frames later that frame has left the window.
  PushConstant(window, 0.1f, 19);
  EXPECT_NEAR(window.LevelDb(), 10 * std::log10((0.25 + 19 * 0.01) / 20), 1e-5);
  PushConstant(window, 0.1f);
  EXPECT_NEAR(window.LevelDb(), 10 * std::log10(0.01), 1e-5);

  // A mean square of at most 1e-24 counts as silence.
  window.Clear();
  PushConstant(window, 0.5e-12f);
  EXPECT_EQ(window.LevelDb(), LevelWindow::kSilenceDb);
  PushConstant(window, 1e-11f);
  EXPECT_NEAR(window.LevelDb(), 10 * std::log10((0.25e-24 + 1e-22) / 2), 1e-3);
}

}  // namespace
}  // namespace quorvelex
