#pragma once

#include <array>

#include "classifier/decision_smoother.h"
#include "common_audio/sliding_window.h"

namespace quorvelex {

// For the binary detectors. Confirms class 1 from the third decision of a run on, and votes: 1
// while at least half of the newest 20 entries are confirmed 1s.
//
// Kind 9 uses the other half instead: a hold flag that stays up for four decisions after one whose
// probability exceeds 0.2, and a detector that every 20 decisions looks back over 120 (30 s).
class VoteSmoother final : public DecisionSmoother {
 public:
  static constexpr uint32_t kTarget = 1;
  static constexpr uint32_t kOther = 0;
  static constexpr int kHoldDecisions = 2;
  static constexpr int kVoteEntries = 20;
  static constexpr float kVoteRatio = 0.5f;
  static constexpr double kHoldProbability = 0.2;
  static constexpr int kHoldCountdown = 4;
  static constexpr int kDetectorEntries = 120;
  static constexpr int kDetectorPeriod = 20;
  static constexpr float kActiveLevelDb = -50.0f;

  void Update(uint32_t decided_class) override;
  void GetResult(DecisionSmootherResult& out) const override;
  void Reset() override { *this = VoteSmoother(); }
  void UpdateHold(float probability) override;
  void UpdateDetector(float probability, float level_db) override;

 private:
  void Evaluate();

  int run_ = 0;
  CountingWindow<kVoteEntries> votes_{kTarget};
  uint32_t smoothed_class_ = 0;
  uint32_t vote_ = 0;
  int hold_countdown_ = 0;
  uint32_t hold_ = 0;
  uint32_t detected_ = 0;
  SlidingWindow<int32_t, kDetectorEntries> active_;
  SlidingWindow<float, kDetectorEntries> probabilities_;
  int detector_calls_ = 0;
};

}  // namespace quorvelex
