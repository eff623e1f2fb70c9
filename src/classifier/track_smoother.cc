#include "classifier/track_smoother.h"

namespace quorvelex {

void TrackSmoother::Update(uint32_t decided_class) {
  uint32_t entry = decided_class;
  bool primary_counts = false;
  bool secondary_counts = false;
  if (decided_class == kPrimary) {
    secondary_run_ = 0;
    primary_counts = primary_run_++ >= kPrimaryHold;
    if (!primary_counts) entry = kPrimaryFallback;
  } else if (decided_class == kSecondary) {
    primary_run_ = 0;
    secondary_counts = secondary_run_++ >= kSecondaryHold;
    if (!secondary_counts) entry = kSecondaryFallback;
  } else {
    primary_run_ = 0;
    secondary_run_ = 0;
  }
  smoothed_class_ = entry;
  const auto pushed = static_cast<int32_t>(entry);
  primary_votes_.Push(pushed, primary_counts);
  secondary_votes_.Push(pushed, secondary_counts);
  constexpr float kPrimaryVotes = kPrimaryRatio * kPrimaryEntries;
  constexpr float kSecondaryVotes = kSecondaryRatio * kSecondaryEntries;
  primary_ =
      static_cast<float>(primary_votes_.count()) >= kPrimaryVotes ? kPrimary : kPrimaryFallback;
  secondary_ = static_cast<float>(secondary_votes_.count()) >= kSecondaryVotes ? kSecondary
                                                                               : kSecondaryFallback;
  recent_.Push(pushed, decided_class == kSecondary || decided_class == kSecondaryFallback);
  tracking_ = recent_.count() < kRecentEntries ? 1 : 0;
}

void TrackSmoother::GetResult(DecisionSmootherResult& out) const {
  out.smoothed_class = smoothed_class_;
  out.decision = primary_;
  out.secondary = secondary_;
  out.tracking = tracking_;
}

}  // namespace quorvelex
