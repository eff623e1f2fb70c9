#include "denoise/presenter/presenter_state_tracker.h"

#include <cmath>

namespace quorvelex::webrtc {

void PresenterStateTracker::Reset() {
  score_ = 0.0f;
  state_index_ = 0;
  window_count_ = 0;
  window_sum_ = 0;
  low_run_ = 0;
  window_.fill(0);
}

int32_t PresenterStateTracker::Update(float gate, float rate) {
  UpdateScore(gate, rate);
  if (state_index_ == 0) {
    const int32_t high = score_ > kHighScore ? 1 : 0;
    // A low score never starts an empty window.
    if (high == 1 || window_count_ > 0) Push(high);
  } else if (score_ < kLowScore) {
    if (++low_run_ > kLeaveRun) {
      state_index_ = 0;
      window_count_ = 0;
      window_sum_ = 0;
      window_.fill(0);
    }
  } else {
    low_run_ = 0;
  }
  return state_index_;
}

void PresenterStateTracker::UpdateScore(float gate, float rate) {
  // The gate test is strict, the rate test is not.
  if (gate > kGateOpen || rate <= kRateFloor) {
    score_ -= std::pow(score_, kExponent) * (gate > kGateOpen ? kFastFall : kSlowFall);
  } else {
    score_ += std::pow(1.0f - score_, kExponent) * kRiseGain * std::fmin(rate, kRateCap);
  }
  if (score_ > 1.0f) score_ = 1.0f;
  if (score_ < 0.0f) score_ = 0.0f;
}

void PresenterStateTracker::Push(int32_t high) {
  const int32_t slot = window_count_ % kWindowDecisions;
  // The count only tells an empty window and the next slot; folding it keeps both and never wraps.
  window_count_ = window_count_ >= 2 * kWindowDecisions ? window_count_ - kWindowDecisions + 1
                                                        : window_count_ + 1;
  window_sum_ += high - window_[slot];
  window_[slot] = high;
  if (window_sum_ >= kEnterCount) {
    state_index_ = 1;
  } else if (window_sum_ == 0) {
    window_count_ = 0;
  }
}

}  // namespace quorvelex::webrtc
