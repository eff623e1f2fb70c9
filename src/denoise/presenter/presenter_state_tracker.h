// The long-term state of a Presenter network: a score that a gate and a rate drive, and a state
// index that a one-minute window of high scores raises and a long run of low ones lowers.
#pragma once

#include <array>
#include <cstdint>

namespace quorvelex::webrtc {

class PresenterStateTracker {
 public:
  // Decisions in the window: one a 100 ms decision step, so one minute.
  static constexpr int kWindowDecisions = 600;

  // Restarts with a zero score, an empty window and state 0.
  void Reset();

  // One decision step. `gate` (p) above 0.95 or `rate` (q) at most 0.02 let the score decay;
  // otherwise it rises by up to half of `rate` of what it lacks of 1. Returns the state index.
  int32_t Update(float gate, float rate);

  float score() const { return score_; }
  int32_t state_index() const { return state_index_; }

 private:
  static constexpr float kRiseGain = 0.5f;
  static constexpr float kFastFall = 0.001f;  // per decision, while the gate is open
  static constexpr float kSlowFall = 0.003f;  // per decision, otherwise
  static constexpr float kRateCap = 0.1f;
  static constexpr float kRateFloor = 0.02f;  // a rate at most this lets the score decay
  static constexpr float kExponent = 1.0f;
  static constexpr float kGateOpen = 0.95f;
  static constexpr float kHighScore = 0.9f;    // counts toward entering state 1
  static constexpr float kLowScore = 0.5f;     // counts toward leaving it
  static constexpr int32_t kEnterCount = 101;  // high scores in the window that enter state 1
  static constexpr int32_t kLeaveRun = kWindowDecisions;  // low scores in a row, exceeded, leave it

  void UpdateScore(float gate, float rate);
  void Push(int32_t high);

  float score_ = 0.0f;
  int32_t state_index_ = 0;
  int32_t window_count_ = 0;  // pushes since the window was last empty
  int32_t window_sum_ = 0;
  int32_t low_run_ = 0;
  std::array<int32_t, kWindowDecisions> window_{};
};

}  // namespace quorvelex::webrtc
