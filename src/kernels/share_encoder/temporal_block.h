// The causal temporal block of the shared feature encoder: one frame of features in and out.
#pragma once

#include <cmath>
#include <cstring>

#include "kernels/layers/dense.h"
#include "kernels/layers/float_weights.h"

namespace quorvelex {

inline constexpr int kEncoderFeatures = 160;
inline constexpr int kTemporalChannels = 640;
inline constexpr int kTemporalTaps = 3;

// A norm over all channels of one frame, with a scale and a shift per channel.
struct FrameNormWeights {
  const float* gamma;
  const float* beta;
};

struct TemporalBlockWeights {
  int dilation;              // in frames
  DenseWeights pointwise;    // [input][output]
  const float* first_slope;  // one PReLU slope for all channels
  FrameNormWeights first_norm;
  DenseWeights dilated;  // [tap][channel], the oldest tap first
  const float* second_slope;
  FrameNormWeights second_norm;
  DenseWeights output;  // [output][input]

  // The frames of norm outputs that the dilated taps read.
  constexpr int history_frames() const { return (kTemporalTaps - 1) * dilation; }
};

namespace temporal_internal {

template <class Lanes>
QUORVELEX_INLINE void Prelu(float* values, float slope) {
  static_assert(kTemporalChannels % Lanes::kWidth == 0);
  for (int c = 0; c < kTemporalChannels; c += Lanes::kWidth) {
    const auto x = Lanes::Load(values + c);
    Lanes::Store(values + c, Lanes::SelectLess(x, Lanes::Splat(0.0f), x * slope, x));
  }
}

// Sums in order, so that every build gives the same bits.
template <class Lanes>
QUORVELEX_INLINE void FrameNorm(float* values, const FrameNormWeights& norm) {
  float sum = 0.0f;
  for (int c = 0; c < kTemporalChannels; ++c) sum += values[c];
  const float mean = sum / kTemporalChannels;
  float squares = 0.0f;
  for (int c = 0; c < kTemporalChannels; ++c) {
    const float deviation = values[c] - mean;
    squares += deviation * deviation;
  }
  const float root = std::sqrt(squares / kTemporalChannels + 1e-5f);
  for (int c = 0; c < kTemporalChannels; ++c) {
    values[c] = (values[c] - mean) * norm.gamma[c] / root + norm.beta[c];
  }
}

}  // namespace temporal_internal

// `history` holds history_frames() frames of kTemporalChannels norm outputs, the oldest first, and
// moves on by one frame.
template <class Lanes>
void TemporalConvBlock(const float* in, float* out, const TemporalBlockWeights& block,
                       float* history) {
  using temporal_internal::FrameNorm;
  using temporal_internal::Prelu;
  alignas(32) float normed[kTemporalChannels];
  alignas(32) float dilated[kTemporalChannels];
  alignas(32) float added[kEncoderFeatures];

  InputMajorDense<Lanes>(block.pointwise, in, kEncoderFeatures, kTemporalChannels, normed);
  Prelu<Lanes>(normed, *block.first_slope);
  FrameNorm<Lanes>(normed, block.first_norm);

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

  Prelu<Lanes>(dilated, *block.second_slope);
  FrameNorm<Lanes>(dilated, block.second_norm);
  Dense<Lanes>(block.output, dilated, kTemporalChannels, kEncoderFeatures, added);
  for (int i = 0; i < kEncoderFeatures; ++i) out[i] = in[i] + added[i];
}

}  // namespace quorvelex
