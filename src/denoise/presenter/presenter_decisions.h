// What a Presenter network decides from its side classifier, one frame in ten: the two level
// indices and the state index that pick the rows conditioning its bottleneck.
#pragma once

#include <cstdint>

#include "denoise/presenter/presenter_level_model.h"
#include "denoise/presenter/presenter_state_tracker.h"

namespace quorvelex::webrtc {

// The side classifier's four outputs on a decision frame, each in 0..1.
struct PresenterSideOutputs {
  float a;  // level feature of model A, as a fraction of its 12..72 range
  float b;  // level feature of model B, as a fraction of its -55..-15 range
  float p;  // gate: the level models learn only while it is at least 0.95
  float q;  // rate at which the state score rises
};

// The rows of the three conditioning tables that the bottleneck adds.
struct PresenterConditioningRows {
  int32_t level_a;
  int32_t level_b;
  int32_t state;
};

class PresenterDecisions {
 public:
  // Frames per decision step.
  static constexpr int32_t kFramesPerDecision = 10;

  // `mode` is the Presenter mode, 10, 11, 12 or 14.
  explicit PresenterDecisions(uint32_t mode) : mode_(mode) { Reset(); }

  // Restarts the models, the state and the frame count.
  void Reset();

  // Whether the frame now running is a decision frame.
  bool DecisionDue() const { return frame_counter_ % kFramesPerDecision == 0; }

  // One decision step on the side classifier's outputs.
  void Decide(const PresenterSideOutputs& outputs);

  // Ends the frame now running, whether it decided or not.
  void EndFrame() {
    frame_counter_ = frame_counter_ == kFramesPerDecision ? 1 : frame_counter_ + 1;
  }

  PresenterConditioningRows conditioning_rows() const;

  // Writes the level indices (2), and 10 x the means, 100 x the weights and 10 x the variances of
  // model A's two states and then model B's (4 each), truncated. Null arrays are skipped.
  void GetStatistics(int32_t* level_indices, int32_t* means_x10, int32_t* weights_x100,
                     int32_t* variances_x10) const;

  int32_t state_index() const { return state_.state_index(); }
  int32_t level_index_a() const { return level_index_a_; }
  int32_t level_index_b() const { return level_index_b_; }
  const PresenterLevelModel& level_model_a() const { return model_a_; }
  const PresenterLevelModel& level_model_b() const { return model_b_; }
  const PresenterStateTracker& state() const { return state_; }

 private:
  static constexpr float kGateOpen = 0.95f;  // at least this lets the level models learn

  uint32_t mode_;
  int32_t frame_counter_ = 1;  // 1..10, the frame now running
  PresenterLevelModel model_a_;
  PresenterLevelModel model_b_;
  PresenterLevelStep step_a_;
  PresenterLevelStep step_b_;
  int32_t level_index_a_ = 0;
  int32_t level_index_b_ = 0;
  PresenterStateTracker state_;
};

}  // namespace quorvelex::webrtc
