/*
 * Checks the path from chunk scores to talk segments: ChooseAdaptiveThreshold decides whether the
 * scores form one population or two, ThresholdFromChoice turns that choice into a threshold, and
 * SegmentsFromScores and SegmentConfidence apply and weigh the result. The threshold cases use
 * hand-made choices, so they do not depend on a fit.
 */
#include "talk_time/threshold_choice.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using testing::ElementsAre;
using testing::FloatEq;

// Takes standard deviations because the cases are easier to read that way; the choice itself holds
// variances.
ScoreGmmChoice Two(double mean0, double sd0, double mean1, double sd1) {
  return {2, {mean0, mean1}, {sd0 * sd0, sd1 * sd1}, {0.5, 0.5}, 1.0};
}

ScoreGmmChoice One(double mean, double sd) { return {1, {mean}, {sd * sd}, {1.0}, 0.0}; }

TEST(ThresholdFromChoice, FollowsThePopulations) {
  // In the first case the lower edge is 0.2 + 0.1 = 0.3 and the upper is 0.8 - 1.5 * 0.2 = 0.5.
  // The single populations subtract 0.25, 0.5 and 1 deviations at means 0.3, 0.38 and 0.75. The
  // floor of 0.3 holds for one population only, as the overlapping pair yields 0.25.
  const struct {
    ScoreGmmChoice choice;
    double threshold;
  } cases[] = {
      {Two(0.2, 0.1, 0.8, 0.2), 0.4},  // midway between 0.3 and 0.5
      {Two(0.8, 0.2, 0.2, 0.1), 0.4},  // either order
      {Two(0.25, 0.25, 0.875, 0.25), 0.5},
      {Two(0.25, 0.125, 0.375, 0.125), 0.25},  // they overlap: the lower mean
      {Two(0.35, 0.1, 0.9, 0.1), 0.35},
      {One(0.3, 0.2), 0.3},  // 0.25, raised to the floor
      {One(0.38, 0.1), 0.33},
      {One(0.75, 0.125), 0.625},
      {One(std::numeric_limits<double>::quiet_NaN(), 0.1), 0.3},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ThresholdFromChoice(c.choice), c.threshold, 1e-12) << c.choice.means[0];
  }
}

TEST(ChooseAdaptiveThreshold, NeedsTwoScoresOfAQuarterOrMore) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ChooseAdaptiveThreshold(std::vector<float>{0.1f, 0.2f, 0.249f}).count, -1);
  // Only 0.9 counts here, since a NaN is not a quarter or more, and one score is too few.
  EXPECT_EQ(ChooseAdaptiveThreshold(std::vector<float>{0.0f, 0.9f, nan}).count, -1);
  EXPECT_EQ(ChooseAdaptiveThreshold(std::vector<float>{0.25f, 0.25f}).count, 1);
}

TEST(ChooseAdaptiveThreshold, TellsOnePopulationFromTwo) {
  std::vector<float> one;
  std::vector<float> two;
  for (int i = 0; i < 60; ++i) {
    // Runs from -0.03 to 0.03, which gives each population some width but hardly shifts its mean.
    const float jitter = 0.01f * static_cast<float>(i % 7 - 3);
    one.push_back(0.6f + jitter);
    two.push_back((i % 2 ? 0.3f : 0.8f) + jitter);
  }
  const ScoreGmmChoice single = ChooseAdaptiveThreshold(one);
  EXPECT_EQ(single.count, 1);
  EXPECT_NEAR(single.means[0], 0.6, 0.005);
  EXPECT_NEAR(single.weights[0], 1.0, 1e-9);

  const ScoreGmmChoice pair = ChooseAdaptiveThreshold(two);
  ASSERT_EQ(pair.count, 2);
  EXPECT_NEAR(std::min(pair.means[0], pair.means[1]), 0.3, 0.005);
  EXPECT_NEAR(std::max(pair.means[0], pair.means[1]), 0.8, 0.005);
  EXPECT_GT(pair.separation, 10);

  // A small second population does not count, however well it fits.
  std::vector<float> rare = one;
  // Two of 62 scores, about 3 percent.
  rare.push_back(0.95f);
  rare.push_back(0.95f);
  EXPECT_EQ(ChooseAdaptiveThreshold(rare).count, 1);
}

TEST(SegmentsFromScores, KeepsRunsOfTwoChunksOrMore) {
  // Chunks 1 and 2 become 2 * 1.5 = 3.0 to 4 * 1.5 = 6.0; the last chunk stands alone and is
  // dropped.
  EXPECT_THAT(SegmentsFromScores(std::vector<float>{0.0f, 0.9f, 0.9f, 0.2f, 0.9f}, 0.5),
              ElementsAre(Segment{3.0, 6.0}));
  // A score equal to the threshold is not above it; a run may reach the last chunk.
  EXPECT_THAT(SegmentsFromScores(std::vector<float>{0.9f, 0.9f, 0.5f, 0.6f, 0.6f, 0.7f}, 0.5),
              ElementsAre(Segment{1.5, 4.5}, Segment{6.0, 10.5}));
  EXPECT_TRUE(SegmentsFromScores({}, 0.5).empty());
}

TEST(SegmentConfidence, AveragesThePositiveScoresOfEachSegment) {
  const std::vector<float> scores = {0.8f, 0.6f, -0.2f, 0.0f, 0.0f, 0.9f};
  const std::vector<Segment> segments = {{1.5, 6.0}, {6.0, 9.0}, {0.0, 3.0}, {7.5, 30.0}};
  const SegmentStats stats = SegmentConfidence(segments, scores);
  // The first segment covers 0.8, 0.6 and -0.2, and the mean of the positive two is 0.7. The
  // second has no positive score and gets 0. The others reach past the scores and use only the
  // chunks that exist.
  EXPECT_THAT(stats.confidences, ElementsAre(FloatEq(0.7f), 0.0f, 0.8f, 0.9f));
  // Lengths are not clipped: the last segment counts its full 22.5 s.
  EXPECT_DOUBLE_EQ(stats.total_seconds, 4.5 + 3.0 + 3.0 + 22.5);
  // The confidences are single precision, their sum double.
  EXPECT_NEAR(stats.weighted_seconds, 0.7 * 4.5 + 0.8 * 3 + 0.9 * 22.5, 1e-5);

  const SegmentStats none = SegmentConfidence({}, scores);
  EXPECT_EQ(none.total_seconds, 0.0);
  EXPECT_TRUE(none.confidences.empty());
}

}  // namespace
}  // namespace quorvelex
