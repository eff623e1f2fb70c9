/*
 * Runs the two quantized networks through the same checks by way of their common IDenoiseCalculate
 * interface. ForBothNetworks pairs each network with its own fixture and makes both anew on each
 * call, so no state passes from one test to another. Within a test the order of Init, Process and
 * Release matters, since the networks carry recurrent state from frame to frame.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "denoise/quantize/denoise_calculate_quantize.h"
#include "denoise/quantize/denoise_calculate_quantize_auto.h"
#include "fixtures/quantize.h"
#include "fixtures/quantize_auto.h"
#include "network_fixture.h"
#include "support/cpu_levels.h"

namespace quorvelex::webrtc {
namespace {

using enum CpuFeatureLevel;

// Calls check(network, fixture) with each of the two networks, freshly made.
template <class Check>
void ForBothNetworks(const Check& check) {
  DenoiseCalculateQuantizeAuto default_network;
  check(default_network, fixtures::kQuantizeAuto);
  DenoiseCalculateQuantize mode4_network;
  check(mode4_network, fixtures::kQuantize);
}

using QuantizedNetworkTest = test::BuildTest;

// The fixtures' inputs keep clear of rounding ties, so the tolerance is that of the float layers:
// a single wrong code shows.
TEST_P(QuantizedNetworkTest, ReproducesTheFixtureWithAndWithoutTheUpperBand) {
  // Both passes compare with the same fixture mask, so the second stream may change the upper
  // band's gains but not the mask.
  for (const bool with_stream2 : {false, true}) {
    ForBothNetworks([&](IDenoiseCalculate& network, const ArraySet& fixture) {
      ASSERT_EQ(network.Init(GetParam(), nullptr), 0);
      const test::NetworkRun run = test::RunFixture(network, fixture, with_stream2);
      EXPECT_LT(test::MaskError(run, fixture), test::kMaskTolerance);
      if (with_stream2) {
        EXPECT_LT(test::MaxDifference(run.high_band_gains, fixture.Find<float>("high_band_gains")),
                  test::kMaskTolerance);
      } else {
        EXPECT_THAT(run.high_band_gains, testing::Each(0.0f));
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(, QuantizedNetworkTest, testing::Values(None, Sse41, Avx2),
                         test::LevelName);

TEST(QuantizedNetwork, AvxAloneGetsTheSse41Build) {
  if (!test::ProcessorHas(Avx2)) GTEST_SKIP();
  ForBothNetworks([](IDenoiseCalculate& network, const ArraySet& fixture) {
    const auto run = [&](CpuFeatureLevel level) {
      // Release comes first so that each run starts without the recurrent state of the one before;
      // Init alone would keep it.
      network.Release();
      network.Init(level, nullptr);
      return test::RunFixture(network, fixture).mask;
    };
    EXPECT_EQ(run(Avx), run(Sse41));
    // The SSE2 level must give a different mask, which proves that the exact comparison above can
    // tell builds apart.
    EXPECT_NE(run(Sse2), run(Sse41));
  });
}

TEST(QuantizedNetwork, OnlyReleaseForgetsTheRecurrentState) {
  ForBothNetworks([](IDenoiseCalculate& network, const ArraySet& fixture) {
    test::ExpectOnlyReleaseForgets(network, fixture, Avx2);
  });
}

TEST(QuantizedNetwork, ASkippedFrameHasAZeroMaskAndLeavesNoTrace) {
  ForBothNetworks([](IDenoiseCalculate& network, const ArraySet& fixture) {
    network.Init(Avx2, nullptr);
    const std::vector<float> noise = test::RandomFloats(2 * kSpectrumBins, 1);
    DenoiseCalcOutput output;
    network.Process({noise.data(), noise.data(), nullptr, 1, 0, kSkipFrameFlag}, output);
    EXPECT_THAT(output.mask_re, testing::Each(0.0f));
    // The spectrum still passes through on a skipped frame. Input holds all real parts and then
    // all imaginary ones, while output interleaves them: the imaginary part of bin 9 moves from
    // kSpectrumBins + 9 to 19.
    EXPECT_EQ(output.spectrum2[2 * 9 + 1], noise[kSpectrumBins + 9]);
    // No Release stands between the skipped frame and this run, so any recurrent state the noise
    // had left would disturb the mask.
    EXPECT_LT(test::MaskError(test::RunFixture(network, fixture), fixture), test::kMaskTolerance);
  });
}

}  // namespace
}  // namespace quorvelex::webrtc
