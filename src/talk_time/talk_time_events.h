// The talk-time events, and when they are due.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>

#include "quorvelex/talk_time.h"

namespace quorvelex {

// A whole number of an event field: toward zero, at most INT32_MAX, and INT32_MIN for NaN.
int32_t EventValue(double value);

PvadEvent EnrollmentSetEvent(double meeting_seconds);
PvadEvent TalkTimeProgressEvent(double meeting_seconds, double talk_seconds, double talk_percent);
PvadEvent NoTalkCheckpointEvent(double meeting_seconds, float max_picknet_smoothed,
                                float max_campp_score);
PvadEvent MutePaddingEvent(double meeting_seconds, double mute_seconds);

// The talk time, in seconds, at which the progress event after `milestone` is due: every 5 s up to
// two minutes, then ever less often.
int32_t NextMilestone(int32_t milestone);

// Events wait here until the host takes them; nothing limits their number but memory. Any thread
// may call it.
class EventQueue {
 public:
  // Returns false if there was no memory for the event, which is then dropped.
  bool Push(const PvadEvent& event);
  // Returns false, and leaves `event` alone, if there is none.
  bool Pop(PvadEvent& event);

 private:
  std::mutex event_mutex_;
  std::deque<PvadEvent> events_;
};

// While the user has not spoken, tells the host so at set meeting times, with the highest activity
// and score so far. For the thread of `Process`.
class NoTalkCheckpoints {
 public:
  static constexpr std::array<double, 11> kSeconds = {30,   60,   120,  300,  600, 1200,
                                                      1800, 2700, 3600, 5400, 7200};

  // After each chunk, with its smoothed activity and score, the talk time found so far and the
  // meeting time after the chunk (a function, read only when needed).
  template <class MeetingTime>
  void Update(float picknet_smoothed, float score, double talk_seconds,
              const MeetingTime& meeting_time, EventQueue& events);

 private:
  float max_picknet_smoothed_ = 0.0f;
  float max_campp_score_ = 0.0f;
  size_t checkpoint_index_ = 0;
};

template <class MeetingTime>
void NoTalkCheckpoints::Update(float picknet_smoothed, float score, double talk_seconds,
                               const MeetingTime& meeting_time, EventQueue& events) {
  if (picknet_smoothed > max_picknet_smoothed_) max_picknet_smoothed_ = picknet_smoothed;
  if (score > max_campp_score_) max_campp_score_ = score;
  if (talk_seconds != 0.0) return;
  const double now = meeting_time();
  for (; checkpoint_index_ < kSeconds.size() && now >= kSeconds[checkpoint_index_];
       ++checkpoint_index_) {
    events.Push(NoTalkCheckpointEvent(now, max_picknet_smoothed_, max_campp_score_));
  }
}

}  // namespace quorvelex
