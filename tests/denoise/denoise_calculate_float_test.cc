/*
 * Runs three float denoise networks over stored fixtures and compares their masks under each CPU
 * build. Init chooses the build for all instances, so the last Init before the frames decides
 * which one runs, whichever network made the call. Recurrent state belongs to the instance and
 * lasts until Release.
 */
#include "denoise/denoise_calculate_float.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/float_aggressive.h"
#include "fixtures/float_headset.h"
#include "fixtures/float_normal.h"
#include "network_fixture.h"
#include "support/cpu_levels.h"

namespace quorvelex::webrtc {
namespace {

class FloatNetworkTest : public test::BuildTest {
 protected:
  void ExpectFixture(IDenoiseCalculate&& network, const ArraySet& fixture) {
    // A failed assertion returns from this helper only, so the networks after it still get their
    // turn.
    ASSERT_EQ(network.Init(GetParam(), nullptr), 0);
    const test::NetworkRun run = test::RunFixture(network, fixture);
    EXPECT_LT(test::MaskError(run, fixture), test::kMaskTolerance);
    EXPECT_THAT(run.high_band_gains, testing::Each(0.0f));
  }
};

TEST_P(FloatNetworkTest, ReproducesTheFixtures) {
  ExpectFixture(DenoiseCalculateFloatNormal(), fixtures::kFloatNormal);
  ExpectFixture(DenoiseCalculateFloatHeadset(), fixtures::kFloatHeadset);
  ExpectFixture(DenoiseCalculateFloatAggressive(), fixtures::kFloatAggressive);
}

INSTANTIATE_TEST_SUITE_P(, FloatNetworkTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse41,
                                         CpuFeatureLevel::Avx),
                         test::LevelName);

TEST(FloatNetwork, OnlyReleaseForgetsTheRecurrentState) {
  DenoiseCalculateFloatNormal network;
  test::ExpectOnlyReleaseForgets(network, fixtures::kFloatNormal, CpuFeatureLevel::Avx);
}

TEST(FloatNetwork, TheLatestInitChoosesTheBuildOfEveryInstance) {
  const auto run = [](CpuFeatureLevel own, CpuFeatureLevel latest) {
    DenoiseCalculateFloatNormal network;
    network.Init(own, nullptr);
    // The second Init is made on a temporary of another class, gone before any frame runs, yet its
    // level must win.
    DenoiseCalculateFloatHeadset().Init(latest, nullptr);
    return test::RunFixture(network, fixtures::kFloatNormal).mask;
  };
  using enum CpuFeatureLevel;
  if (!test::ProcessorHas(Avx)) GTEST_SKIP();
  // Sse2 shares the plain build and Avx2 the Avx one, whatever level the network itself asked for.
  EXPECT_EQ(run(Avx2, Sse2), run(None, None));
  EXPECT_EQ(run(None, Avx2), run(Avx, Avx));
  // The Sse41 masks must differ from both others; if every build gave the same mask, the
  // equalities above would prove nothing.
  EXPECT_NE(run(None, Sse41), run(None, None));
  EXPECT_NE(run(None, Sse41), run(Avx, Avx));
}

}  // namespace
}  // namespace quorvelex::webrtc
