#include "talk_time/pvad_timeline_process_impl.h"

#include <utility>

#include "platform/cpu_features.h"
#include "platform/exception_barrier.h"

namespace quorvelex {

PvadTimelineProcessImpl::PvadTimelineProcessImpl(CamppExtractorFactory make_extractor)
    : scorer_(std::move(make_extractor)) {}

// The operations that allocate run behind an exception barrier, and the parts that allocate keep
// their state whole when an allocation fails: a failure costs at most what found no room.

bool PvadTimelineProcessImpl::Init() {
  std::lock_guard lock(init_mutex_);
  if (initialized_.load(std::memory_order_acquire)) return init_result_;
  init_result_ = CatchAll(false, [this] { return scorer_.Init(DetectCpuFeatureLevel()); });
  initialized_.store(true, std::memory_order_release);
  return init_result_;
}

bool PvadTimelineProcessImpl::SetEnrollmentEmbedding(const std::vector<float>& embedding) {
  return CatchAll(false, [&] {
    if (!scorer_.SetEnrollment(embedding)) return false;
    events_.Push(EnrollmentSetEvent(clock_.meeting_time()));
    return true;
  });
}

void PvadTimelineProcessImpl::OnNtpTimestamp(NtpTime ntp) {
  CatchAll(
      [&] { clock_.OnNtpTimestamp(ntp, [this](const MuteGap& gap) { return PadMute(gap); }); });
}

bool PvadTimelineProcessImpl::PadMute(const MuteGap& gap) {
  return timeline_.AppendMute(
      gap.chunks, [&] { events_.Push(MutePaddingEvent(gap.meeting_seconds, gap.seconds)); });
}

void PvadTimelineProcessImpl::Process(const int16_t* samples, int32_t sample_count, float picknet) {
  CatchAll([&] { Intake(samples, sample_count, picknet); });
}

void PvadTimelineProcessImpl::Intake(const int16_t* samples, int32_t sample_count, float picknet) {
  // Before Init a chunk is dropped, and its audio never counts in the meeting clock.
  const bool initialized = initialized_.load(std::memory_order_acquire);
  // A tick that came while the host captured this block is judged with it, against the audio
  // before it.
  if (initialized && samples != nullptr && sample_count > 0) {
    clock_.NoteBlock(static_cast<double>(sample_count) / kSampleRateHz,
                     [this](const MuteGap& gap) { return PadMute(gap); });
  }
  intake_.Add(samples, sample_count, picknet,
              [this](Chunk chunk, float picknet_mean) { ProcessChunk(chunk, picknet_mean); });
  // Audio that waits for its chunk has been heard, though the meeting clock counts it only later.
  if (initialized) clock_.SetPending(static_cast<double>(intake_.pending()) / kSampleRateHz);
}

void PvadTimelineProcessImpl::ProcessChunk(Chunk chunk, float picknet_mean) {
  const float smoothed = smoother_.Update(picknet_mean);
  if (!initialized_.load(std::memory_order_acquire)) return;
  const float score = scorer_.Score(chunk);
  timeline_.Append(score, smoothed);
  timeline_.Analyse(clock_.meeting_time(), clock_.anchor(), result_, events_);
  clock_.CountChunk();
  checkpoints_.Update(
      smoothed, score, timeline_.talk_seconds(), [this] { return clock_.meeting_time(); }, events_);
}

int PvadTimelineProcessImpl::GetResult(const PvadResultBlock** block, uint64_t* size) {
  return result_.GetResult(block, size);
}

void PvadTimelineProcessImpl::AddMeetingTime(double seconds) { clock_.Advance(seconds); }

int32_t PvadTimelineProcessImpl::PopEvent(PvadEvent* event) {
  return event != nullptr && events_.Pop(*event) ? 0 : -1;
}

}  // namespace quorvelex
