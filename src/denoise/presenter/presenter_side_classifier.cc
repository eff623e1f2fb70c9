/*
 * Condenses the bottleneck into two level features, a gate and a rate. Three branches each keep a
 * window of inputs and a window of convolution outputs, which Update advances every frame. Decide
 * summarises the output windows: the first two branches give the levels, and the third feeds a GRU
 * that gives the other two values.
 */
#include "denoise/presenter/presenter_side_classifier.h"

#include <algorithm>
#include <cmath>

#include "kernels/layers/activations.h"

namespace quorvelex::webrtc {
namespace {

using presenter::kGateUnits;
using presenter::kSideChannels;
using presenter::kStatistics;

void Relu(float* values, int count) {
  for (int i = 0; i < count; ++i) values[i] = std::max(values[i], 0.0f);
}

}  // namespace

void PresenterSideClassifier::Reset() {
  branches_ = {};
  gate_state_.fill(0.0f);
}

void PresenterSideClassifier::Update(const float* bottleneck) {
  // Branches 0 and 2 share one convolution slot but have their own weights. Each slot has to suit
  // the window length that kHistoryFrames gives its branch.
  const std::array<const DenseSlot*, 3> history_slots = {
      &kernels_.ShortHistoryConv, &kernels_.LongHistoryConv, &kernels_.ShortHistoryConv};
  for (size_t k = 0; k < branches_.size(); ++k) {
    Branch& branch = branches_[k];
    std::array<float, kSideChannels> values;
    kernels_.SideDense(bottleneck, values.data(), weights_.dense[k]);
    Relu(values.data(), kSideChannels);
    // Pushed before the convolution, so that its window includes the current frame. The same
    // buffer then takes the convolution's output.
    Push(branch.history.data(), kHistoryFrames[k], values.data());
    (*history_slots[k])(branch.history.data(), values.data(), weights_.history[k]);
    Relu(values.data(), kSideChannels);
    Push(branch.outputs.data(), kOutputFrames, values.data());
  }
}

PresenterSideOutputs PresenterSideClassifier::Decide() {
  std::array<std::array<float, kStatistics>, 3> statistics;
  for (size_t k = 0; k < branches_.size(); ++k) Statistics(branches_[k], statistics[k].data());
  std::array<float, 2> levels;
  for (size_t k = 0; k < levels.size(); ++k) {
    kernels_.LevelHead(statistics[k].data(), &levels[k], weights_.levels[k]);
  }
  std::array<float, kGateUnits> gate_input;
  kernels_.GateDense(statistics[2].data(), gate_input.data(), weights_.gate_dense);
  // Advances the gate's state, so a second call on the same frame would step the GRU again; call
  // this once per decision.
  kernels_.GruCell(gate_input.data(), gate_state_.data(), weights_.gate_gru);
  std::array<float, 2> gate;
  kernels_.GateHead(gate_state_.data(), gate.data(), weights_.gate_head);
  return {.a = NarrowSigmoid(levels[0]),
          .b = NarrowSigmoid(levels[1]),
          .p = NarrowSigmoid(gate[0]),
          .q = NarrowSigmoid(gate[1])};
}

void PresenterSideClassifier::Push(float* frames, int length, const float* values) {
  for (int c = 0; c < kChannels; ++c) {
    float* row = frames + c * length;
    // Each channel's frames lie together, oldest first. Copying forwards is right for this overlap
    // because the target starts before the source: 1, 2, 3 with a new 4 becomes 2, 3, 4.
    std::copy(row + 1, row + length, row);
    row[length - 1] = values[c];
  }
}

void PresenterSideClassifier::Statistics(const Branch& branch, float* statistics) {
  for (int c = 0; c < kChannels; ++c) {
    const float* row = &branch.outputs[c * kOutputFrames];
    float sum = 0.0f;
    for (int t = 0; t < kOutputFrames; ++t) sum += row[t];
    const float mean = sum / kOutputFrames;
    float squares = 0.0f;
    for (int t = 0; t < kOutputFrames; ++t) squares += (row[t] - mean) * (row[t] - mean);
    statistics[c] = mean;
    // The means fill the first half and the variances the second, the order the heads' weights
    // expect. Dividing by one less than the frame count gives the sample variance and needs at
    // least two frames.
    statistics[kChannels + c] = squares / (kOutputFrames - 1);
  }
}

}  // namespace quorvelex::webrtc
