/*
 * Checks how the talk-time events get their integer values and when they are due. Milestones
 * follow from the previous milestone alone, while NoTalkCheckpoints remembers which meeting times
 * it has passed, so its updates build on each other.
 */
#include "talk_time/talk_time_events.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

TEST(TalkTimeEvents, ValuesAreWholeAndSaturate) {
  EXPECT_EQ(EventValue(12.9), 12);
  // Fractions are cut towards zero, not rounded down.
  EXPECT_EQ(EventValue(-1.7), -1);
  EXPECT_EQ(EventValue(3.0e9), INT32_MAX);
  EXPECT_EQ(EventValue(-3.0e9), INT32_MIN);
  EXPECT_EQ(EventValue(std::numeric_limits<double>::quiet_NaN()), INT32_MIN);

  const PvadEvent event = NoTalkCheckpointEvent(30.0, 6.7f, 0.426f);
  EXPECT_EQ(event.type, PvadEventType::NoTalkCheckpoint);
  EXPECT_EQ(event.max_picknet_smoothed, 6);
  EXPECT_EQ(event.max_campp_score_x100, 42);
  EXPECT_EQ(event.talk_seconds, 0);
}

TEST(TalkTimeEvents, MilestonesComeLessOftenAsTalkGrows) {
  std::vector<int32_t> milestones = {5};
  while (milestones.back() < 4000) milestones.push_back(NextMilestone(milestones.back()));
  const auto at = [&](int32_t value) {
    return std::find(milestones.begin(), milestones.end(), value) != milestones.end();
  };
  EXPECT_TRUE(at(115) && at(120) && at(135) && at(600) && at(620) && at(1800) && at(1860));
  EXPECT_TRUE(at(3600) && at(3720) && !at(125) && !at(610));
  // Steps of 5 up to 120 give 24, of 15 up to 600 give 32, of 20 up to 1800 give 60, and of 60 up
  // to 3600 give 30. Steps of 120 then add four, ending at 4080.
  EXPECT_EQ(milestones.size(), 24 + 32 + 60 + 30 + 4u);
}

TEST(NoTalkCheckpoints, ComeAtSetMeetingTimesWhileThereIsNoTalk) {
  NoTalkCheckpoints checkpoints;
  EventQueue events;
  const auto update = [&](double meeting_time, double talk_seconds, float score = 0.5f) {
    checkpoints.Update(
        7.0f, score, talk_seconds, [=] { return meeting_time; }, events);
  };
  const auto count = [&] {
    int popped = 0;
    // Empties the queue, so each count covers only the events since the previous one.
    for (PvadEvent event; events.Pop(event); ++popped) EXPECT_EQ(event.max_campp_score_x100, 50);
    return popped;
  };
  update(28.5, 0.0, -0.3f);
  EXPECT_EQ(count(), 0);
  update(30.0, 0.0);
  EXPECT_EQ(count(), 1);
  update(125.0, 0.0);  // 60 and 120 at once
  EXPECT_EQ(count(), 2);
  update(400.0, 12.0);  // talk: none
  EXPECT_EQ(count(), 0);
  // Talk held the checkpoint back without using it up, so it comes now.
  update(400.0, 0.0);
  EXPECT_EQ(count(), 1);
  update(1e6, 0.0);
  EXPECT_EQ(count(), 7);
  update(2e6, 0.0);
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace quorvelex
