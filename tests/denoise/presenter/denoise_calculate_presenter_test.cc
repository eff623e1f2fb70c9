#include "denoise/presenter/denoise_calculate_presenter.h"

#include <array>
#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../network_fixture.h"
#include "fixtures/presenter.h"
#include "support/allocations.h"
#include "support/cpu_levels.h"

namespace quorvelex::webrtc {
namespace {

using enum CpuFeatureLevel;
using testing::Each;
using testing::ElementsAre;

const ArraySet& kFixture = fixtures::kPresenter;

struct Statistics {
  std::array<int32_t, 2> indices{};
  std::array<int32_t, 4> means{}, weights{}, variances{};
  bool operator==(const Statistics&) const = default;
};

Statistics StatisticsOf(IDenoiseCalculate& network) {
  Statistics s;
  EXPECT_EQ(
      network.GetStatistics(s.indices.data(), s.means.data(), s.weights.data(), s.variances.data()),
      0);
  return s;
}

// One frame of the fixture's stream 1, with or without its stream 2.
DenoiseCalcOutput Frame(IDenoiseCalculate& network, int frame, uint8_t flag = 0) {
  const size_t at = static_cast<size_t>(frame) * 2 * kSpectrumBins;
  DenoiseCalcOutput output;
  network.Process({&kFixture.Find<float>("spectrum1")[at], nullptr, nullptr, 0, 0, flag}, output);
  return output;
}

using PresenterNetworkTest = test::BuildTest;

// Trained 13-bit codes run to a few thousand steps, where the last bits of the vector builds' float
// layers move a value by up to a thousandth of a step: more than the fixture can keep clear of
// rounding ties. A code that rounds the other way there moves the mask by under 1e-3; a miswired
// layer moves it by far more.
constexpr float kVectorBuildTolerance = 2e-3f;

// The fixture keeps clear of rounding ties, so in the plain build a single wrong code shows; the
// decisions on its 10th, 20th and 30th frames change the conditioning rows of both modes.
TEST_P(PresenterNetworkTest, ReproducesTheFixtureInTheLevelAndTheStateModes) {
  const float tolerance = GetParam() == None ? test::kMaskTolerance : kVectorBuildTolerance;
  struct Expected {
    uint32_t mode;
    const char* mask;
    const char* gains;
  };
  for (const auto& [mode, mask, gains] : {Expected{10, "mask_10", "high_band_gains_10"},
                                          Expected{14, "mask_14", "high_band_gains_14"}}) {
    for (const bool with_stream2 : {false, true}) {
      SCOPED_TRACE(testing::Message() << mode << " " << with_stream2);
      DenoiseCalculatePresenter network(mode);
      ASSERT_EQ(network.Init(GetParam(), nullptr), 0);
      const test::NetworkRun run = test::RunFixture(network, kFixture, with_stream2);
      EXPECT_LT(test::MaxDifference(run.mask, kFixture.Find<float>(mask)), tolerance);
      if (with_stream2) {
        EXPECT_LT(test::MaxDifference(run.high_band_gains, kFixture.Find<float>(gains)), tolerance);
      } else {
        EXPECT_THAT(run.high_band_gains, Each(0.0f));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, PresenterNetworkTest, testing::Values(None, Sse41, Avx2),
                         test::LevelName);

TEST(PresenterNetwork, AvxAloneGetsTheSse41Build) {
  if (!test::ProcessorHas(Avx2)) GTEST_SKIP();
  DenoiseCalculatePresenter network(12);
  const auto run = [&](CpuFeatureLevel level) {
    network.Release();
    network.Init(level, nullptr);
    return test::RunFixture(network, kFixture).mask;
  };
  EXPECT_EQ(run(Avx), run(Sse41));
  EXPECT_EQ(run(Sse2), run(None));
  EXPECT_NE(run(Sse2), run(Sse41));
}

TEST(PresenterNetwork, ReportsItsLevelModelsAndDecidesOnEveryTenthFrame) {
  DenoiseCalculatePresenter network(11);
  EXPECT_EQ(StatisticsOf(network), Statistics{});  // nothing yet to report
  network.Init(Avx2, nullptr);
  const Statistics initial = StatisticsOf(network);
  EXPECT_THAT(initial.indices, ElementsAre(0, 0));
  EXPECT_THAT(initial.means, ElementsAre(250, 450, -440, -250));
  EXPECT_THAT(initial.weights, Each(50));
  EXPECT_THAT(initial.variances, Each(1440));
  EXPECT_EQ(network.GetStateIndex(), 0u);

  for (int round = 0; round < 2; ++round) {
    for (int frame = 0; frame < 9; ++frame) Frame(network, frame);
    // A skipped frame is no frame at all.
    Frame(network, 9, kSkipFrameFlag);
    EXPECT_EQ(StatisticsOf(network), initial) << round;
    Frame(network, 9);
    const Statistics decided = StatisticsOf(network);
    // Both thresholds start past their first level, so the indices move whether or not the gate
    // lets the models learn, which the trained gate does on speech alone.
    EXPECT_THAT(decided.indices, ElementsAre(1, 1)) << round;
    EXPECT_EQ(network.ResetState(), 0);
    EXPECT_EQ(StatisticsOf(network), initial) << round;
  }
}

TEST(PresenterNetwork, ResetStateForgetsTheBottleneck) {
  DenoiseCalculatePresenter network(10);
  network.Init(Sse41, nullptr);
  const test::NetworkRun first = test::RunFixture(network, kFixture, true);
  // Init alone keeps the recurrent states.
  network.Init(Sse41, nullptr);
  EXPECT_NE(test::RunFixture(network, kFixture).mask, first.mask);

  network.ResetState();
  network.Init(Sse41, nullptr);  // restarts the magnitude mean too
  const test::NetworkRun reset = test::RunFixture(network, kFixture, true);
  EXPECT_EQ(reset.mask, first.mask);
  // The upper band's own state does not show here: the trained mask is low enough in its top bins
  // on these frames that the upper band's gains are held at the limit that the mask sets.

  EXPECT_TRUE(network.Release());
  network.Init(Sse41, nullptr);
  EXPECT_EQ(test::RunFixture(network, kFixture, true).high_band_gains, first.high_band_gains);
}

TEST(PresenterNetwork, ASkippedFrameHasAZeroMaskAndLeavesNoTrace) {
  DenoiseCalculatePresenter network(14);
  network.Init(None, nullptr);
  const DenoiseCalcOutput skipped = Frame(network, 3, kSkipFrameFlag);
  EXPECT_THAT(skipped.mask_re, Each(0.0f));
  EXPECT_THAT(skipped.mask_im, Each(0.0f));
  EXPECT_EQ(skipped.spectrum1[2 * 5], kFixture.Find<float>("spectrum1")[3 * 2 * kSpectrumBins + 5]);
  const test::NetworkRun run = test::RunFixture(network, kFixture);
  EXPECT_LT(test::MaxDifference(run.mask, kFixture.Find<float>("mask_14")), test::kMaskTolerance);
}

TEST(PresenterNetwork, AllocatesNothingPerFrame) {
  const std::span<const float> spectra = kFixture.Find<float>("spectrum1");
  const std::span<const float> upper = kFixture.Find<float>("spectrum2");
  for (const uint32_t mode : {10u, 11u, 12u, 14u}) {
    DenoiseCalculatePresenter network(mode);
    network.Init(Avx2, nullptr);
    DenoiseCalcOutput output;
    const int64_t allocations = test::CountOwnAllocations([&] {
      for (int frame = 0; frame < 300; ++frame) {
        const size_t at = static_cast<size_t>(frame % 32) * 2 * kSpectrumBins;
        const uint8_t flag = frame % 7 == 0 ? kSkipFrameFlag : 0;
        network.Process({&spectra[at], &upper[at], nullptr, 1, 0, flag}, output);
      }
    });
    EXPECT_EQ(allocations, 0) << mode;
  }
}

}  // namespace
}  // namespace quorvelex::webrtc
