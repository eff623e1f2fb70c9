#include "classifier/vote_smoother.h"

#include <algorithm>

namespace quorvelex {
namespace {

// Detector thresholds: active in at least half of the entries, never reaching 0.9, and below
// 0.15 on average over the active ones.
constexpr int kMinimumActive = 60;
constexpr double kPeakProbability = 0.9;
constexpr double kMeanProbability = 0.15;

}  // namespace

void VoteSmoother::Update(uint32_t decided_class) {
  int32_t entry = static_cast<int32_t>(decided_class);
  bool counts = false;
  if (decided_class == kTarget) {
    const int before = run_++;
    if (before >= kHoldDecisions) {
      counts = true;
    } else {
      entry = static_cast<int32_t>(kOther);
    }
  } else {
    run_ = 0;
  }
  smoothed_class_ = static_cast<uint32_t>(entry);
  votes_.Push(entry, counts);
  vote_ = static_cast<float>(votes_.count()) >= kVoteRatio * kVoteEntries ? kTarget : kOther;
}

void VoteSmoother::GetResult(DecisionSmootherResult& out) const {
  out.smoothed_class = smoothed_class_;
  out.decision = vote_;
  out.hold = hold_;
  out.detected = detected_;
}

void VoteSmoother::UpdateHold(float probability) {
  if (static_cast<double>(probability) > kHoldProbability) {
    hold_countdown_ = kHoldCountdown;
    hold_ = 1;
  } else if (hold_countdown_ > 0) {
    --hold_countdown_;
    hold_ = 1;
  } else {
    hold_ = 0;
  }
}

void VoteSmoother::UpdateDetector(float probability, float level_db) {
  probabilities_.Push(probability);
  active_.Push(level_db > kActiveLevelDb ? 1 : 0);
  const int before = detector_calls_++;
  if (before < kDetectorEntries - 1 || detector_calls_ % kDetectorPeriod != 0) return;
  Evaluate();
}

void VoteSmoother::Evaluate() {
  const auto& probabilities = probabilities_.values();
  const float peak = *std::max_element(probabilities.begin(), probabilities.end());
  float sum = 0.0f;
  for (const float p : probabilities) sum += p;
  const int active = static_cast<int>(std::ranges::count(active_.values(), 1));
  detected_ = active >= kMinimumActive && kPeakProbability > peak &&
                      kMeanProbability > sum / static_cast<float>(active)
                  ? 1
                  : 0;
}

}  // namespace quorvelex
