#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "quorvelex/talk_time.h"
#include "talk_time/chunk_intake.h"
#include "talk_time/meeting_clock.h"
#include "talk_time/result_slot.h"
#include "talk_time/score_timeline.h"
#include "talk_time/speaker_scorer.h"
#include "talk_time/talk_time_events.h"

namespace quorvelex {

// Module kind 16. It has no thread: each operation runs on its caller's.
//
// Locks are taken in one order: the anchor, the meeting time, the timeline, then the result or the
// events. The speaker network's lock is never held with another.
class PvadTimelineProcessImpl final : public IPvadTimelineProcess {
 public:
  explicit PvadTimelineProcessImpl(CamppExtractorFactory make_extractor = CreateCamppExtractor);

  bool Init() override;
  bool SetEnrollmentEmbedding(const std::vector<float>& embedding) override;
  void OnNtpTimestamp(NtpTime ntp) override;
  void Process(const int16_t* samples, int32_t sample_count, float picknet) override;
  int GetResult(const PvadResultBlock** block, uint64_t* size) override;
  void AddMeetingTime(double seconds) override;
  int32_t PopEvent(PvadEvent* event) override;

 private:
  void Intake(const int16_t* samples, int32_t sample_count, float picknet);
  // Pads the timeline over a mute, and queues its event; false if there was no room.
  bool PadMute(const MuteGap& gap);
  void ProcessChunk(Chunk chunk, float picknet_mean);

  std::mutex init_mutex_;                  // makes one Init build the network
  std::atomic<bool> initialized_ = false;  // published last by that Init
  std::atomic<bool> init_result_ = false;

  // The thread of `Process` alone.
  ChunkIntake intake_;
  PicknetSmoother smoother_;
  NoTalkCheckpoints checkpoints_;

  SpeakerScorer scorer_;
  MeetingClock clock_;
  ScoreTimeline timeline_;
  ResultSlot result_;
  EventQueue events_;
};

}  // namespace quorvelex
