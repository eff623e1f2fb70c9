/*
 * Quantises a float window to codes, runs the convolutions on them, then returns to floats for the
 * recurrent and dense layers in Head. Two things that shape later scores outlast a call: the maps
 * in front_, which let it compute only some rows again, and gru2_state_. The score therefore
 * depends on the earlier windows and their order.
 */
#include "sound_detector/sound_classifier_net.h"

#include <algorithm>

namespace quorvelex {
namespace {

constexpr int kDenseOutputs = 32;

}  // namespace

// front_ keeps references to kernels_ and layers_, so both are declared, and thus initialised,
// before it.
SoundClassifierNet::SoundClassifierNet(SoundNetBuild build, const SoundNetWeights& weights)
    : kernels_(SoundNetKernelsOf(build)),
      weights_(weights),
      layers_(weights),
      window_(kFrames, kBins, 1),
      front_(kernels_, layers_),
      block_c_(kSteps, kBins / 4, layers_.blocks[2].conv1.shape.out_channels),
      block_d_(kSteps, kBins / 4, layers_.blocks[3].conv1.shape.out_channels),
      last_(kSteps, kBins / 8, layers_.last_conv.shape.out_channels) {}

std::span<const uint8_t> SoundClassifierNet::block_b_codes() const {
  const CodeMap& map = front_.output();
  return {map.data(), map.size()};
}

float SoundClassifierNet::Forward(std::span<const float, kWindowSize> window) {
  kernels_.QuantizeWindow(window.data(), kWindowSize, weights_.window, window_.data());
  const CodeMap& block_b = front_.Run(window_);
  RunBlock(kernels_, layers_.blocks[2], block_b, block_c_);
  RunBlock(kernels_, layers_.blocks[3], block_c_.output, block_d_);
  ConvRows(kernels_, layers_.last_conv, block_d_.output, 0, kSteps, last_);
  return Head();
}

// Each step's GRU input holds its channels one after another, each over its columns.
float SoundClassifierNet::Head() {
  const QuantParams codes = weights_.last_conv.output;
  const int columns = last_.columns();
  const int channels = layers_.last_conv.shape.out_channels;
  for (int t = 0; t < kSteps; ++t) {
    const uint8_t* row = last_.row(t);
    float* step = steps_.data() + t * kStepInputs;
    for (int f = 0; f < columns; ++f) {
      for (int c = 0; c < channels; ++c) {
        // Column 3 of channel 2 is read at 3 * 32 + 2 = 98 and lands at 2 * 10 + 3 = 23; 10
        // columns by 32 channels fill the 320 inputs.
        step[c * columns + f] =
            static_cast<float>(row[f * channels + c] - codes.zero_point) * codes.scale;
      }
    }
  }
  // This GRU starts from zeros for each window, while gru2_state_ below carries on from the last
  // call.
  alignas(32) std::array<float, kUnits> state{};
  for (int t = 0; t < kSteps; ++t) {
    kernels_.GruStep(steps_.data() + t * kStepInputs, state.data(), weights_.gru1);
    std::copy(state.begin(), state.end(), sequence_.begin() + t * kUnits);
  }
  alignas(32) std::array<float, kDenseOutputs> joined;
  kernels_.Dense(weights_.dense1, sequence_.data(), kSteps * kUnits, kDenseOutputs, joined.data());
  kernels_.GruStep(joined.data(), gru2_state_.data(), weights_.gru2);
  float score;
  kernels_.Dense(weights_.dense2, gru2_state_.data(), kUnits, 1, &score);
  return score;
}

}  // namespace quorvelex
