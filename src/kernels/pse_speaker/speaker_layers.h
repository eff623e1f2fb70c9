// The layers of the speaker-embedding head. Tensors are frame-major, [frame][channel].
#pragma once

#include <array>
#include <cmath>

#include "kernels/layers/activations.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/float_weights.h"
#include "kernels/layers/layer_norm.h"
#include "kernels/layers/softmax.h"

namespace quorvelex {

inline constexpr int kHistoryFrames = 155;
inline constexpr int kHistoryFeatures = 160;
inline constexpr int kHistoryStreams = 4;
inline constexpr int kFusedInputs = kHistoryStreams * kHistoryFeatures;
inline constexpr int kFusedChannels = 512;
inline constexpr int kAttentionUnits = 256;

struct AttentionWeights {
  DenseWeights in;  // [unit][channel]
  BatchNormWeights norm;
  const float* slope;  // one PReLU slope
  DenseWeights out;    // [unit][channel], input by input
};

// Four histories of kHistoryFrames frames of kHistoryFeatures, whose frames are joined and mapped
// to kFusedChannels.
template <class Lanes>
void ConcatDense(const float* const (&histories)[kHistoryStreams], float* out,
                 const DenseWeights& layer) {
  for (int t = 0; t < kHistoryFrames; ++t) {
    alignas(32) float joined[kFusedInputs];
    for (int s = 0; s < kHistoryStreams; ++s) {
      const float* frame = histories[s] + t * kHistoryFeatures;
      for (int i = 0; i < kHistoryFeatures; ++i) joined[s * kHistoryFeatures + i] = frame[i];
    }
    Dense<Lanes>(layer, joined, kFusedInputs, kFusedChannels, out + t * kFusedChannels);
  }
}

// In place, each frame over its channels.
template <class Lanes>
void RowNorm(float* x, const LayerNormWeights& norm) {
  for (int t = 0; t < kHistoryFrames; ++t)
    LayerNorm<Lanes>(x + t * kFusedChannels, kFusedChannels, norm);
}

// Weights for every frame and channel of `x`, which sum to 1 over the frames of each channel.
template <class Lanes>
void AttentionSoftmax(const float* x, float* weights, const AttentionWeights& layer) {
  for (int t = 0; t < kHistoryFrames; ++t) {
    alignas(32) float hidden[kAttentionUnits];
    Dense<Lanes>(layer.in, x + t * kFusedChannels, kFusedChannels, kAttentionUnits, hidden);
    for (int j = 0; j < kAttentionUnits; ++j) {
      const double root = std::sqrt(static_cast<double>(layer.norm.variance[j]) + 1e-5);
      const float normed = static_cast<float>((hidden[j] - layer.norm.mean[j]) / root);
      const float y = normed * layer.norm.gamma[j] + layer.norm.beta[j];
      hidden[j] = Prelu<typename Lanes::Tail>(y, *layer.slope);
    }
    InputMajorDense<Lanes>(layer.out, hidden, kAttentionUnits, kFusedChannels,
                           weights + t * kFusedChannels);
  }
  for (int c = 0; c < kFusedChannels; ++c) {
    std::array<float, kHistoryFrames> logits, shares;
    for (int t = 0; t < kHistoryFrames; ++t) logits[t] = weights[t * kFusedChannels + c];
    Softmax(logits, shares, SoftmaxShift::kAlways);
    for (int t = 0; t < kHistoryFrames; ++t) weights[t * kFusedChannels + c] = shares[t];
  }
}

}  // namespace quorvelex
