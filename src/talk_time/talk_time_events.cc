/*
 * Builds the host's events and holds them in a queue, oldest first, until they are taken. The
 * builders pass each number through EventValue, so an extreme measurement becomes a limit of int32
 * instead of an undefined conversion. The queue has its own mutex, held only for a single push or
 * pop.
 */
#include "talk_time/talk_time_events.h"

#include <cmath>

#include "platform/exception_barrier.h"

namespace quorvelex {

int32_t EventValue(double value) {
  // Both limits are tested before the cast, which is undefined for NaN and for values outside
  // int32.
  if (std::isnan(value) || value < -2147483648.0) return INT32_MIN;
  if (value > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

PvadEvent EnrollmentSetEvent(double meeting_seconds) {
  return {.type = PvadEventType::EnrollmentSet, .meeting_seconds = EventValue(meeting_seconds)};
}

PvadEvent TalkTimeProgressEvent(double meeting_seconds, double talk_seconds, double talk_percent) {
  return {.type = PvadEventType::TalkTimeProgress,
          .meeting_seconds = EventValue(meeting_seconds),
          .talk_seconds = EventValue(talk_seconds),
          .talk_percent = EventValue(talk_percent)};
}

// The score is sent in hundredths and cut toward zero, so 0.479 becomes 47.
PvadEvent NoTalkCheckpointEvent(double meeting_seconds, float max_picknet_smoothed,
                                float max_campp_score) {
  return {.type = PvadEventType::NoTalkCheckpoint,
          .meeting_seconds = EventValue(meeting_seconds),
          .max_picknet_smoothed = EventValue(max_picknet_smoothed),
          .max_campp_score_x100 = EventValue(double{max_campp_score} * 100.0)};
}

PvadEvent MutePaddingEvent(double meeting_seconds, double mute_seconds) {
  return {.type = PvadEventType::MutePadding,
          .meeting_seconds = EventValue(meeting_seconds),
          .mute_seconds = EventValue(mute_seconds)};
}

// The step depends on the milestone just reached: 115 leads to 120, 120 to 135 and 600 to 620.
// Near the top it stays at INT32_MAX instead of overflowing.
int32_t NextMilestone(int32_t milestone) {
  if (milestone < 120) return milestone + 5;
  if (milestone < 600) return milestone + 15;
  if (milestone < 1800) return milestone + 20;
  if (milestone < 3600) return milestone + 60;
  return milestone > INT32_MAX - 120 ? INT32_MAX : milestone + 120;
}

bool EventQueue::Push(const PvadEvent& event) {
  std::lock_guard lock(event_mutex_);
  return CatchAll([&] { events_.push_back(event); });
}

bool EventQueue::Pop(PvadEvent& event) {
  std::lock_guard lock(event_mutex_);
  if (events_.empty()) return false;
  // Copied before pop_front, which destroys the element.
  event = events_.front();
  events_.pop_front();
  return true;
}

}  // namespace quorvelex
