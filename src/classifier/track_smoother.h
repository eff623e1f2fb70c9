#pragma once

#include "classifier/decision_smoother.h"

namespace quorvelex {

// For the four-class tracker. Class 2 is confirmed from the third decision of a run on (1 before),
// class 3 from the second (0 before). Each has a vote: 2 while 10 of the newest 40 entries are
// confirmed 2s (else 1), and 3 while 7 of the newest 20 are confirmed 3s (else 0). The tracking
// flag is 0 while the newest five decisions were all of class 0 or 3.
class TrackSmoother final : public DecisionSmoother {
 public:
  static constexpr uint32_t kPrimary = 2;
  static constexpr uint32_t kPrimaryFallback = 1;
  static constexpr uint32_t kSecondary = 3;
  static constexpr uint32_t kSecondaryFallback = 0;
  static constexpr int kPrimaryHold = 2;
  static constexpr int kSecondaryHold = 1;
  static constexpr int kPrimaryEntries = 40;
  static constexpr int kSecondaryEntries = 20;
  static constexpr float kPrimaryRatio = 0.25f;
  static constexpr float kSecondaryRatio = 0.35f;
  static constexpr int kRecentEntries = 5;

  void Update(uint32_t decided_class) override;
  void GetResult(DecisionSmootherResult& out) const override;
  void Reset() override { *this = TrackSmoother(); }

 private:
  int primary_run_ = 0;
  int secondary_run_ = 0;
  CountingWindow<kPrimaryEntries> primary_votes_{kPrimary};
  CountingWindow<kSecondaryEntries> secondary_votes_{kSecondary};
  CountingWindow<kRecentEntries> recent_{kSecondary, kSecondaryFallback};
  uint32_t smoothed_class_ = 0;
  uint32_t primary_ = 0;
  uint32_t secondary_ = 0;
  uint32_t tracking_ = 0;
};

}  // namespace quorvelex
