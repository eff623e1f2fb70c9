// The Presenter network's side classifier: three branches of statistics over the bottleneck, kept
// on every frame, and the four heads read from them on a decision frame.
#pragma once

#include <array>

#include "denoise/presenter/presenter_decisions.h"
#include "kernels/aligned.h"
#include "kernels/layers/float_weights.h"
#include "kernels/presenter/kernel_table.h"
#include "kernels/weight_scope.h"

namespace quorvelex::webrtc {

struct PresenterSideWeights {
  std::array<DenseWeights, 3> dense;    // bottleneck to each branch's history
  std::array<DenseWeights, 3> history;  // [out][in][tap] over the branch's history
  std::array<DenseWeights, 2> levels;   // branches 0 and 1 to a and b
  DenseWeights gate_dense;              // branch 2 to the gate's cell
  GruWeights gate_gru;
  DenseWeights gate_head;  // to p and q
};

class PresenterSideClassifier {
 public:
  // Frames that each branch's history holds; each branch keeps its last 10 outputs.
  static constexpr std::array<int, 3> kHistoryFrames = {10, 20, 10};
  static constexpr int kOutputFrames = 10;

  // Both arguments must outlive the classifier.
  PresenterSideClassifier(const PresenterSideWeights& weights, const PresenterKernelTable& kernels)
      : weights_(weights), kernels_(kernels) {}

  // Clears the histories and the gate's recurrent state.
  void Reset();

  // Takes the frame's bottleneck (presenter::kBottleneck values) into every branch.
  void Update(const float* bottleneck);

  // Reads the heads, and steps the gate's cell.
  PresenterSideOutputs Decide();

 private:
  static constexpr int kChannels = presenter::kSideChannels;
  static constexpr int kLongest = 20;

  struct Branch {
    // Channel by channel, oldest frame first.
    Aligned<float, kChannels * kLongest> history{};
    Aligned<float, kChannels * kOutputFrames> outputs{};
  };

  // Moves every channel's frames one place toward the front, and writes `values` last.
  static void Push(float* frames, int length, const float* values);
  // The channels' means, then their variances, of a branch's outputs.
  static void Statistics(const Branch& branch, float* statistics);

  const PresenterSideWeights& weights_;
  const PresenterKernelTable& kernels_;
  std::array<Branch, 3> branches_{};
  Aligned<float, presenter::kGateUnits> gate_state_{};
};

constexpr PresenterSideWeights BindPresenterSide(const WeightScope& side) {
  PresenterSideWeights weights{};
  for (int k = 0; k < 3; ++k) {
    weights.dense[k] =
        BindDense(side / "dense" / k, presenter::kBottleneck, presenter::kSideChannels);
    weights.history[k] = BindDense(
        side / "convs" / k, presenter::kSideChannels * PresenterSideClassifier::kHistoryFrames[k],
        presenter::kSideChannels);
  }
  for (int k = 0; k < 2; ++k)
    weights.levels[k] = BindDense(side / "heads" / k, presenter::kStatistics, 1);
  weights.gate_dense =
      BindDense(side / "gate_dense", presenter::kStatistics, presenter::kGateUnits);
  weights.gate_gru = BindGru(side / "gru", presenter::kGateUnits, presenter::kGateUnits);
  weights.gate_head = BindDense(side / "gate_head", presenter::kGateUnits, 2);
  return weights;
}

}  // namespace quorvelex::webrtc
