#include "fixtures/pse_denoise.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "denoise/denoise_factory.h"
#include "denoise/high_band/denoise_calculate_high_band.h"
#include "denoise/pse/share_encoder.h"
#include "denoise/pse/speaker_header.h"
#include "fixtures/pse_high_band.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex::webrtc {
namespace {

using enum CpuFeatureLevel;

constexpr std::array<DenoiseMode, 6> kModes = {6, 7, 9, 13, 15, 16};

std::span<const float> Find(const ArraySet& fixture, const std::string& name) {
  const std::span<const float> found = fixture.Find<float>(name);
  EXPECT_FALSE(found.empty()) << name;
  return found;
}

struct ModeRun {
  std::vector<float> mask;
  std::vector<float> gains;
};

// A fresh network of `mode`, with an encoder of its own, over the fixture's frames.
ModeRun RunMode(DenoiseMode mode, CpuFeatureLevel level, bool with_stream2,
                const float* embedding = Find(fixtures::kPseDenoise, "embedding").data()) {
  const std::span<const float> spectra1 = Find(fixtures::kPseDenoise, "spectrum1");
  const std::span<const float> spectra2 = Find(fixtures::kPseDenoise, "spectrum2");
  std::unique_ptr<IDenoiseCalculate> network = CreateDenoiseCalculate(mode);
  network->SetSharedEncoder(std::make_shared<JointPSEShareEncoder>(), kPersonalisedModes);
  EXPECT_EQ(network->Init(level, embedding), 0);
  ModeRun run;
  for (size_t at = 0; at < spectra1.size(); at += 2 * kSpectrumBins) {
    DenoiseCalcOutput output;
    network->Process({.spectrum1 = &spectra1[at],
                      .spectrum2 = &spectra2[at],
                      .spectrum3 = &spectra2[at],
                      .stream2_present = with_stream2,
                      .stream3_present = with_stream2,
                      .frame_flag = kSkipFrameFlag},
                     output);
    run.mask.insert(run.mask.end(), output.mask_re.begin(), output.mask_re.end());
    run.mask.insert(run.mask.end(), output.mask_im.begin(), output.mask_im.end());
    run.gains.insert(run.gains.end(), output.high_band_gains.begin(), output.high_band_gains.end());
  }
  network->Release();
  return run;
}

// The encoder's features carry about 3e-6 of single-precision error into the head, whose mask
// then stays within about 1e-6 of the double-precision fixture; the upper band's gains within
// 2e-7. The untrained mask moves by 1e-3 when its embedding changes.
constexpr float kMaskTolerance = 5e-6f;
// The fixture's spectra are not kept clear of the upper band's rounding ties. None falls close
// enough to flip a code in any build, but a single flipped code would stay within this.
constexpr float kGainTolerance = 1e-4f;

using PseDenoiseTest = test::BuildTest;

// The frame flag asks other networks to skip the frame; these process every frame.
TEST_P(PseDenoiseTest, EveryModeReproducesTheFixture) {
  for (const DenoiseMode mode : kModes) {
    const std::string suffix = std::to_string(mode);
    const ModeRun run = RunMode(mode, GetParam(), true);
    EXPECT_LT(test::MaxDifference(run.mask, Find(fixtures::kPseDenoise, "mask" + suffix)),
              kMaskTolerance)
        << "mode " << mode;
    EXPECT_LT(
        test::MaxDifference(run.gains, Find(fixtures::kPseDenoise, "high_band_gains" + suffix)),
        kGainTolerance)
        << "mode " << mode;
    EXPECT_EQ(RunMode(mode, GetParam(), false).mask, run.mask);
    EXPECT_THAT(RunMode(mode, GetParam(), false).gains, testing::Each(0.0f));
  }
}

INSTANTIATE_TEST_SUITE_P(, PseDenoiseTest, testing::Values(None, Sse2, Avx2), test::LevelName);

TEST(PseDenoise, TheEmbeddingChangesTheMask) {
  std::vector<float> other = test::RandomFloats(kSpeakerEmbeddingSize, 9);
  const ModeRun given = RunMode(7, None, false);
  EXPECT_GT(test::MaxDifference(RunMode(7, None, false, other.data()).mask, given.mask), 1e-3f);
  // Only its direction counts.
  std::vector<float> scaled(Find(fixtures::kPseDenoise, "embedding").begin(),
                            Find(fixtures::kPseDenoise, "embedding").end());
  for (float& x : scaled) x *= 4.0f;
  EXPECT_LT(test::MaxDifference(RunMode(7, None, false, scaled.data()).mask, given.mask), 1e-5f);
}

// A later frame without stream 2 reports no gains, whatever came before.
TEST(PseDenoise, ReportsNoStaleUpperBandGains) {
  const std::span<const float> spectra1 = Find(fixtures::kPseDenoise, "spectrum1");
  const std::span<const float> spectra2 = Find(fixtures::kPseDenoise, "spectrum2");
  std::unique_ptr<IDenoiseCalculate> network = CreateDenoiseCalculate(6);
  network->SetSharedEncoder(std::make_shared<JointPSEShareEncoder>(), kPersonalisedModes);
  network->Init(None, nullptr);
  DenoiseCalcOutput output;
  network->Process({spectra1.data(), spectra2.data(), nullptr, 1, 0, 0}, output);
  EXPECT_THAT(output.high_band_gains, testing::Contains(testing::Gt(0.0f)));
  network->Process({spectra1.data(), nullptr, nullptr, 0, 0, 0}, output);
  EXPECT_THAT(output.high_band_gains, testing::Each(0.0f));
  network->Release();
}

TEST(PseDenoise, PassesFramesThroughWithoutAnEncoder) {
  const std::span<const float> spectra1 = Find(fixtures::kPseDenoise, "spectrum1");
  std::unique_ptr<IDenoiseCalculate> network = CreateDenoiseCalculate(16);
  EXPECT_EQ(network->Init(None, nullptr), 0);
  DenoiseCalcOutput output;
  network->Process({.spectrum1 = spectra1.data()}, output);
  EXPECT_EQ(output.spectrum1[2], spectra1[1]);
  EXPECT_EQ(output.spectrum1[3], spectra1[kSpectrumBins + 1]);
  EXPECT_TRUE(network->Release());
}

// The vector builds of the encoder and of the head announce themselves at every Init, a processor
// with SSE4.1 but no AVX getting the SSE2 build. The plain build, the speaker head and the upper
// band say nothing.
TEST(PseDenoise, EveryInitAnnouncesTheVectorBuildItInstalls) {
  const struct {
    CpuFeatureLevel level;
    std::string line;
  } cases[] = {{None, ""},
               {Sse2, "SSE2 model initialized!\n"},
               {Sse41, "SSE2 model initialized!\n"},
               {Avx, "AVX model initialized!\n"},
               {Avx2, "AVX model initialized!\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    std::unique_ptr<IDenoiseCalculate> network = CreateDenoiseCalculate(13);
    network->SetSharedEncoder(std::make_shared<JointPSEShareEncoder>(), kPersonalisedModes);
    JointPSESpeakerHeader head;
    testing::internal::CaptureStdout();
    network->Init(c.level, nullptr);
    network->Init(c.level, nullptr);
    head.Init(c.level);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line + c.line + c.line + c.line);
    network->Release();
  }
}

using HighBandTest = test::BuildTest;

// The fixture's inputs keep clear of rounding ties: every build gives the simulated codes.
TEST_P(HighBandTest, ReproducesTheFixture) {
  const std::span<const float> spectra1 = Find(fixtures::kPseHighBand, "spectrum1");
  const std::span<const float> spectra2 = Find(fixtures::kPseHighBand, "spectrum2");
  DenoiseCalculateHighBand network(14);
  ASSERT_EQ(network.Init(GetParam()), 0);
  std::vector<float> gains;
  for (size_t at = 0; at < spectra1.size(); at += 2 * kSpectrumBins) {
    OwnedDenoiseOutput enhanced;
    DenoiseCalcOutput& output = enhanced.record();
    for (int k = 0; k < kSpectrumBins; ++k) {
      output.spectrum1[2 * k] = spectra1[at + k];
      output.spectrum1[2 * k + 1] = spectra1[at + kSpectrumBins + k];
    }
    const BinValues frame =
        network.Predict({.spectrum2 = &spectra2[at], .stream2_present = 1}, output);
    gains.insert(gains.end(), frame.begin(), frame.end());
  }
  EXPECT_LT(test::MaxDifference(gains, Find(fixtures::kPseHighBand, "gains")), 1e-6f);
  EXPECT_TRUE(network.Release());
}

INSTANTIATE_TEST_SUITE_P(, HighBandTest, testing::Values(None, Sse41, Avx2), test::LevelName);

}  // namespace
}  // namespace quorvelex::webrtc
