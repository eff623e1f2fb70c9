#include "lipsync/lipsync_decision.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvelex::quorvel {
namespace {

constexpr int32_t kWarmUpFrames = 20;
constexpr float kHoldFrames = 5.0f;
constexpr float kSilenceFloorDb = -46.0f;
// The smoothed amplitude at or below which a frame is quiet; the second goes with a level of at
// most kQuietLevel, which every frame has.
constexpr double kQuietAmplitude = 0.008;
constexpr double kQuietAmplitudeAtLevel = 0.01;
constexpr float kQuietLevel = 44.0f;
constexpr double kNoticeableChange = 0.0001;

}  // namespace

int32_t LipsyncDecision::Decide(const LevelReading& level, const ClassScores& scores) {
  if (warm_up_frames_ < kWarmUpFrames) {
    ++warm_up_frames_;
    return 0;
  }
  const int32_t best =
      1 + static_cast<int32_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
  if (first_class_) {
    candidate_ = current_ = best;
    first_class_ = false;
  }
  MoveCandidate(level, best);
  if (kSilenceFloorDb >= level.level_db || IsQuiet(level)) {
    entry_ = Entry::kAfterQuiet;
    return 0;
  }
  return Hold(best);
}

bool LipsyncDecision::IsQuiet(const LevelReading& level) {
  return level.smoothed <= kQuietAmplitude ||
         (level.smoothed <= kQuietAmplitudeAtLevel && level.level_db <= kQuietLevel);
}

void LipsyncDecision::MoveCandidate(const LevelReading& level, int32_t best) {
  const float d1 = level.previous_change;
  const float d2 = level.change;
  if (d1 * d2 < 0.0f) {
    if (std::abs(double{d1}) > kNoticeableChange || std::abs(double{d2}) > kNoticeableChange) {
      candidate_ = best;
    }
  } else if (d2 > 0.0f && std::abs(double{d2 - d1}) > kNoticeableChange) {
    candidate_ = best;
  }
}

// The frame is neither silent nor quiet.
int32_t LipsyncDecision::Hold(int32_t best) {
  // Counting stops long before it could overflow; the hold is over by then anyway.
  constexpr int32_t kCountLimit = std::numeric_limits<int32_t>::max() - 1;
  if (entry_ == Entry::kAfterQuiet) {
    candidate_ = current_ = best;
    entry_ = Entry::kActive;
    held_frames_ = 1;
    return best;
  }
  if (static_cast<float>(held_frames_) < kHoldFrames) {
    held_frames_ = std::min(held_frames_ + 1, kCountLimit);
    return current_;
  }
  if (current_ == candidate_) {
    held_frames_ = std::min(held_frames_ + 1, kCountLimit);
  } else {
    held_frames_ = 1;
    current_ = candidate_;
  }
  return candidate_;
}

}  // namespace quorvelex::quorvel
