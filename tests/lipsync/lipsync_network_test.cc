// The lip-sync network and its front end against their PyTorch twin, in every build.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/lipsync.h"
#include "lipsync/lipsync_model_calculator.h"
#include "lipsync/mfcc_front_end.h"
#include "support/allocations.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex::quorvel {
namespace {

using enum CpuFeatureLevel;
using lipsync::kCepstra;
using lipsync::kClasses;
using lipsync::kFeatureFrames;
using lipsync::kRowSize;

// Runs the lip-sync calculator and the cepstral front end over recorded fixture arrays at three
// CPU levels, and compares scores, window states, probabilities and cepstra with the stored ones.
// Each stage gets its input from the fixture and not from the stage before, so an error shows up
// in the stage that made it. Two further tests need no reference output: one counts when the
// window classifier runs, the other checks softmax at the limits of float.
const ArraySet& kFixture = fixtures::kLipsync;

// The cepstra lie flat in one array, kCepstra floats to a hop.
int FixtureHops() { return static_cast<int>(kFixture.Find<float>("cepstra").size()) / kCepstra; }

// The window of `hop`: its cepstra and the 19 before, zeros before the first.
FeatureWindow FeaturesAt(int hop) {
  const std::span<const float> cepstra = kFixture.Find<float>("cepstra");
  FeatureWindow window{};
  for (int f = 0; f < kFeatureFrames; ++f) {
    // The newest hop goes in the last row. For hop 3, rows 0 to 15 keep their zeros and row 16
    // takes hop 0. `hop` must be below FixtureHops(), as the upper end is not checked.
    const int source = hop - (kFeatureFrames - 1) + f;
    if (source >= 0) std::copy_n(&cepstra[source * kCepstra], kCepstra, window[f].begin());
  }
  return window;
}

// Scores lie hop after hop, kClasses to each; states have one entry per hop.
struct NetworkRun {
  std::vector<float> scores;
  std::vector<int32_t> states;
};

// The calculator remembers earlier calls for its window states, so it must come in fresh and see
// the hops in order from 0.
NetworkRun RunFixture(LipsyncModelCalculator& calculator) {
  NetworkRun run;
  for (int hop = 0; hop < FixtureHops(); ++hop) {
    const FeatureWindow features = FeaturesAt(hop);
    ClassScores scores;
    // A value that is no window class, so that a call which leaves the state unwritten fails the
    // comparison.
    uint32_t state = 99;
    // Only Calculate is counted: the features are built before it and the results are stored after
    // it.
    EXPECT_EQ(test::CountAllocations([&] { calculator.Calculate(features, scores, &state); }), 0);
    run.scores.insert(run.scores.end(), scores.begin(), scores.end());
    run.states.push_back(static_cast<int32_t>(state));
  }
  return run;
}

class LipsyncBuildTest : public test::BuildTest {};

TEST_P(LipsyncBuildTest, TheFrameNetworkReproducesTheFixture) {
  // Twenty layers in single precision stay within 1.5e-6 of the double-precision scores; an
  // untrained score moves by 1e-2 from one hop to the next.
  constexpr float kScoreTolerance = 5e-6f;
  const auto calculator = CreateLipsyncModelCalculator(GetParam());
  const NetworkRun run = RunFixture(*calculator);
  EXPECT_LT(test::MaxDifference(run.scores, kFixture.Find<float>("scores")), kScoreTolerance);
  EXPECT_THAT(run.states, testing::ElementsAreArray(kFixture.Find<int32_t>("window_states")));
  for (int hop = 0; hop < FixtureHops(); ++hop) {
    // Whatever the reference says, the scores of a hop must be a distribution: none negative, and
    // a sum of 1.
    const auto scores = std::span(run.scores).subspan(hop * kClasses, kClasses);
    EXPECT_NEAR(std::accumulate(scores.begin(), scores.end(), 0.0), 1.0, 1e-6);
    EXPECT_GE(*std::min_element(scores.begin(), scores.end()), 0.0f);
  }
}

TEST_P(LipsyncBuildTest, TheWindowClassifierReproducesTheFixture) {
  // Its logits reach 10, and single precision keeps the probabilities within 6e-6.
  constexpr float kProbabilityTolerance = 2e-5f;
  const std::span<const float> rows = kFixture.Find<float>("rows");
  const std::span<const float> expected = kFixture.Find<float>("window_probabilities");
  // With no expected values the loop below would not run and the test would pass without checking
  // anything.
  ASSERT_FALSE(expected.empty());
  const auto calculator = CreateLipsyncModelCalculator(GetParam());
  const auto window = std::make_unique<WindowRows>();
  // Evaluation e sees the rows of hops 25 e - 75 to 25 e + 24, zeros before the first.
  for (size_t e = 0; e < expected.size() / lipsync::kWindowClasses; ++e) {
    for (int r = 0; r < lipsync::kWindowRows; ++r) {
      // Evaluation 0 has 75 rows of zeros and then hops 0 to 24; evaluation 3, with hops 0 to 99,
      // is the first without zeros.
      const int hop = static_cast<int>(e) * 25 + r - 75;
      (*window)[r].fill(0.0f);
      if (hop >= 0) std::copy_n(&rows[hop * kRowSize], kRowSize, (*window)[r].begin());
    }
    WindowProbabilities probabilities = {};
    calculator->Classify(*window, probabilities);
    EXPECT_LT(test::MaxDifference(probabilities, expected.subspan(3 * e, 3)), kProbabilityTolerance)
        << "evaluation " << e;
  }
}

TEST_P(LipsyncBuildTest, TheFrontEndReproducesTheFixture) {
  // Normalised cepstra reach 17, and single precision keeps them within 6e-5 of the twin's.
  constexpr float kCepstrumTolerance = 2e-4f;
  const std::span<const int16_t> pcm = kFixture.Find<int16_t>("pcm");
  // One front end takes all the frames in order; samples after the last whole frame are left out.
  MfccFrontEnd front_end;
  std::vector<float> cepstra;
  for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
    std::array<float, kCepstra> out;
    front_end.Compute(pcm.subspan(at).first<kFrameSamples>(), out);
    // Works in place, and must come before the comparison because the fixture holds normalised
    // cepstra.
    NormaliseCepstra(out);
    cepstra.insert(cepstra.end(), out.begin(), out.end());
  }
  EXPECT_LT(test::MaxDifference(cepstra, kFixture.Find<float>("cepstra")), kCepstrumTolerance);
}

// The prefix is empty, so a test is told apart by the level name at its end.
INSTANTIATE_TEST_SUITE_P(, LipsyncBuildTest, testing::Values(None, Sse41, Avx), test::LevelName);

TEST(LipsyncModelCalculator, EvaluatesItsWindowFirstAtTheTwentySixthCallAndThenEveryTwentyFifth) {
  // A window classifier whose every evaluation is confident of class 2.
  class Confident final : public LipsyncModelCalculator {
   public:
    // Only Classify is replaced; the frame network still runs, on the plain kernels.
    Confident() : LipsyncModelCalculator(kLipsyncKernelsPlain) {}
    void Classify(const WindowRows& /*window*/, WindowProbabilities& probabilities) override {
      ++evaluations;
      // Calculate has to hand over cleared probabilities at every evaluation.
      EXPECT_EQ(probabilities, (WindowProbabilities{}));
      probabilities = {0.0f, 0.0f, 1.0f};
    }
    int evaluations = 0;
  };
  Confident calculator;
  std::vector<uint32_t> states;
  for (int call = 1; call <= 76; ++call) {
    ClassScores scores;
    uint32_t state;
    // `state` has no initial value, so Calculate must write it on every call, also when no
    // evaluation is due. The hops run to 76, so the fixture needs at least 77.
    calculator.Calculate(FeaturesAt(call), scores, &state);
    states.push_back(state);
  }
  std::vector<uint32_t> expected(76, 0);
  // Evaluations fall on calls 26, 51 and 76. A state needs two confident ones in a row, so 2 first
  // appears at call 51, which is index 50.
  std::fill(expected.begin() + 50, expected.end(), 2);
  EXPECT_EQ(states, expected);
  EXPECT_EQ(calculator.evaluations, 3);
}

TEST(Softmax, KeepsItsBitsAndOnlyShiftsWhereTheSumOverflowsOrVanishes) {
  const std::array<float, 3> usual = {1.5f, -2.0f, 0.25f};
  std::array<float, 3> out;
  Softmax(usual, out, SoftmaxShift::kWhereNeeded);
  // The results are compared for exact equality, so the terms must be added in the order that
  // Softmax uses; another order could round differently.
  const float sum = (std::exp(1.5f) + std::exp(-2.0f)) + std::exp(0.25f);
  EXPECT_EQ(out, (std::array{std::exp(1.5f) / sum, std::exp(-2.0f) / sum, std::exp(0.25f) / sum}));
  // In float, exp(101.5) overflows to infinity and exp(-198.5) becomes 0, so dividing by the plain
  // sum would give NaN.
  for (const float offset : {100.0f, -200.0f}) {
    const std::array<float, 3> shifted = {usual[0] + offset, usual[1] + offset, usual[2] + offset};
    Softmax(shifted, out, SoftmaxShift::kWhereNeeded);
    // A common offset cancels out. Relative to the largest input the three are 0, -3.5 and -1.25,
    // so the first share is 1 / 1.3167, about 0.7595.
    EXPECT_NEAR(out[0], std::exp(0.0) / (1 + std::exp(-3.5) + std::exp(-1.25)), 1e-6) << offset;
    EXPECT_NEAR(out[0] + out[1] + out[2], 1.0f, 1e-6f);
  }
}

}  // namespace
}  // namespace quorvelex::quorvel
