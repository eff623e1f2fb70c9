#include "talk_time/score_timeline.h"

#include <algorithm>

#include "platform/exception_barrier.h"
#include "talk_time/talk_analysis.h"

namespace quorvelex {
namespace {

constexpr size_t kChunksPerAnalysis = 3;

// Gives `values` room for `size` in all, growing as push_back would.
template <class T>
void Reserve(std::vector<T>& values, size_t size) {
  if (size > values.capacity()) values.reserve(std::max(size, 2 * values.capacity()));
}

}  // namespace

bool ScoreTimeline::MakeRoom(size_t chunks) {
  return CatchAll([&] {
    Reserve(score_timeline_, score_timeline_.size() + chunks);
    Reserve(activity_gate_, activity_gate_.size() + chunks);
  });
}

bool ScoreTimeline::Append(float score, float picknet_smoothed) {
  std::lock_guard lock(timeline_mutex_);
  if (!MakeRoom(1)) return false;
  score_timeline_.push_back(score);
  activity_gate_.push_back(picknet_smoothed > kActivityLevel ? 1 : 0);
  return true;
}

void ScoreTimeline::Analyse(double meeting_time, const NtpAnchor& anchor, ResultSlot& result,
                            EventQueue& events) {
  std::lock_guard lock(timeline_mutex_);
  const size_t n = score_timeline_.size();
  if (n < kChunksPerAnalysis || n % kChunksPerAnalysis != 0 || activity_gate_.size() != n) return;

  // Without memory for its working lists, the analysis waits for the next chunks, and the talk
  // found last stands.
  TalkAnalysis analysis;
  std::vector<float> gated;
  const bool analysed = CatchAll([&] {
    analysis = AnalyseTalk(score_timeline_, activity_gate_);
    // Once anything is rescued, the raw scores rate every segment.
    if (!analysis.segments.empty() && !analysis.rescued) {
      gated = GatedScores(score_timeline_, activity_gate_);
    }
  });
  if (!analysed) return;
  segments_ = std::move(analysis.segments);
  weighted_talk_seconds_ = analysis.weighted_seconds;
  talk_seconds_ = analysis.total_seconds;
  if (!segments_.empty()) {
    const std::span<const float> rated = analysis.rescued ? score_timeline_ : gated;
    result.Publish(BuildResultBlock(segments_, rated, anchor));
  }
  while (talk_seconds_ >= next_milestone_) {
    const double percent = talk_seconds_ > 0 ? weighted_talk_seconds_ / talk_seconds_ * 100.0 : 0.0;
    events.Push(TalkTimeProgressEvent(meeting_time, talk_seconds_, percent));
    next_milestone_ = NextMilestone(next_milestone_);
  }
}

}  // namespace quorvelex
