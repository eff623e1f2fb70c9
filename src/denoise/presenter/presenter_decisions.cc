/*
 * Turns the side classifier's outputs into the table rows that condition the bottleneck. A
 * decision step updates the state tracker and, if the gate allows, both level models, then steps
 * the two level indices. The indices and the state persist between decisions, so every frame can
 * read its rows.
 */
#include "denoise/presenter/presenter_decisions.h"

#include <array>

namespace quorvelex::webrtc {
namespace {

// Mode 14 conditions on the state index alone; the others on the levels alone.
constexpr uint32_t kStateMode = 14;

// Maps the classifier's fractions onto the models' feature ranges.
constexpr float kScaleA = 60.0f;
constexpr float kOffsetA = 12.0f;
constexpr float kScaleB = 40.0f;
constexpr float kOffsetB = -55.0f;

void Write(int32_t* out, const std::array<float, 4>& values, float factor) {
  if (out == nullptr) return;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<int32_t>(values[i] * factor);
}

std::array<float, 4> Join(const std::array<float, 2>& a, const std::array<float, 2>& b) {
  return {a[0], a[1], b[0], b[1]};
}

}  // namespace

void PresenterDecisions::Reset() {
  frame_counter_ = 1;
  model_a_.Init(PresenterLevelConfigA(mode_));
  model_b_.Init(PresenterLevelConfigB(mode_));
  step_a_ = PresenterLevelStepA();
  step_b_ = PresenterLevelStepB();
  level_index_a_ = 0;
  level_index_b_ = 0;
  state_.Reset();
}

void PresenterDecisions::Decide(const PresenterSideOutputs& outputs) {
  state_.Update(outputs.p, outputs.q);
  // Below the gate the thresholds stand still, but the indices still step after this block, so an
  // index can go on moving one place per decision towards a threshold already reached.
  if (outputs.p >= kGateOpen) {
    // An output of 0.5 becomes 42 for model A, and -35 for model B below.
    model_a_.Update(outputs.a * kScaleA + kOffsetA);
    model_a_.UpdateThreshold();
    model_b_.Update(outputs.b * kScaleB + kOffsetB);
    model_b_.UpdateThreshold();
  }
  level_index_a_ = model_a_.StepLevel(step_a_);
  level_index_b_ = model_b_.StepLevel(step_b_);
}

PresenterConditioningRows PresenterDecisions::conditioning_rows() const {
  // All three tables are still added, so an unused one is pinned to a fixed row: 0 for the levels,
  // 1 for the state.
  if (mode_ == kStateMode) return {0, 0, state_.state_index()};
  return {level_index_a_, level_index_b_, 1};
}

void PresenterDecisions::GetStatistics(int32_t* level_indices, int32_t* means_x10,
                                       int32_t* weights_x100, int32_t* variances_x10) const {
  if (level_indices != nullptr) {
    level_indices[0] = level_index_a_;
    level_indices[1] = level_index_b_;
  }
  Write(means_x10, Join(model_a_.means(), model_b_.means()), 10.0f);
  Write(weights_x100, Join(model_a_.weights(), model_b_.weights()), 100.0f);
  Write(variances_x10, Join(model_a_.variances(), model_b_.variances()), 10.0f);
}

}  // namespace quorvelex::webrtc
