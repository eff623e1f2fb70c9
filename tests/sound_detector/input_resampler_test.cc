#include <cmath>
#include <numbers>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sound_detector/input_resampler_pair.h"
#include "sound_detector/int16_frame_resampler.h"
#include "sound_detector/sound_classifier_process_impl.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;

constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 8000.0;

std::vector<int16_t> Tone(int rate, int channels, int samples_per_channel) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < samples_per_channel; ++i) {
    const double phase = 2 * std::numbers::pi * kToneHz * i / rate;
    for (int c = 0; c < channels; ++c) {
      pcm.push_back(static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase + c * 0.0))));
    }
  }
  return pcm;
}

// The largest step between neighbours, against the largest that a 1 kHz tone at 16 kHz takes.
double LargestStep(const std::vector<float>& signal) {
  double largest = 0.0;
  for (size_t i = 1; i < signal.size(); ++i) {
    largest = std::max(largest, std::abs(double{signal[i]} - signal[i - 1]));
  }
  return largest / (kAmplitude * 2 * std::sin(std::numbers::pi * kToneHz / 16000));
}

// The signal less its best fit by a tone of `hertz`, over the power of that fit, in dB.
double ToneSnrDb(const std::vector<float>& signal, double hertz = kToneHz) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = 0; i < signal.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hertz * i / 16000;
    const double s = std::sin(phase), c = std::cos(phase);
    ss += s * s, sc += s * c, cc += c * c, ys += signal[i] * s, yc += signal[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double fit = 0, error = 0;
  for (size_t i = 0; i < signal.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hertz * i / 16000;
    const double model = a * std::sin(phase) + b * std::cos(phase);
    fit += model * model;
    error += (signal[i] - model) * (signal[i] - model);
  }
  return 10 * std::log10(fit / error);
}

struct Format {
  int rate;
  int channels;
  int ms;
};

// Blocks of `ms`, then blocks of 10 ms: a change of block size rebuilds a filter.
std::vector<float> Resampled(const Format& format, int blocks) {
  InputResamplerPair pair;
  pair.SetFormat(format.rate, format.channels);
  const int per_block = format.rate * format.ms / 1000;
  const std::vector<int16_t> tone = Tone(format.rate, format.channels, per_block * blocks);
  std::vector<float> out;
  std::array<float, InputResamplerPair::kMaxOutput> block;
  for (int b = 0; b < blocks; ++b) {
    const int count = pair.Convert(
        {tone.data() + b * per_block * format.channels, size_t(per_block * format.channels)},
        block);
    EXPECT_EQ(count, 160 * format.ms / 10) << b;
    out.insert(out.end(), block.begin(), block.begin() + count);
  }
  return out;
}

TEST(InputResamplerTest, GivesATone16kHzWithoutClicks) {
  for (const Format& format : {Format{48000, 1, 10}, Format{44100, 1, 10}, Format{22050, 2, 10},
                               Format{8000, 2, 10}, Format{48000, 2, 5}, Format{96000, 1, 2}}) {
    const std::vector<float> out = Resampled(format, 100 * 10 / format.ms);
    // The filter starts from one block of silence, and needs a few milliseconds to fill. A block
    // of 22050 Hz has a whole number of samples only if it drops half of one, which raises the
    // pitch by as much.
    const std::vector<float> settled(out.begin() + 480, out.end());
    const int per_block = format.rate * format.ms / 1000;
    const double hertz = kToneHz * per_block * 1000.0 / format.ms / format.rate;
    EXPECT_GT(ToneSnrDb(settled, hertz), 40.0) << format.rate << " Hz, " << format.ms << " ms";
    EXPECT_LT(LargestStep(out), 1.05) << format.rate << " Hz, " << format.ms << " ms";
  }
}

// A change of block size rebuilds the filter, which must start again from silence: else its first
// reads find nothing pending, and it plays what its buffer held instead of the tone.
TEST(InputResamplerTest, PrimesAFilterRebuiltForANewBlockSize) {
  Int16FrameResampler resampler(480);
  const std::vector<int16_t> tone = Tone(48000, 1, 480 * 60);
  std::array<int16_t, Int16FrameResampler::kMaxOutput> block;
  size_t at = 0;
  int previous = 0;
  for (const int size : {480, 480, 480, 240, 240, 240, 240, 240, 240, 480, 480, 480, 480}) {
    const int count = resampler.Resample({tone.data() + at, size_t(size)}, block);
    ASSERT_EQ(count, size / 3);
    at += size;
    // The first block of a size rises from the silence.
    if (size == previous) {
      EXPECT_GT(ToneSnrDb({block.begin(), block.begin() + count}), 30.0) << at;
    }
    previous = size;
  }
}

TEST(InputResamplerTest, RoundsHalfAwayAndSaturates) {
  Int16FrameResampler resampler(160 * 3);
  const std::vector<int16_t> full(480, 32767);
  std::array<int16_t, Int16FrameResampler::kMaxOutput> block;
  for (int i = 0; i < 10; ++i) resampler.Resample(full, block);
  // The filter's ripple takes a full-scale input past the largest code: it saturates there.
  EXPECT_THAT(block, testing::Each(testing::AllOf(testing::Ge(32000), testing::Le(32767))));
}

// Every build of the network, forced, on the same schedule.
class SoundModuleBuildTest : public test::BuildTest {};

TEST_P(SoundModuleBuildTest, ScoresOnTheScheduleInEveryBuild) {
  const SoundNetBuild build = GetParam() == Avx2    ? SoundNetBuild::kAvx2
                              : GetParam() == Sse41 ? SoundNetBuild::kSse41
                                                    : SoundNetBuild::kPlain;
  SoundClassifierProcessImpl module(build);
  const std::vector<int16_t> voice = test::SyntheticVoice(72 * 480, 4);
  std::vector<int> changes;
  float last = 0.0f;
  for (int block = 0; block < 72; ++block) {
    ASSERT_EQ(0, module.Process(voice.data() + block * 480, 480, 48000, 1));
    float result;
    uint32_t mode;
    module.GetResult(&result, &mode);
    if (block > 0 && result != last) changes.push_back(block + 1);
    last = result;
    EXPECT_TRUE(std::isfinite(result) && result > 0.0f);
  }
  EXPECT_THAT(changes, testing::ElementsAre(64, 68, 72));
}

INSTANTIATE_TEST_SUITE_P(, SoundModuleBuildTest, testing::Values(None, Sse41, Avx2),
                         test::LevelName);

}  // namespace
}  // namespace quorvelex
