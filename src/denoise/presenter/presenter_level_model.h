// A slowly varying level, tracked by an online two-state Gaussian model, and the hysteresis that
// turns its decision threshold into one of four level indices.
#pragma once

#include <array>
#include <cstdint>

namespace quorvelex::webrtc {

// What sets one model apart. Index 0 of a pair is the lower-mean state, 1 the higher-mean state.
struct PresenterLevelConfig {
  std::array<float, 2> min_weights;  // least weight of each state for the separated rule
  std::array<float, 2> deviations;   // largest deviation of each state for the separated rule
  std::array<float, 2> bounds;       // lower and upper limit of the threshold
  bool caps_index;                   // when set, the level index never exceeds 2
  std::array<float, 2> initial_means;
  float min_separation;  // least distance of the two means for the separated rule
  float initial_threshold;
  float spread;           // deviations below a mean that the threshold sits
  float prior_threshold;  // pulls the pooled rule's threshold, with weight 0.3
  float rise_rate;        // smoothing of the threshold when it goes up
  float fall_rate;        // and when it does not
};

// The two models of a Presenter mode: A tracks a feature in 12..72, B one in -55..-15.
// `mode` is 10, 11, 12 or 14; any other value gets the values of mode 10.
PresenterLevelConfig PresenterLevelConfigA(uint32_t mode);
PresenterLevelConfig PresenterLevelConfigB(uint32_t mode);

// Four fixed levels with hysteresis: the index moves at most one place per step.
struct PresenterLevelStep {
  float up_margin = 3.0f;
  float down_margin = 1.0f;
  int32_t index = 0;
  std::array<float, 4> levels{};
};

// Model A's levels and model B's.
PresenterLevelStep PresenterLevelStepA();
PresenterLevelStep PresenterLevelStepB();

// A hidden-Markov forward step with adapting weights, means and variances. Plain data; nothing
// allocates.
class PresenterLevelModel {
 public:
  static constexpr int kStates = 2;
  static constexpr float kMaxVariance = 5000.0f;

  PresenterLevelModel() = default;
  explicit PresenterLevelModel(const PresenterLevelConfig& config) { Init(config); }

  // Restarts the model from `config`.
  void Init(const PresenterLevelConfig& config);

  // One observation of the level feature.
  void Update(float x);

  // Recomputes the smoothed threshold from the two states.
  void UpdateThreshold();

  // Moves `step` on the current threshold and returns the level index (at most 2 for a capped
  // model).
  int32_t StepLevel(PresenterLevelStep& step) const;

  float threshold() const { return threshold_; }
  const std::array<float, kStates>& weights() const { return weights_; }
  const std::array<float, kStates>& means() const { return means_; }
  const std::array<float, kStates>& variances() const { return variances_; }
  const std::array<float, kStates>& posteriors() const { return posteriors_; }

 private:
  static constexpr float kRate = 0.02f;        // adaptation of the more probable state
  static constexpr float kLoserFactor = 0.1f;  // scales kRate for the other state
  static constexpr float kStay = 0.99f;        // probability of keeping the state per update
  static constexpr float kSwitch = 0.01f;      // and of changing it; not 1 - kStay, which rounds

  std::array<float, kStates> weights_{};
  std::array<float, kStates> means_{};
  std::array<float, kStates> variances_{};
  std::array<float, kStates> min_weights_{};
  std::array<float, kStates> max_variances_{};
  std::array<float, kStates> posteriors_{};
  float min_separation_ = 0.0f;
  float lower_bound_ = 0.0f;
  float upper_bound_ = 0.0f;
  float threshold_ = 0.0f;
  bool caps_index_ = false;
  float spread_ = 0.0f;
  float prior_threshold_ = 0.0f;
  float rise_rate_ = 0.0f;
  float fall_rate_ = 0.0f;
};

}  // namespace quorvelex::webrtc
