// The causal temporal block of the shared feature encoder: one frame of features in and out.
#pragma once

#include <cstring>

#include "kernels/layers/activations.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/float_weights.h"
#include "kernels/layers/layer_norm.h"

namespace quorvelex {

inline constexpr int kEncoderFeatures = 160;
inline constexpr int kTemporalChannels = 640;
inline constexpr int kTemporalTaps = 3;

struct TemporalBlockWeights {
  int dilation;              // in frames
  DenseWeights pointwise;    // [input][output]
  const float* first_slope;  // one PReLU slope for all channels
  LayerNormWeights first_norm;
  DenseWeights dilated;  // [tap][channel], the oldest tap first
  const float* second_slope;
  LayerNormWeights second_norm;
  DenseWeights output;  // [output][input]

  // The frames of norm outputs that the dilated taps read.
  constexpr int history_frames() const { return (kTemporalTaps - 1) * dilation; }
};

// `history` holds history_frames() frames of kTemporalChannels norm outputs, the oldest first, and
// moves on by one frame.
template <class Lanes>
void TemporalConvBlock(const float* in, float* out, const TemporalBlockWeights& block,
                       float* history) {
  alignas(32) float normed[kTemporalChannels];
  alignas(32) float dilated[kTemporalChannels];
  alignas(32) float added[kEncoderFeatures];

  InputMajorDense<Lanes>(block.pointwise, in, kEncoderFeatures, kTemporalChannels, normed);
  PreluInPlace<Lanes>(normed, kTemporalChannels, block.first_slope, 1);
  LayerNorm<Lanes>(normed, kTemporalChannels, block.first_norm);

  const float* oldest = history;
  const float* middle = history + block.dilation * kTemporalChannels;
  const float* taps = block.dilated.weights;
  for (int c = 0; c < kTemporalChannels; ++c) {
    float sum = oldest[c] * taps[c];
    sum += middle[c] * taps[kTemporalChannels + c];
    sum += normed[c] * taps[2 * kTemporalChannels + c];
    dilated[c] = sum + block.dilated.bias[c];
  }
  const int kept = block.history_frames() - 1;
  std::memmove(history, history + kTemporalChannels, kept * kTemporalChannels * sizeof(float));
  std::memcpy(history + kept * kTemporalChannels, normed, sizeof(normed));

  PreluInPlace<Lanes>(dilated, kTemporalChannels, block.second_slope, 1);
  LayerNorm<Lanes>(dilated, kTemporalChannels, block.second_norm);
  Dense<Lanes>(block.output, dilated, kTemporalChannels, kEncoderFeatures, added);
  for (int i = 0; i < kEncoderFeatures; ++i) out[i] = in[i] + added[i];
}

}  // namespace quorvelex
