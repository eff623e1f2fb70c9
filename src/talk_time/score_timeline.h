#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "talk_time/meeting_clock.h"
#include "talk_time/result_slot.h"
#include "talk_time/talk_time_events.h"
#include "talk_time/threshold_choice.h"

namespace quorvelex {

// The meeting's score and activity gate per chunk, and the talk found in them. Any thread may call
// it, but `Analyse` and `talk_seconds` belong to the thread of `Process`.
class ScoreTimeline {
 public:
  // Chunks whose smoothed activity exceeds this count as active.
  static constexpr float kActivityLevel = 5.0f;

  // Both return false, and append nothing, if there was no memory for the chunks: the score
  // timeline and the activity gate always have one length.
  bool Append(float score, float picknet_smoothed);

  // Appends `chunks` silent chunks, and then calls `inside()` before anyone else can use the
  // timeline.
  template <class Inside>
  bool AppendMute(int32_t chunks, const Inside& inside);

  // After every third chunk: finds the talk again from the whole timeline, publishes it in the
  // host's NTP time, and queues an event for each milestone of talk time that it reaches.
  // `meeting_time` is the meeting time at the start of the chunk.
  void Analyse(double meeting_time, const NtpAnchor& anchor, ResultSlot& result,
               EventQueue& events);

  double talk_seconds() const { return talk_seconds_; }

 private:
  // Under timeline_mutex_: makes room for `chunks` more in both, and returns false if it cannot.
  bool MakeRoom(size_t chunks);

  std::mutex timeline_mutex_;
  std::vector<float> score_timeline_;
  std::vector<uint8_t> activity_gate_;
  std::vector<Segment> segments_;
  double weighted_talk_seconds_ = 0.0;
  double talk_seconds_ = 0.0;
  int32_t next_milestone_ = 5;  // seconds of talk
};

template <class Inside>
bool ScoreTimeline::AppendMute(int32_t chunks, const Inside& inside) {
  std::lock_guard lock(timeline_mutex_);
  if (!MakeRoom(chunks)) return false;
  score_timeline_.insert(score_timeline_.end(), chunks, 0.0f);
  activity_gate_.insert(activity_gate_.end(), chunks, 0);
  inside();
  return true;
}

}  // namespace quorvelex
