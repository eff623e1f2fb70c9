#include "talk_time/score_timeline.h"

#include "talk_time/talk_analysis.h"

namespace quorvelex {
namespace {

constexpr size_t kChunksPerAnalysis = 3;

}  // namespace

void ScoreTimeline::Append(float score, float picknet_smoothed) {
  std::lock_guard lock(timeline_mutex_);
  score_timeline_.push_back(score);
  activity_gate_.push_back(picknet_smoothed > kActivityLevel ? 1 : 0);
}

void ScoreTimeline::Analyse(double meeting_time, const NtpAnchor& anchor, ResultSlot& result,
                            EventQueue& events) {
  std::lock_guard lock(timeline_mutex_);
  const size_t n = score_timeline_.size();
  if (n < kChunksPerAnalysis || n % kChunksPerAnalysis != 0 || activity_gate_.size() != n) return;

  TalkAnalysis analysis = AnalyseTalk(score_timeline_, activity_gate_);
  segments_ = std::move(analysis.segments);
  weighted_talk_seconds_ = analysis.weighted_seconds;
  talk_seconds_ = analysis.total_seconds;
  if (!segments_.empty()) {
    // Once anything is rescued, the raw scores rate every segment.
    std::vector<float> gated;
    std::span<const float> rated = score_timeline_;
    if (!analysis.rescued) rated = gated = GatedScores(score_timeline_, activity_gate_);
    result.Publish(BuildResultBlock(segments_, rated, anchor));
  }
  while (talk_seconds_ >= next_milestone_) {
    const double percent = talk_seconds_ > 0 ? weighted_talk_seconds_ / talk_seconds_ * 100.0 : 0.0;
    events.Push(TalkTimeProgressEvent(meeting_time, talk_seconds_, percent));
    next_milestone_ = NextMilestone(next_milestone_);
  }
}

}  // namespace quorvelex
