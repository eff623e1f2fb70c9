#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/hold_smoother.h"
#include "classifier/level_meter.h"
#include "classifier/track_smoother.h"
#include "classifier/vote_smoother.h"

namespace quorvelex {
namespace {

// Feeds classes and collects one slot of the result after each.
template <class Smoother>
std::vector<uint32_t> Feed(Smoother& smoother, const std::vector<uint32_t>& classes,
                           uint32_t DecisionSmootherResult::*slot) {
  std::vector<uint32_t> out;
  for (const uint32_t c : classes) {
    smoother.Update(c);
    DecisionSmootherResult result;
    smoother.GetResult(result);
    out.push_back(result.*slot);
  }
  return out;
}

using R = DecisionSmootherResult;
using V = std::vector<uint32_t>;

TEST(HoldSmoother, HoldsBackClassOneForTwoDecisions) {
  HoldSmoother smoother;
  EXPECT_EQ(Feed(smoother, {1, 1, 1, 0, 1, 3, 2}, &R::smoothed_class), (V{2, 2, 1, 0, 2, 3, 2}));
  Feed(smoother, {1, 1, 1}, &R::smoothed_class);
  smoother.Reset();
  DecisionSmootherResult result;
  smoother.GetResult(result);
  EXPECT_EQ(result.smoothed_class, 1u);  // the result stays; the run restarts
  EXPECT_EQ(Feed(smoother, {1}, &R::smoothed_class), V{2});
}

TEST(VoteSmoother, ConfirmsRunsAndVotesOverTwenty) {
  VoteSmoother smoother;
  const V ones(12, 1);
  EXPECT_EQ(Feed(smoother, ones, &R::smoothed_class), (V{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  smoother.Reset();
  V votes = Feed(smoother, ones, &R::decision);
  EXPECT_EQ(votes, (V{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));  // ten confirmed 1s at the 12th
  // A 0 restarts the run: the next two 1s read 0 and count nothing.
  EXPECT_EQ(Feed(smoother, {0, 1, 1, 1}, &R::smoothed_class), (V{0, 0, 0, 1}));
  // Entries leave after 20: with only 0s the vote falls once fewer than ten 1s remain.
  const V zeros = Feed(smoother, V(20, 0), &R::decision);
  EXPECT_EQ(zeros.front(), 1u);
  EXPECT_EQ(zeros.back(), 0u);
}

TEST(VoteSmoother, HoldsForFourDecisionsAfterAProbabilityAboveOneFifth) {
  VoteSmoother smoother;
  std::vector<uint32_t> holds;
  for (const float p : {0.1f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.19f}) {
    smoother.UpdateHold(p);
    DecisionSmootherResult result;
    smoother.GetResult(result);
    holds.push_back(result.hold);
  }
  // 0.2 in single precision lies above 0.2 in double.
  EXPECT_EQ(holds, (V{0, 1, 1, 1, 1, 1, 0, 0}));
}

// The detector's flag after each call, over a scripted stream.
std::vector<uint32_t> Detect(VoteSmoother& smoother, int calls, float probability, float level) {
  std::vector<uint32_t> flags;
  for (int i = 0; i < calls; ++i) {
    smoother.UpdateDetector(probability, level);
    DecisionSmootherResult result;
    smoother.GetResult(result);
    flags.push_back(result.detected);
  }
  return flags;
}

TEST(VoteSmoother, DetectsLoudLowProbabilityStretchesEveryTwentyDecisions) {
  VoteSmoother smoother;
  const V first = Detect(smoother, 120, 0.1f, -30.0f);
  EXPECT_EQ(std::count(first.begin(), first.end() - 1, 1u), 0);  // nothing before the 120th
  EXPECT_EQ(first.back(), 1u);
  // Quiet input no longer counts as active, but the flag waits for the next evaluation.
  const V quiet = Detect(smoother, 120, 0.1f, -50.0f);
  EXPECT_EQ(quiet[18], 1u);
  EXPECT_EQ(quiet.back(), 0u);  // all of the last 120 inactive
  smoother.Reset();
  const V peaked = Detect(smoother, 120, 0.95f, -20.0f);
  EXPECT_EQ(peaked.back(), 0u);
  const V silent = Detect(smoother, 120, 0.0f, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(silent.back(), 0u);
}

TEST(TrackSmoother, ConfirmsBothTracksAndFlagsRunsOfTheSecondary) {
  TrackSmoother smoother;
  DecisionSmootherResult result;
  smoother.GetResult(result);
  EXPECT_EQ(result.tracking, 0u);  // as after Reset
  EXPECT_EQ(Feed(smoother, {2, 2, 2}, &R::smoothed_class), (V{1, 1, 2}));
  smoother.Reset();
  EXPECT_EQ(Feed(smoother, {3, 3, 1}, &R::smoothed_class), (V{0, 3, 1}));
  smoother.Reset();
  EXPECT_EQ(Feed(smoother, {1, 0, 3, 0, 3, 3, 2}, &R::tracking), (V{1, 1, 1, 1, 1, 0, 1}));
  smoother.Reset();
  // Ten confirmed 2s: the third to the twelfth of a run.
  const V primary = Feed(smoother, V(12, 2), &R::decision);
  EXPECT_EQ(primary[10], 1u);
  EXPECT_EQ(primary[11], 2u);
  smoother.Reset();
  // Seven confirmed 3s: the second to the eighth.
  const V secondary = Feed(smoother, V(8, 3), &R::secondary);
  EXPECT_EQ(secondary[6], 0u);
  EXPECT_EQ(secondary[7], 3u);
}

// Kind 9 reads its level at each decision: over the 101 frames before the first, and the 25 before
// each later one.
TEST(LevelMeter, AveragesWhatWasAddedSinceItWasRead) {
  const std::vector<int16_t> half_scale(160, 16384);
  const std::vector<int16_t> silence(160, 0);
  LevelMeter meter;
  EXPECT_EQ(meter.Take(), -std::numeric_limits<float>::infinity());
  for (int frame = 0; frame < 101; ++frame) meter.Add(half_scale);
  EXPECT_NEAR(meter.Take(), -6.0206f, 1e-4f);
  for (int frame = 0; frame < 25; ++frame) meter.Add(frame < 5 ? half_scale : silence);
  EXPECT_NEAR(meter.Take(), -6.0206f - 6.9897f, 1e-4f);  // a fifth of the power
  for (int frame = 0; frame < 25; ++frame) meter.Add(silence);
  EXPECT_EQ(meter.Take(), -std::numeric_limits<float>::infinity());
  meter.Add(half_scale);
  meter.Clear();
  EXPECT_EQ(meter.Take(), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace quorvelex
