// The modules as the library builds them, with their network's build forced.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/binary_detector_impl.h"
#include "classifier/four_class_tracker_impl.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::BuildTest;

constexpr int kFirstDecision = 101;
constexpr int kPeriod = 25;

// Kind 8's raw class and class-2 probability at every decision over `samples`.
std::vector<float> Decisions(FourClassTrackerImpl& module, const std::vector<int16_t>& samples) {
  std::vector<float> decisions;
  FourClassTrackerResult last{};
  for (size_t at = 0; at + kFrameSamples <= samples.size(); at += kFrameSamples) {
    EXPECT_EQ(module.ProcessFrame(&samples[at], kFrameSamples), 0);
    FourClassTrackerResult result{};
    module.GetResult(&result);
    if (result.probability != last.probability) {
      decisions.push_back(static_cast<float>(result.raw_class));
      decisions.push_back(result.probability);
    }
    last = result;
  }
  return decisions;
}

class ClassifierModuleTest : public BuildTest {};

// The streaming builds keep convolution rows between decisions; a second Init must drop them, as
// the window it clears no longer matches them.
TEST_P(ClassifierModuleTest, SecondInitStartsAFreshWindow) {
  const std::vector<int16_t> voice = test::SyntheticVoice(300 * kFrameSamples, 5);
  std::vector<int16_t> other = test::SyntheticVoice(137 * kFrameSamples, 6);
  // The log-mel stage runs on across Init, as the audio does; its pre-emphasis then starts from
  // this sample, as a fresh one starts from 0. Everything else reaches no decision.
  other.back() = 0;
  FourClassTrackerImpl fresh(GetParam());
  ASSERT_TRUE(fresh.Init(nullptr));
  const std::vector<float> expected = Decisions(fresh, voice);
  ASSERT_GE(expected.size(), 2 * 8u);

  FourClassTrackerImpl reused(GetParam());
  ASSERT_TRUE(reused.Init(nullptr));
  Decisions(reused, other);
  ASSERT_TRUE(reused.Init(nullptr));
  EXPECT_EQ(Decisions(reused, voice), expected);
}

// Streaming equals the full pass: the SSE build streams, the plain one never does, and their
// results agree bit for bit.
TEST(ClassifierModule, StreamingAgreesWithTheFullPass) {
  const std::vector<int16_t> voice = test::SyntheticVoice(400 * kFrameSamples, 7);
  FourClassTrackerImpl streaming(CpuFeatureLevel::Sse2);
  FourClassTrackerImpl full(CpuFeatureLevel::None);
  ASSERT_TRUE(streaming.Init(nullptr));
  ASSERT_TRUE(full.Init(nullptr));
  const std::vector<float> decisions = Decisions(streaming, voice);
  EXPECT_GE(decisions.size(), 2 * 10u);
  EXPECT_EQ(decisions, Decisions(full, voice));
}

INSTANTIATE_TEST_SUITE_P(, ClassifierModuleTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse2,
                                         CpuFeatureLevel::Avx2),
                         test::LevelName);

TEST(ClassifierProbabilities, NeverOverflow) {
  EXPECT_EQ(SecondProbability(0.0f, 0.0f), 0.5f);
  EXPECT_EQ(SecondProbability(1000.0f, 0.0f), 0.0f);
  EXPECT_EQ(SecondProbability(0.0f, 1000.0f), 1.0f);
  EXPECT_EQ(SecondProbability(-1000.0f, -1000.0f), 0.5f);
  EXPECT_FLOAT_EQ(SecondProbability(1.0f, 2.0f), 1.0f / (std::exp(-1.0f) + 1.0f));
  EXPECT_EQ(FourClassProbability(std::array{500.0f, 0.0f, 500.0f, 0.0f}, 2), 0.5f);
  EXPECT_EQ(FourClassProbability(std::array{-900.0f, -900.0f, -900.0f, -900.0f}, 2), 0.25f);
}

// Kind 9 feeds its smoother the probability and the level, and never runs the vote.
TEST(ClassifierModule, Kind9ReportsOnlyItsDetector) {
  BinaryDetectorImpl module(4, CpuFeatureLevel::None);
  ASSERT_TRUE(module.Init(nullptr));
  const std::vector<int16_t> voice =
      test::SyntheticVoice((kFirstDecision + 2 * kPeriod) * kFrameSamples, 8);
  for (size_t at = 0; at < voice.size(); at += kFrameSamples) {
    ASSERT_EQ(module.ProcessFrame(&voice[at], kFrameSamples), 0);
  }
  BinaryDetectorResult result{};
  module.GetResult(&result);
  EXPECT_GT(result.probability, 0.0f);
  EXPECT_EQ(result.smoothed_class, 0u);
  EXPECT_EQ(result.vote, 0u);
}

}  // namespace
}  // namespace quorvelex
