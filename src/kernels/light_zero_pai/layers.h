// The layers of the LightZeroPAI networks that the shared float layers lack, over a lane type.
#pragma once

#include <cmath>

#include "kernels/layers/dense.h"
#include "kernels/layers/float_weights.h"

namespace quorvelex::light_zero_pai {

// A causal convolution over time with three taps, then RMS normalisation and a PReLU per channel.
struct TemporalConvWeights {
  int inputs;
  int outputs;
  DenseWeights conv;  // [output][input][tap], the oldest frame's tap first
  const float* gamma;
  const float* beta;
  const float* slopes;
};

inline constexpr int kTemporalTaps = 3;
inline constexpr int kMaxTemporalInputs = 128;
inline constexpr float kNormEpsilon = 1e-5f;

// The arrays "conv.weight", "conv.bias", "norm.weight" (gamma), "norm.bias" (beta) and
// "prelu.weight" (slopes) of `layer`.
constexpr TemporalConvWeights BindTemporalConv(const WeightScope& layer, int inputs, int outputs) {
  return {inputs,
          outputs,
          BindDense(layer / "conv", kTemporalTaps * inputs, outputs),
          (layer / "norm").Floats("weight", outputs),
          (layer / "norm").Floats("bias", outputs),
          (layer / "prelu").Floats("weight", outputs)};
}

namespace layers_internal {

// The sum of one vector's lanes.
template <class Lanes>
QUORVELEX_INLINE float SumOf(typename Lanes::Float v) {
  if constexpr (Lanes::kWidth == 1) {
    return v;
  } else {
    const auto zero = Lanes::Splat(0.0f);
    const typename Lanes::Float four[4] = {v, zero, zero, zero};
    return _mm_cvtss_f32(SumLanes<Lanes>(four));
  }
}

// Whole vectors in lanes, the rest one at a time in order.
template <class Lanes, class Term>
QUORVELEX_INLINE float Sum(int n, const Term& term) {
  auto partial = Lanes::Splat(0.0f);
  int i = 0;
  for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) partial += term.template operator()<Lanes>(i);
  float sum = SumOf<Lanes>(partial);
  for (; i < n; ++i) sum += term.template operator()<typename Lanes::Tail>(i);
  return sum;
}

template <class Lanes, class Map>
QUORVELEX_INLINE void ForEach(int n, const Map& map) {
  int i = 0;
  for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) map.template operator()<Lanes>(i);
  for (; i < n; ++i) map.template operator()<typename Lanes::Tail>(i);
}

}  // namespace layers_internal

// To zero mean and unit variance over the vector, then scaled and shifted per value.
template <class Lanes>
void LayerNorm(float* x, int n, const float* gamma, const float* beta) {
  using layers_internal::Sum;
  const float count = static_cast<float>(n);
  const float mean = Sum<Lanes>(n, [&]<class L>(int i) { return L::Load(x + i); }) / count;
  const float variance = Sum<Lanes>(n,
                                    [&]<class L>(int i) {
                                      const auto centred = L::Load(x + i) - mean;
                                      return centred * centred;
                                    }) /
                         count;
  const float scale = 1.0f / std::sqrt(variance + kNormEpsilon);
  layers_internal::ForEach<Lanes>(n, [&]<class L>(int i) {
    L::Store(x + i, (L::Load(x + i) - mean) * scale * L::Load(gamma + i) + L::Load(beta + i));
  });
}

// One frame `in` of the layer; `history` holds the two frames before it, [input][older, newer],
// and moves on by one.
template <class Lanes>
void TemporalConvRmsNormPrelu(const float* in, float* history, const TemporalConvWeights& layer,
                              float* out) {
  alignas(32) float taps[kTemporalTaps * kMaxTemporalInputs];
  for (int c = 0; c < layer.inputs; ++c) {
    taps[3 * c] = history[2 * c];
    taps[3 * c + 1] = history[2 * c + 1];
    taps[3 * c + 2] = in[c];
  }
  const int n = layer.outputs;
  Dense<Lanes>(layer.conv, taps, kTemporalTaps * layer.inputs, n, out);
  const float mean_square = layers_internal::Sum<Lanes>(n,
                                                        [&]<class L>(int i) {
                                                          const auto y = L::Load(out + i);
                                                          return y * y;
                                                        }) /
                            static_cast<float>(n);
  const float scale = 1.0f / std::sqrt(mean_square + kNormEpsilon);
  layers_internal::ForEach<Lanes>(n, [&]<class L>(int i) {
    const auto y = L::Load(out + i) * scale * L::Load(layer.gamma + i) + L::Load(layer.beta + i);
    L::Store(out + i, Prelu<L>(y, L::Load(layer.slopes + i)));
  });
  for (int c = 0; c < layer.inputs; ++c) {
    history[2 * c] = taps[3 * c + 1];
    history[2 * c + 1] = in[c];
  }
}

}  // namespace quorvelex::light_zero_pai
