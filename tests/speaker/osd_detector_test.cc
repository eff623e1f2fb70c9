/*
 * Runs the overlap detector on fixture, synthetic and random windows, and checks its
 * probabilities, features, scaling of the samples and use of memory. Ready creates and initialises
 * a detector; Detect runs it once, fails if anything allocates meanwhile, and hands back the three
 * buffers that the detector may write. The probabilities and features start out as kUntouched, so
 * that a test can tell whether they were written.
 */
#include "speaker/osd_detector.h"

#include <algorithm>
#include <array>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/osd.h"
#include "network_checks.h"
#include "speaker/osd_backbone.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;
using testing::Each;
using testing::ElementsAre;
using testing::FloatEq;

// No probability can be 77, so a value still there was never written.
constexpr float kUntouched = 77.0f;

struct Detection {
  std::vector<float> pcm;
  std::vector<float> fbank;
  std::array<float, kOsdClasses> probs = {kUntouched, kUntouched};
};

// Takes the samples by value because the detector scales them in place; a vector that the caller
// copies in stays as it was for the next run.
Detection Detect(OsdDetector& detector, std::vector<float> pcm, bool features_only = false) {
  // Read before the move below empties `pcm`.
  const int samples = static_cast<int>(pcm.size());
  Detection result = {std::move(pcm),
                      std::vector(kFbankBins * FbankFrameCount(samples), kUntouched)};
  EXPECT_EQ(0, test::CountAllocations([&] {
              detector.Detect(result.pcm.data(), result.probs.data(), samples, result.fbank.data(),
                              features_only);
            }));
  return result;
}

std::unique_ptr<OsdDetector> Ready(CpuFeatureLevel level = Sse2) {
  auto detector = CreateOsdDetector(level);
  EXPECT_TRUE(detector->Init());
  return detector;
}

class OsdBuildTest : public test::BuildTest {};

TEST_P(OsdBuildTest, ReproducesTheFixture) {
  // Relative, so that a small probability counts too. Single precision stays within a quarter of
  // it.
  constexpr float kTolerance = 5e-5f;
  // One detector serves all the windows, so state left over from one would spoil the next.
  const auto detector = Ready(GetParam());
  // Runs on through the windows, kOsdClasses values for each, in the order that FixtureWindows
  // returns them.
  const float* expected = fixtures::kOsd.Find<float>("probabilities").data();
  for (const std::vector<float>& pcm : test::FixtureWindows(fixtures::kOsd)) {
    for (const float probability : Detect(*detector, pcm).probs) {
      EXPECT_NEAR(probability / *expected++, 1.0f, kTolerance) << pcm.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, OsdBuildTest, testing::Values(None, Sse2), test::LevelName);

TEST(OsdDetector, EitherVectorBitChoosesTheSseBuild) {
  EXPECT_EQ(&ChooseOsdKernels(None), &kOsdKernelsGeneric);
  EXPECT_EQ(&ChooseOsdKernels(Sse2), &kOsdKernelsSse);
  if (!test::ProcessorHas(Avx)) return;
  EXPECT_EQ(&ChooseOsdKernels(static_cast<CpuFeatureLevel>(CpuFeatureBit::Avx)), &kOsdKernelsSse);
}

TEST(OsdDetector, DividesTheSamplesByTheirPeak) {
  const auto detector = Ready();
  // The peak is the largest magnitude, 0.5, whatever its sign.
  EXPECT_THAT(Detect(*detector, {0.25f, -0.5f, 0.0f}).pcm, ElementsAre(0.5f, -1.0f, 0.0f));
  // The divisor has a floor: 1e-9 comes out as 0.1, so it was divided by 1e-8 and not by itself.
  // Silence therefore stays 0 instead of becoming 0 / 0.
  EXPECT_THAT(Detect(*detector, {1e-9f}, true).pcm, ElementsAre(FloatEq(0.1f)));

  const Detection silence = Detect(*detector, std::vector(2000, 0.0f));
  EXPECT_THAT(silence.pcm, Each(0.0f));
  EXPECT_FLOAT_EQ(silence.probs[kOsdOneTalker] + silence.probs[kOsdOverlap], 1.0f);
}

TEST(OsdDetector, FeaturesOnlyLeavesTheProbabilities) {
  const auto detector = Ready();
  const std::vector<float> pcm = test::RandomFloats(2000, 1, -0.1f, 0.1f);
  const Detection features = Detect(*detector, pcm, true);
  EXPECT_THAT(features.probs, Each(kUntouched));
  EXPECT_EQ(features.fbank, Detect(*detector, pcm).fbank);
}

TEST(OsdDetector, UsesTheBeginningOfALongerWindowAndCallsAnEmptyOneOneTalker) {
  const auto detector = Ready();
  std::vector<float> pcm = test::RandomFloats(kSpeakerWindowSamples + 1000, 1);
  pcm[0] = 1.0f;  // the peak of both
  const Detection longer = Detect(*detector, pcm);
  pcm.resize(kSpeakerWindowSamples);
  EXPECT_EQ(longer.probs, Detect(*detector, pcm).probs);

  // The detector must write an answer for these lengths too, and not leave the buffer alone as it
  // does before Init.
  for (const int samples : {240, 0}) {
    pcm.resize(samples);
    EXPECT_THAT(Detect(*detector, pcm).probs, ElementsAre(1.0f, 0.0f));
  }
}

TEST(OsdDetector, DoesNothingBeforeInitAndIgnoresASecond) {
  const auto detector = CreateOsdDetector(Sse2);
  EXPECT_THAT(Detect(*detector, std::vector(400, 0.5f)).probs, Each(kUntouched));
  ASSERT_TRUE(detector->Init());
  EXPECT_EQ(test::CountAllocations([&] { EXPECT_TRUE(detector->Init()); }), 0);
}

TEST(OsdDetector, InitReportsAFailedAllocation) {
  // The temporary owner lives until the end of the full expression, so the reference stays valid
  // through all the retries.
  test::ExpectInitSurvivesFailedAllocations(*CreateOsdDetector(Sse2));
}

// The untrained weights cannot tell overlap, so they always say "one talker"; yet the probability
// still follows the audio, so that a miswired layer shows.
TEST_P(OsdBuildTest, AnswersOneTalkerWithAProbabilityThatFollowsTheAudio) {
  const auto detector = Ready(GetParam());
  std::vector<float> two_voices = test::ToFloats(test::SyntheticVoice(kSpeakerWindowSamples, 1));
  const std::vector<float> other = test::ToFloats(test::SyntheticVoice(kSpeakerWindowSamples, 2));
  // The sum may pass full scale, which the detector's division by the peak undoes.
  for (size_t i = 0; i < two_voices.size(); ++i) two_voices[i] += other[i];
  const std::vector<float> windows[] = {
      test::ToFloats(test::SyntheticVoice(kSpeakerWindowSamples, 1)),
      two_voices,
      test::ToFloats(test::SyntheticVoice(7000, 3)),
      test::RandomFloats(kSpeakerWindowSamples, 4, -0.3f, 0.3f),
      std::vector(kSpeakerWindowSamples, 0.0f),
  };
  std::vector<float> one_talker;
  for (const std::vector<float>& pcm : windows) {
    const Detection result = Detect(*detector, pcm);
    EXPECT_GT(result.probs[kOsdOneTalker], result.probs[kOsdOverlap]);
    one_talker.push_back(result.probs[kOsdOneTalker]);
  }
  // `unique` finds only equal neighbours, so the values are sorted first; the tail it returns is
  // then empty exactly when no two windows gave the same probability.
  std::ranges::sort(one_talker);
  EXPECT_EQ(std::ranges::unique(one_talker).begin(), one_talker.end());
}

}  // namespace
}  // namespace quorvelex
