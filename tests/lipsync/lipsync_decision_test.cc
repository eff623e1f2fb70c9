// The decision on scripted levels and scores, and the level that drives it.

#include "lipsync/lipsync_decision.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lipsync/level_tracker.h"
#include "lipsync/window_vote.h"

namespace quorvelex::quorvel {
namespace {

using testing::ElementsAreArray;

// Feeds the lip-sync decision hand-made level readings and class scores, so that its warm-up,
// hold, candidate and silence rules show in the class numbers it returns. The level tracker and
// the window vote are checked on their own, with constant frames and short lists of votes. All
// three objects carry state from call to call, so the order of calls is part of each case, and a
// row of a table gets a fresh object.
constexpr float kSilent = -std::numeric_limits<float>::infinity();

// Scores that favour `best`, counted from 1.
ClassScores Favouring(int best) {
  ClassScores scores;
  scores.fill(0.05f);
  // Classes count from 1 and the array from 0, so class 9 is scores[8]; `best` must be at least 1.
  scores[best - 1] = 0.3f;
  return scores;
}

// A loud frame with no change of amplitude, so the candidate stays.
constexpr LevelReading kLoud = {.level_db = -20.0f, .smoothed = 0.1f};
// A loud frame where the amplitude turns, so the candidate moves to the best class.
constexpr LevelReading kTurning = {
    .level_db = -20.0f, .smoothed = 0.1f, .change = 0.01f, .previous_change = -0.01f};
constexpr LevelReading kSilence = {.level_db = kSilent};

class DecisionTest : public testing::Test {
 protected:
  // Spends the 20 warm-up frames on class 9, which the tests that call this never expect
  // afterwards. A failed ASSERT_EQ leaves this helper but not the test that called it.
  void WarmUp() {
    for (int frame = 0; frame < 20; ++frame) ASSERT_EQ(decision_.Decide(kLoud, Favouring(9)), 0);
  }

  // Makes one decision per entry. `best` is indexed along with `levels`, so it must be at least as
  // long.
  std::vector<int32_t> Run(const std::vector<LevelReading>& levels, const std::vector<int>& best) {
    std::vector<int32_t> reported;
    for (size_t i = 0; i < levels.size(); ++i) {
      reported.push_back(decision_.Decide(levels[i], Favouring(best[i])));
    }
    return reported;
  }

  LipsyncDecision decision_;
};

TEST_F(DecisionTest, WarmsUpForTwentyFramesWhateverTheScores) {
  WarmUp();
  EXPECT_EQ(decision_.Decide(kLoud, Favouring(3)), 3);
}

// Class 4 follows silence and is reported for five frames. The turns to class 7 fall inside that
// hold and never show. The next turn, to class 8, comes when the hold is over and is reported in
// the same frame; the last frame has no turn, so its class 2 is ignored.
TEST_F(DecisionTest, AClassAfterSilenceIsReportedAtOnceAndHeldForFiveFrames) {
  WarmUp();
  EXPECT_THAT(Run({kSilence, kLoud, kTurning, kTurning, kTurning, kTurning, kTurning, kLoud},
                  {1, 4, 7, 7, 7, 7, 8, 2}),
              ElementsAreArray({0, 4, 4, 4, 4, 4, 8, 8}));
}

// Class 5 lasts six frames, one more than the hold: when the hold ends the candidate is still 5,
// because no loud frame without a turn could make it 6.
TEST_F(DecisionTest, WithoutSilenceTheFirstClassStartsTheHold) {
  WarmUp();
  // The first decision frame's class is both current and candidate; later classes wait for a turn.
  EXPECT_THAT(
      Run({kLoud, kLoud, kLoud, kLoud, kLoud, kLoud, kTurning, kLoud}, {5, 6, 6, 6, 6, 6, 2, 3}),
      ElementsAreArray({5, 5, 5, 5, 5, 5, 2, 2}));
}

// The rows differ only in the two changes. A turn from -0.00005 to 0.00005 is too small to count,
// while one from 0.00001 to -0.0002 does. A rise counts when it grows from 0.0001 to 0.0003 but
// not to 0.00015, and a steepening fall does not count.
TEST_F(DecisionTest, TheCandidateMovesOnlyWhereTheAmplitudeTurnsOrKeepsRising) {
  const std::vector<LevelReading> changes = {
      {.level_db = -20, .smoothed = 0.1f, .change = 0.00005f, .previous_change = -0.00005f},
      {.level_db = -20, .smoothed = 0.1f, .change = -0.0002f, .previous_change = 0.00001f},
      {.level_db = -20, .smoothed = 0.1f, .change = 0.0003f, .previous_change = 0.0001f},
      {.level_db = -20, .smoothed = 0.1f, .change = 0.00015f, .previous_change = 0.0001f},
      {.level_db = -20, .smoothed = 0.1f, .change = -0.0003f, .previous_change = -0.0001f},
  };
  const std::vector<bool> moves = {false, true, true, false, false};
  for (size_t i = 0; i < changes.size(); ++i) {
    LipsyncDecision decision;
    for (int frame = 0; frame < 20; ++frame) decision.Decide(kLoud, Favouring(9));
    // Five frames of class 1 use up its hold, so that only the candidate rule decides what
    // follows.
    for (int frame = 0; frame < 5; ++frame) decision.Decide(kLoud, Favouring(1));
    decision.Decide(changes[i], Favouring(12));
    // This frame has no change and cannot bring in its own class 3, so the answer shows the
    // candidate that the frame before left: 12 if it moved, otherwise 1.
    EXPECT_EQ(decision.Decide(kLoud, Favouring(3)), moves[i] ? 12 : 1) << i;
  }
}

TEST_F(DecisionTest, SilentAndQuietFramesReportZero) {
  struct Case {
    LevelReading level;
    bool active;
  };
  const Case cases[] = {
      {{.level_db = -46.0f, .smoothed = 0.1f}, false},
      {{.level_db = -45.99f, .smoothed = 0.1f}, true},
      {{.level_db = -30.0f, .smoothed = 0.008f}, false},
      // The quiet gate's level condition holds for every level.
      {{.level_db = -30.0f, .smoothed = 0.0099f}, false},
      {{.level_db = -30.0f, .smoothed = 0.0101f}, true},
  };
  for (const Case& c : cases) {
    LipsyncDecision decision;
    // The first frame after the warm-up reports its class at once, so a 0 below comes from a gate
    // and not from a hold.
    for (int frame = 0; frame < 20; ++frame) decision.Decide(kLoud, Favouring(9));
    EXPECT_EQ(decision.Decide(c.level, Favouring(6)), c.active ? 6 : 0) << c.level.level_db;
  }
}

TEST_F(DecisionTest, TiesGoToTheLowerClass) {
  WarmUp();
  ClassScores scores;
  scores.fill(0.1f);
  // Indices 4 and 10 are classes 5 and 11.
  scores[4] = scores[10] = 0.2f;
  EXPECT_EQ(decision_.Decide(kLoud, scores), 5);
}

TEST(LevelTracker, MeasuresTheTwoFramesBeforeTheLatest) {
  LevelTracker tracker;
  std::array<int16_t, kFrameSamples> frame;
  frame.fill(1000);
  // The latest frame is not measured yet, so the window still holds only zeros, whose level is
  // minus infinity.
  EXPECT_EQ(tracker.Update(frame).level_db, kSilent);
  // Half zeros and half 1000 give a root mean square of 707.1, which is cut to the whole number
  // 707 before the logarithm. One frame later the window is full and gives 1000.
  EXPECT_NEAR(tracker.Update(frame).level_db, 20 * std::log10(707.0 / 32768), 1e-4);
  EXPECT_NEAR(tracker.Update(frame).level_db, 20 * std::log10(1000.0 / 32768), 1e-4);
  // A constant 164 is just below the silence floor of -46 dBFS, and 165 just above.
  for (const int16_t value : {164, 165}) {
    LevelTracker constant;
    frame.fill(value);
    // Two frames fill the window, and the third call measures them: 164 gives -46.01 dBFS and 165
    // gives -45.96.
    for (int i = 0; i < 2; ++i) constant.Update(frame);
    const float level = constant.Update(frame).level_db;
    EXPECT_EQ(level <= -46.0f, value == 164) << level;
  }
}

TEST(LevelTracker, SmoothsTheAmplitudeAndReportsItsLastTwoChanges) {
  LevelTracker tracker;
  std::array<int16_t, kFrameSamples> frame;
  frame.fill(16384);
  tracker.Update(frame);
  const LevelReading first = tracker.Update(frame);  // the window is half full
  // The smoothed value starts from 0 and moves a tenth of the way to each new amplitude: here 0.1
  // * 11585 / 32768, about 0.0354. The next call has a full window of amplitude 0.5 and reaches
  // about 0.0818.
  EXPECT_NEAR(first.smoothed, 0.1 * std::floor(std::sqrt(16384.0 * 16384 / 2)) / 32768, 1e-6);
  const LevelReading second = tracker.Update(frame);
  EXPECT_FLOAT_EQ(second.previous_change, first.change);
  EXPECT_NEAR(second.smoothed, first.smoothed + 0.1 * (0.5 - first.smoothed), 1e-6);
}

TEST(WindowVote, ReportsAStateFromItsSecondConfidentEvaluationInARow) {
  struct Case {
    std::vector<int> votes;
    std::vector<uint32_t> reported;
  };
  // The two votes in a row need not agree: 1 then 2 reports 2, the later one. A vote for class 0
  // reports 0 and breaks the run, so the count starts again after it.
  const Case cases[] = {
      {{1, 1}, {0, 1}},
      {{1, 2}, {0, 2}},
      {{2, 0, 2}, {0, 0, 0}},
      {{1, 1, 1, 0}, {0, 1, 1, 0}},
      {{1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    WindowVote vote;
    std::vector<uint32_t> reported;
    for (const int v : c.votes) {
      WindowProbabilities p = {0.05f, 0.05f, 0.05f};
      p[v] = 0.95f;
      reported.push_back(vote.Evaluate(p));
    }
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(WindowVote, ConfidenceIsStrictlyAboveNineTenthsAndNaNIsNone) {
  const float nine_tenths = 0.9f;  // just below 0.9
  const float above = std::nextafter(nine_tenths, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One evaluation alone reports 0 whatever its confidence, so each input is given twice.
  const auto twice = [](WindowProbabilities p) {
    WindowVote vote;
    vote.Evaluate(p);
    return vote.Evaluate(p);
  };
  // Comparing with `>=` against 0.9f would report 1 here.
  EXPECT_EQ(twice({0, nine_tenths, 0}), 0u);
  EXPECT_EQ(twice({0, above, 0}), 1u);
  EXPECT_EQ(twice({0, 0, above}), 2u);
  EXPECT_EQ(twice({1, 0, 0}), 0u);
  // Comparisons with NaN are false, so no class passes the threshold.
  EXPECT_EQ(twice({nan, nan, nan}), 0u);
}

}  // namespace
}  // namespace quorvelex::quorvel
