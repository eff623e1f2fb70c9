#include "denoise/spectral_features.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.h"

namespace quorvelex {
namespace {

constexpr int kSpectrumSize = 2 * kSpectrumBins;

// Frames of sound at a speech-like level, far above the mean's floor.
std::vector<float> Sound(int frames, uint32_t seed) {
  return test::RandomFloats(static_cast<size_t>(frames) * kSpectrumSize, seed, -0.05f, 0.05f);
}

// The features of `sound`, frame after frame, after `silent_frames` of digital silence.
std::vector<BinValues> Features(NormalizedMagnitude& magnitude, const std::vector<float>& sound,
                                int silent_frames) {
  const std::vector<float> silence(kSpectrumSize, 0.0f);
  for (int i = 0; i < silent_frames; ++i) magnitude.Update(silence.data());
  std::vector<BinValues> features;
  for (size_t at = 0; at < sound.size(); at += kSpectrumSize) {
    features.push_back(magnitude.Update(&sound[at]));
  }
  return features;
}

// Digital silence holds no level to measure sound against: sound that follows it, whether it
// opens the stream or returns after the mean has decayed to nothing, is seen as if it came first.
TEST(NormalizedMagnitudeTest, SoundAfterDigitalSilenceStartsTheMeanAfresh) {
  const std::vector<float> sound = Sound(8, 3);
  NormalizedMagnitude fresh;
  const std::vector<BinValues> expected = Features(fresh, sound, 0);

  const struct {
    int sound_before;  // frames
    int silent_frames;
  } cases[] = {{0, 1}, {0, 16}, {20, 4000}};
  for (const auto& c : cases) {
    NormalizedMagnitude magnitude;
    Features(magnitude, Sound(c.sound_before, 5), 0);
    EXPECT_EQ(Features(magnitude, sound, c.silent_frames), expected)
        << c.sound_before << " frames of sound, then " << c.silent_frames << " silent";
  }
}

// A short silence is part of the signal: the mean decays through it and goes on from there.
TEST(NormalizedMagnitudeTest, ShortSilenceKeepsTheMean) {
  const std::vector<float> sound = Sound(8, 3);
  NormalizedMagnitude fresh;
  const std::vector<BinValues> first = Features(fresh, sound, 0);
  NormalizedMagnitude magnitude;
  Features(magnitude, Sound(20, 5), 0);
  const std::vector<BinValues> after_pause = Features(magnitude, sound, 50);
  // The mean decayed to a quarter, so the sound stands higher above it than above its own first
  // frame.
  const auto sum = [](const BinValues& values) {
    return std::accumulate(values.begin(), values.end(), 0.0);
  };
  EXPECT_GT(sum(after_pause.front()), 1.5 * sum(first.front()));
}

}  // namespace
}  // namespace quorvelex
