#include "denoise/presenter/presenter_decisions.h"

#include <algorithm>
#include <array>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/allocations.h"

namespace quorvelex::webrtc {
namespace {

using testing::ElementsAre;

// Raises the state score: the gate stays shut, and the rate is at its cap.
constexpr PresenterSideOutputs kRising = {.a = 0.3f, .b = 0.3f, .p = 0.5f, .q = 0.5f};
// Lets it decay slowly without teaching the level models.
constexpr PresenterSideOutputs kDecaying = {.a = 0.3f, .b = 0.3f, .p = 0.5f, .q = 0.01f};

TEST(PresenterDecisions, StartFromTheirInitialModels) {
  PresenterDecisions decisions(11);
  std::array<int32_t, 2> indices{-1, -1};
  std::array<int32_t, 4> means{}, weights{}, variances{};
  decisions.GetStatistics(indices.data(), means.data(), weights.data(), variances.data());
  EXPECT_THAT(indices, ElementsAre(0, 0));
  EXPECT_THAT(means, ElementsAre(250, 450, -440, -250));
  EXPECT_THAT(weights, ElementsAre(50, 50, 50, 50));
  EXPECT_THAT(variances, ElementsAre(1440, 1440, 1440, 1440));
  EXPECT_EQ(decisions.state_index(), 0);

  // Any of the arrays may be missing.
  means.fill(7);
  decisions.GetStatistics(nullptr, means.data(), nullptr, nullptr);
  EXPECT_THAT(means, ElementsAre(250, 450, -440, -250));
  decisions.GetStatistics(nullptr, nullptr, nullptr, nullptr);
}

TEST(PresenterDecisions, DecideOnEveryTenthFrameFromTheLastReset) {
  PresenterDecisions decisions(10);
  for (int round = 0; round < 2; ++round) {
    for (int frame = 1; frame <= 25; ++frame) {
      EXPECT_EQ(decisions.DecisionDue(), frame % 10 == 0) << round << " " << frame;
      decisions.EndFrame();
    }
    decisions.Reset();
  }
}

TEST(PresenterDecisions, BoundTheRiseOfTheStateScore) {
  PresenterDecisions decisions(10);
  float score = 0.0f;
  for (int i = 0; i < 200; ++i) {
    decisions.Decide({.a = 0.5f, .b = 0.5f, .p = 0.2f, .q = 1.0f});
    const float next = decisions.state().score();
    // Within the rounding of one float32 addition.
    ASSERT_LE(next - score, 0.5f * 0.1f * (1.0f - score) + 1e-7f) << i;
    ASSERT_GE(next, score);
    ASSERT_LE(next, 1.0f);
    score = next;
  }
  EXPECT_GT(score, 0.99f);
}

TEST(PresenterDecisions, TreatAGateOfExactlyThePointNineFiveApart) {
  // The score decays only above 0.95, while the level models learn from 0.95 on.
  for (const float p : {0.95f, 0.951f, 0.949f}) {
    PresenterDecisions decisions(10);
    decisions.Decide({.a = 1.0f, .b = 1.0f, .p = p, .q = 0.5f});
    EXPECT_EQ(decisions.state().score() > 0.0f, p <= 0.95f) << p;
    EXPECT_EQ(decisions.level_model_a().means()[1] != 45.0f, p >= 0.95f) << p;
    EXPECT_EQ(decisions.level_model_b().means()[1] != -25.0f, p >= 0.95f) << p;
  }
}

TEST(PresenterDecisions, EnterTheStateOnTheHundredAndFirstHighScoreAndLeaveItAfterSixHundredLow) {
  for (int round = 0; round < 2; ++round) {
    PresenterDecisions decisions(14);
    // Decisions with a score above 0.9 in the window so far.
    int high = 0;
    int decided = 0;
    while (decisions.state_index() == 0) {
      ASSERT_LT(++decided, 1000) << round;
      decisions.Decide(kRising);
      if (decisions.state().score() > 0.9f) ++high;
    }
    EXPECT_EQ(high, 101) << round;
    EXPECT_EQ(decisions.conditioning_rows().state, 1);

    // Decay below 0.5 first: the run of low scores starts there.
    while (decisions.state().score() >= 0.5f) {
      decisions.Decide(kDecaying);
      ASSERT_EQ(decisions.state_index(), 1);
    }
    for (int low = 2; low <= 601; ++low) {
      decisions.Decide(kDecaying);
      ASSERT_EQ(decisions.state_index(), low == 601 ? 0 : 1) << low;
    }

    // The window restarted empty: entering again takes another 101 high scores.
    high = 0;
    while (decisions.state_index() == 0) {
      decisions.Decide(kRising);
      if (decisions.state().score() > 0.9f) ++high;
    }
    EXPECT_EQ(high, 101) << round;
  }
}

TEST(PresenterDecisions, LowScoresNeverStartTheWindow) {
  PresenterDecisions decisions(14);
  for (int i = 0; i < 5000; ++i) decisions.Decide(kDecaying);
  EXPECT_EQ(decisions.state_index(), 0);
  // One high score in an otherwise low window counts once, and then falls out again.
  int high = 0;
  while (decisions.state_index() == 0) {
    decisions.Decide(kRising);
    if (decisions.state().score() > 0.9f) ++high;
  }
  EXPECT_EQ(high, 101);
}

TEST(PresenterDecisions, MoveTheLevelsWithHysteresisOnLoudAndQuietStretches) {
  PresenterDecisions decisions(10);
  const PresenterLevelStep levels = PresenterLevelStepA();
  int32_t previous = 0;
  int ups = 0;
  int downs = 0;
  for (int i = 0; i < 6000; ++i) {
    // A loud stretch, then a quiet one, then loud again.
    const float a = i < 2000 || i >= 4000 ? 0.9f : 0.1f;
    decisions.Decide({.a = a, .b = 0.5f, .p = 1.0f, .q = 0.01f});
    const int32_t index = decisions.level_index_a();
    const float threshold = decisions.level_model_a().threshold();
    ASSERT_LE(std::abs(index - previous), 1) << i;
    if (index > previous) {
      ++ups;
      ASSERT_GE(threshold, 1.5f + (levels.levels[previous] + levels.levels[index]) * 0.5f) << i;
    } else if (index < previous) {
      ++downs;
      ASSERT_LE(threshold, (levels.levels[previous] + levels.levels[index]) * 0.5f - 0.5f) << i;
    }
    previous = index;
    const PresenterConditioningRows rows = decisions.conditioning_rows();
    ASSERT_EQ(rows.level_a, index);
    ASSERT_EQ(rows.level_b, decisions.level_index_b());
    ASSERT_LE(rows.level_b, 2);
    ASSERT_EQ(rows.state, 1);
  }
  EXPECT_GT(ups, 1);
  EXPECT_GT(downs, 0);
}

TEST(PresenterDecisions, OfStateModeConditionOnTheStateAlone) {
  PresenterDecisions decisions(14);
  for (int i = 0; i < 3000; ++i) decisions.Decide({.a = 1.0f, .b = 1.0f, .p = 1.0f, .q = 0.5f});
  EXPECT_GT(decisions.level_index_a(), 0);
  const PresenterConditioningRows rows = decisions.conditioning_rows();
  EXPECT_EQ(rows.level_a, 0);
  EXPECT_EQ(rows.level_b, 0);
  EXPECT_EQ(rows.state, decisions.state_index());
}

// With the gate open, so that the level models learn as well.
TEST(PresenterDecisions, AllocateNothing) {
  PresenterDecisions decisions(12);
  std::array<int32_t, 8> means_before{};
  decisions.GetStatistics(nullptr, means_before.data(), nullptr, nullptr);
  // What the state and level indices took, without allocating to note it.
  std::array<bool, 64> states{};
  std::array<bool, 64> levels{};
  const int64_t allocations = test::CountOwnAllocations([&] {
    for (int i = 0; i < 10000; ++i) {
      if (decisions.DecisionDue()) {
        // Every other decision learns, at two levels in turn.
        PresenterSideOutputs outputs = i % 7000 < 3000 ? kRising : kDecaying;
        if (i / 10 % 2 == 0) outputs = {.a = i % 40 == 0 ? 0.2f : 0.8f, .b = 0.5f, .p = 1.0f};
        decisions.Decide(outputs);
        states.at(decisions.state_index()) = true;
        levels.at(decisions.level_index_a()) = true;
      }
      decisions.EndFrame();
    }
  });
  EXPECT_EQ(allocations, 0);
  // Every path ran: the models learnt, and the state and the level moved.
  std::array<int32_t, 8> means_after{};
  decisions.GetStatistics(nullptr, means_after.data(), nullptr, nullptr);
  EXPECT_NE(means_after, means_before);
  EXPECT_GT(std::count(states.begin(), states.end(), true), 1);
  EXPECT_GT(std::count(levels.begin(), levels.end(), true), 1);
}

}  // namespace
}  // namespace quorvelex::webrtc
