/*
 * Runs the denoiser and the detector over stored spectra and compares their gains and scores with
 * stored results at several CPU levels. Two helpers, RunDenoiser and RunDetector, pass the frames
 * through in order and collect one flat list of numbers. Neither helper resets its network, so a
 * second run continues from the state that the first one left, and the tests of resetting rely on
 * this. Other tests cover input that can't be processed, the scaling of the upper streams, the
 * choice of the denoiser by mode number and the detector's bands.
 */
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "denoise/denoise_factory.h"
#include "fixtures/light_zero_pai_denoise.h"
#include "fixtures/light_zero_pai_detector.h"
#include "light_zero_pai/denoise_calculate_light_zero_pai.h"
#include "light_zero_pai/light_zero_pai_detector_net.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using webrtc::DenoiseCalculateLightZeroPAI;
using Floats = std::vector<float>;

// The fixtures are computed in double precision. The gains lie near 0.99 and vary by 0.07 over
// the fixture; a dozen layers of rounding in single precision, and a polynomial exponential in the
// wide builds' gates, stay within 2e-6 of them. The scores, about 3, within 2e-5.
constexpr float kGainTolerance = 2e-6f;
constexpr float kScoreTolerance = 2e-5f;

std::span<const float> FixtureSpectra() {
  return fixtures::kLightZeroPaiDenoise.Find<float>("spectrum1");
}

// A bin of zero input shows no gain, since any gain would give 0. The marker keeps the list in
// step with the expected gains, and GainError skips it.
constexpr float kSilentBin = -1.0f;

// Each frame's gains, as the output spectrum shows them against the input, and kSilentBin where
// the input is zero.
Floats RunDenoiser(DenoiseCalculateLightZeroPAI& network) {
  const std::span<const float> spectra = FixtureSpectra();
  Floats gains;
  // A frame holds all real parts followed by all imaginary parts. The output holds them in pairs
  // instead, hence the different indices below.
  for (size_t at = 0; at < spectra.size(); at += 2 * kSpectrumBins) {
    const float* in = &spectra[at];
    DenoiseCalcOutput output;
    network.Process({.spectrum1 = in}, output);
    EXPECT_THAT(output.mask_re, testing::Each(0.0f));
    EXPECT_THAT(output.mask_im, testing::Each(0.0f));
    for (int k = 0; k < kSpectrumBins; ++k) {
      const float re = in[k];
      const float im = in[kSpectrumBins + k];
      const float power = re * re + im * im;
      const float out_re = output.spectrum1[2 * k];
      const float out_im = output.spectrum1[2 * k + 1];
      if (power == 0.0f) {
        EXPECT_EQ(out_re, 0.0f);
        gains.push_back(kSilentBin);
      } else {
        // Projects the output on the input: an input of (3, 4) and an output of (1.5, 2) give (4.5
        // + 8) / 25 = 0.5.
        gains.push_back((out_re * re + out_im * im) / power);
        // This cross term is 0 only if the output points along the input. The projection alone
        // would miss a rotation, and the bound grows with the power so that loud and quiet bins
        // are judged alike.
        EXPECT_NEAR(out_im * re - out_re * im, 0.0f, 1e-6f * power);  // a real gain
      }
    }
  }
  return gains;
}

float GainError(const Floats& gains) {
  const std::span<const float> expected = fixtures::kLightZeroPaiDenoise.Find<float>("gains");
  // An infinite error fails the caller's comparison and keeps the loop from reading past the
  // shorter list.
  if (expected.size() != gains.size()) return INFINITY;
  float error = 0.0f;
  for (size_t i = 0; i < gains.size(); ++i) {
    if (gains[i] != kSilentBin) error = std::max(error, std::abs(gains[i] - expected[i]));
  }
  return error;
}

Floats RunDetector(LightZeroPAIDetectorNet& network) {
  const std::span<const float> spectra = fixtures::kLightZeroPaiDetector.Find<float>("spectrum1");
  Floats scores;
  for (size_t at = 0; at < spectra.size(); at += 2 * kSpectrumBins) {
    SplitSpectrum spectrum;
    std::copy_n(&spectra[at], spectrum.size(), spectrum.begin());
    const LightZeroPAIScores s = network.Forward(spectrum);
    // Four scores per frame, in the order in which the fixture lists them.
    scores.insert(scores.end(), {s.sig, s.bak, s.ovr, s.vad});
  }
  return scores;
}

class LightZeroPaiNetworkTest : public test::BuildTest {};

TEST_P(LightZeroPaiNetworkTest, DenoiserReproducesItsFixture) {
  DenoiseCalculateLightZeroPAI network;
  // Nothing can be measured if Init fails, so the test stops here.
  ASSERT_EQ(network.Init(GetParam(), nullptr), 0);
  EXPECT_LT(GainError(RunDenoiser(network)), kGainTolerance);
}

TEST_P(LightZeroPaiNetworkTest, DetectorReproducesItsFixture) {
  LightZeroPAIDetectorNet network;
  network.Init(GetParam());
  EXPECT_LT(test::MaxDifference(RunDetector(network),
                                fixtures::kLightZeroPaiDetector.Find<float>("scores")),
            kScoreTolerance);
}

// The three levels share one fixture and one tolerance, so a build may differ from the others by
// rounding only.
INSTANTIATE_TEST_SUITE_P(, LightZeroPaiNetworkTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse2,
                                         CpuFeatureLevel::Avx),
                         test::LevelName);

TEST(LightZeroPaiDenoiser, ClearStateInitAndReleaseStartAfresh) {
  DenoiseCalculateLightZeroPAI network;
  network.Init(CpuFeatureLevel::Avx2, nullptr);
  // The later runs are compared with this one exactly, which works because they repeat the same
  // operations at the same level.
  const Floats first = RunDenoiser(network);
  EXPECT_NE(RunDenoiser(network), first);  // the state carries on
  network.ClearState();
  EXPECT_EQ(RunDenoiser(network), first);
  network.Init(CpuFeatureLevel::Avx2, nullptr);
  // Leaves used state behind, so the Init that follows has something to clear.
  RunDenoiser(network);
  network.Init(CpuFeatureLevel::Avx2, nullptr);
  EXPECT_EQ(RunDenoiser(network), first);
  EXPECT_TRUE(network.Release());
  network.Init(CpuFeatureLevel::Avx2, nullptr);
  EXPECT_EQ(RunDenoiser(network), first);
}

// Uninitialised, or without stream 1, the network hands back what it has, with a zero mask.
TEST(LightZeroPaiDenoiser, PassesSpectraThroughWhenItCannotRun) {
  const Floats in = test::RandomFloats(2 * kSpectrumBins, 23);
  const Floats upper = test::RandomFloats(2 * kSpectrumBins, 24);
  DenoiseCalculateLightZeroPAI network;
  // The uninitialised case must come first, as the same network is initialised in the second pass.
  // That pass withholds stream 1 instead.
  for (const bool initialised : {false, true}) {
    if (initialised) network.Init(CpuFeatureLevel::None, nullptr);
    DenoiseCalcOutput output;
    network.Process({.spectrum1 = initialised ? nullptr : in.data(),
                     .spectrum2 = upper.data(),
                     .stream2_present = 1,
                     .stream3_present = 1},
                    output);
    EXPECT_THAT(output.mask_re, testing::Each(0.0f));
    // Stream 3 was announced without a spectrum, so the output must not announce it.
    EXPECT_EQ(output.stream3_present, 0u);  // it had no spectrum
    // Without stream 1 there is no input to compare the output with.
    if (initialised) continue;
    EXPECT_EQ(output.stream2_present, 1u);
    for (int k = 0; k < kSpectrumBins; ++k) {
      EXPECT_EQ(output.spectrum1[2 * k], in[k]);
      EXPECT_EQ(output.spectrum1[2 * k + 1], in[kSpectrumBins + k]);
      EXPECT_EQ(output.spectrum2[2 * k], upper[k]);
    }
  }
}

// Streams 2 and 3 take the mean gain of the top 33 bins of stream 1.
TEST(LightZeroPaiDenoiser, ScalesTheUpperStreamsByTheTopGains) {
  const Floats in = test::RandomFloats(2 * kSpectrumBins, 25);
  const Floats upper = test::RandomFloats(2 * kSpectrumBins, 26);
  DenoiseCalculateLightZeroPAI network;
  network.Init(CpuFeatureLevel::None, nullptr);
  DenoiseCalcOutput output;
  network.Process({.spectrum1 = in.data(),
                   .spectrum2 = upper.data(),
                   .spectrum3 = upper.data(),
                   .stream2_present = 1,
                   .stream3_present = 1},
                  output);
  double top_gain = 0.0;
  // Bins 224 to 256 are the top 33. As the gain is real, the real parts alone give it, and
  // dividing each by 33 builds up the mean.
  for (int k = 224; k < kSpectrumBins; ++k) top_gain += output.spectrum1[2 * k] / in[k] / 33;
  // The trained set lowers random input, taking it for noise, but a gain well above 0 still shows
  // which gain scales the upper streams.
  EXPECT_GT(top_gain, 0.05);
  for (int k = 0; k < kSpectrumBins; ++k) {
    // One gain applies to the whole stream, so every bin is compared with the same factor,
    // whatever its own gain in stream 1.
    EXPECT_NEAR(output.spectrum2[2 * k], upper[k] * top_gain, 1e-5) << k;
    EXPECT_EQ(output.spectrum3[2 * k], output.spectrum2[2 * k]) << k;
  }
  // The upper half mirrors the lower.
  EXPECT_EQ(output.spectrum2[2 * 300], output.spectrum2[2 * (512 - 300)]);
  // Bin 300 of 512 mirrors bin 212 with the sign of the imaginary part reversed, the symmetry that
  // the spectrum of a real signal has.
  EXPECT_EQ(output.spectrum2[2 * 300 + 1], -output.spectrum2[2 * (512 - 300) + 1]);
}

TEST(LightZeroPaiDenoiser, IsDenoiseModeSeventeen) {
  const auto network = webrtc::CreateDenoiseCalculate(17);
  EXPECT_NE(dynamic_cast<DenoiseCalculateLightZeroPAI*>(network.get()), nullptr);
  // The statistics can be asked for with no place to store them, and the call still reports
  // success.
  EXPECT_EQ(network->GetStatistics(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(network->ResetState(), 0);
  EXPECT_EQ(network->GetStateIndex(), 0u);
}

TEST(LightZeroPaiDetector, ResetStartsAfresh) {
  LightZeroPAIDetectorNet network;
  EXPECT_FALSE(network.ready());
  network.Init(CpuFeatureLevel::Sse2);
  ASSERT_TRUE(network.ready());
  const Floats first = RunDetector(network);
  EXPECT_NE(RunDetector(network), first);
  // No Init follows: Reset clears what the frames left behind but leaves the network ready to run.
  network.Reset();
  EXPECT_EQ(RunDetector(network), first);
}

TEST(LightZeroPaiDetector, BandsShareTheirEdgeBins) {
  // The expected edges fit 257 bins split into 80 bands, the start rounded down and the end
  // rounded up. Band 4 spans 4 * 257 / 80 = 12.85 to 5 * 257 / 80 = 16.06, so its first bin is 12
  // and its end 17, which is itself excluded.
  const auto& bands = LightZeroPAIDetectorNet::BandEdges();
  EXPECT_EQ(bands[0].first, 0);
  EXPECT_EQ(bands[0].end, 4);
  EXPECT_EQ(bands[4].first, 12);
  EXPECT_EQ(bands[4].end, 17);
  EXPECT_EQ(bands[79].first, 253);
  EXPECT_EQ(bands[79].end, 257);
  const int wide = std::count_if(bands.begin(), bands.end(),
                                 [](const auto& band) { return band.end - band.first == 5; });
  // With 64 bands of 4 bins and 16 of 5, the widths add up to 336 = 257 + 79: each of the 79 pairs
  // of neighbours shares one bin.
  EXPECT_EQ(wide, 16);
}

}  // namespace
}  // namespace quorvelex
