/*
 * Checks the log-mel stage against a slow double-precision model: pre-emphasis, a 512-point power
 * spectrum of the last 320 samples, triangular bands and a natural logarithm. The model sees the
 * whole signal at once, while the stage gets it frame by frame and must carry its own history.
 */
#include "common_audio/log_mel_stage.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/signals.h"

namespace quorvelex {
namespace {

using Samples = std::span<const int16_t, kFrameSamples>;

// Of the 320 samples before `end`, by the definition.
std::vector<double> ReferencePower(const std::vector<int16_t>& samples, int end) {
  // Samples before the start of the stream count as zero, which the first window needs.
  const auto at = [&](int i) { return i < 0 ? 0.0 : samples[i]; };
  std::vector<double> power;
  for (int k = 0; k < kSpectrumBins; ++k) {
    std::complex<double> sum;
    for (int i = end - 320; i < end; ++i) {
      // The phase counts from the start of the stream, not of the window. That only rotates each
      // bin, and std::norm drops the rotation.
      sum += (at(i) - 0.97 * at(i - 1)) * std::polar(1.0, 2 * std::numbers::pi * i * k / 512);
    }
    power.push_back(std::norm(sum) / 512);
  }
  return power;
}

double ReferenceBand(const std::vector<double>& power, int band) {
  const auto edge = [](int i) {
    // Edges lie evenly in mel from 0 to 8000 Hz, rounded down to bins: i = 41 gives 8000 * 513 /
    // 16000 = 256.5, so bin 256.
    return std::floor(700 * (std::pow(1 + 8000.0 / 700, i / 41.0) - 1) * 513 / 16000);
  };
  double energy = 0;
  for (int k = 0; k < kSpectrumBins; ++k) {
    const double rising = (k - edge(band)) / (edge(band + 1) - edge(band));
    const double falling = (edge(band + 2) - k) / (edge(band + 2) - edge(band + 1));
    // The lower of the two slopes forms a triangle that peaks at 1 on the middle edge; outside it
    // the slope is negative and clips to 0.
    energy += std::max(0.0, std::min(rising, falling)) * power[k];
  }
  return std::log(energy);
}

TEST(LogMelStage, FollowsTheDefinitionAcrossFrames) {
  const std::vector<int16_t> noise = test::RandomInt16s(4 * kFrameSamples, 1, -32768, 32767);
  LogMelStage stage;
  for (int start = 0; start < std::ssize(noise); start += kFrameSamples) {
    const LogMelStage::Bands& bands = stage.Update(Samples(&noise[start], kFrameSamples));
    const std::vector<double> power = ReferencePower(noise, start + kFrameSamples);
    // The transform rounds relative to its largest bin, some 40 dB above the lowest bands.
    const double largest = *std::max_element(power.begin(), power.end());
    for (int k = 0; k < kSpectrumBins; ++k) ASSERT_NEAR(stage.power()[k], power[k], 1e-6 * largest);
    for (int band = 0; band < LogMelStage::kBands; ++band) {
      ASSERT_NEAR(bands[band], ReferenceBand(power, band), 1e-4) << band;
    }
  }
}

TEST(LogMelStage, SilenceGivesTheFloor) {
  const std::array<int16_t, kFrameSamples> silence{};
  // The logarithm of zero energy would be minus infinity; each band must give this finite value
  // instead.
  EXPECT_THAT(LogMelStage().Update(silence), testing::Each(-36.04365f));
}

}  // namespace
}  // namespace quorvelex
