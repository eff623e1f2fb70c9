// Runs a denoise network over a fixture that its PyTorch twin exported.
#pragma once

#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "denoise/denoise_calculate.h"
#include "kernels/array_set.h"
#include "support/signals.h"

namespace quorvelex::test {

struct NetworkRun {
  std::vector<float> mask;  // per frame, the real parts and then the imaginary parts
  std::vector<float> high_band_gains;
};

inline NetworkRun RunFixture(webrtc::IDenoiseCalculate& network, const ArraySet& fixture,
                             bool with_stream2 = false) {
  const std::span<const float> spectra = fixture.Find<float>("spectrum1");
  EXPECT_FALSE(spectra.empty());
  NetworkRun run;
  for (size_t at = 0; at < spectra.size(); at += 2 * kSpectrumBins) {
    const DenoiseCalcInput input = {
        .spectrum1 = &spectra[at],
        .spectrum2 = with_stream2 ? &fixture.Find<float>("spectrum2")[at] : nullptr,
        .stream2_present = with_stream2};
    DenoiseCalcOutput output;
    network.Process(input, output);
    run.mask.insert(run.mask.end(), output.mask_re.begin(), output.mask_re.end());
    run.mask.insert(run.mask.end(), output.mask_im.begin(), output.mask_im.end());
    run.high_band_gains.insert(run.high_band_gains.end(), output.high_band_gains.begin(),
                               output.high_band_gains.end());
  }
  return run;
}

// The fixtures are computed in double precision, and some twenty layers in single precision stay
// within 3e-7 of that with untrained weights, and a little over 1e-6 with trained ones. Even an
// untrained mask varies by 3e-4 with its input.
inline constexpr float kMaskTolerance = 3e-6f;

inline float MaskError(const NetworkRun& run, const ArraySet& fixture) {
  return MaxDifference(run.mask, fixture.Find<float>("mask"));
}

// A second Init keeps the recurrent state, and one after Release starts afresh.
inline void ExpectOnlyReleaseForgets(webrtc::IDenoiseCalculate& network, const ArraySet& fixture,
                                     CpuFeatureLevel level) {
  network.Init(level, nullptr);
  const NetworkRun first = RunFixture(network, fixture);
  network.Init(level, nullptr);
  EXPECT_NE(RunFixture(network, fixture).mask, first.mask);
  EXPECT_TRUE(network.Release());
  network.Init(level, nullptr);
  EXPECT_EQ(RunFixture(network, fixture).mask, first.mask);
}

}  // namespace quorvelex::test
