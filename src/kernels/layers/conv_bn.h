// The float convolution layers of the denoise family, as their kernel tables hold them.
#pragma once

#include <cstring>

#include "kernels/layers/activations.h"
#include "kernels/layers/conv.h"
#include "kernels/layers/float_weights.h"

namespace quorvelex {

enum class Activation { kHardswish, kLeakyRelu };

struct ConvBnPolicy {
  Activation activation = Activation::kHardswish;
  // The sums start at the bias, and the groups' channels are dealt out in turn before the norm.
  bool shuffle = false;
  // A single lane normalises in double precision.
  bool wide_norm = false;
  ConvOrder order = {};
};

inline constexpr ConvBnPolicy kLeakyConvBn = {.activation = Activation::kLeakyRelu};
inline constexpr ConvBnPolicy kShuffledConvBn = {.shuffle = true};
inline constexpr ConvBnPolicy kWideShuffledConvBn = {.shuffle = true, .wide_norm = true};

// A single lane divides by the deviation; vectors multiply by its reciprocal.
template <class Lanes, bool kWide = false>
QUORVELEX_INLINE typename Lanes::Float BatchNorm(typename Lanes::Float x,
                                                 const ConvBnLayer::Channel& norm) {
  if constexpr (Lanes::kWidth > 1) {
    return (x - norm.mean) * norm.reciprocal * norm.gamma + norm.beta;
  } else if constexpr (kWide) {
    return static_cast<float>(norm.beta + (x - norm.mean) * norm.gamma / norm.wide_deviation);
  } else {
    return (x - norm.mean) / norm.deviation * norm.gamma + norm.beta;
  }
}

namespace conv_internal {

template <LayerShape kShape, ConvBnPolicy kPolicy, bool kResidual = false>
struct BatchNormEpilogue {
  QUORVELEX_INLINE float Start(int channel) const { return kPolicy.shuffle ? bias[channel] : 0.0f; }

  template <class Lanes>
  QUORVELEX_INLINE void Finish(int channel, int position, typename Lanes::Float sum) const {
    if constexpr (kPolicy.shuffle) {
      channel = kShape.ShuffledChannel(channel);
    } else {
      sum += bias[channel];
    }
    const int index = channel * kShape.phase_width() + position;
    if constexpr (kResidual) sum += Lanes::Load(residual + index);
    const auto y = BatchNorm<Lanes, kPolicy.wide_norm>(sum, norms[channel]);
    constexpr bool kHardswish = kPolicy.activation == Activation::kHardswish;
    Lanes::Store(out + index, kHardswish ? Hardswish<Lanes>(y) : LeakyRelu<Lanes>(y));
  }

  const float* bias;
  const ConvBnLayer::Channel* norms;
  float* out;
  const float* residual = nullptr;
};

template <LayerShape kShape>
struct BiasEpilogue {
  QUORVELEX_INLINE float Start(int channel) const { return bias[channel]; }

  template <class Lanes>
  QUORVELEX_INLINE void Finish(int channel, int position, typename Lanes::Float sum) const {
    Lanes::Store(out + channel * kShape.out_width + position, sum);
  }

  const float* bias;
  float* out;
};

// The bias after the whole sum, which starts at zero.
template <LayerShape kShape>
struct BiasLastEpilogue {
  QUORVELEX_INLINE float Start(int /*channel*/) const { return 0.0f; }

  template <class Lanes>
  QUORVELEX_INLINE void Finish(int channel, int position, typename Lanes::Float sum) const {
    Lanes::Store(out + channel * kShape.out_width + position, sum + Lanes::Splat(bias[channel]));
  }

  const float* bias;
  float* out;
};

template <class Lanes, LayerShape kShape, ConvBnPolicy kPolicy>
void ConvBnImage(const ConvImage<Lanes, kShape>& image, float* out, const ConvBnLayer& layer) {
  Conv<Lanes, kShape, kPolicy.order>(
      image, layer.conv.weights,
      BatchNormEpilogue<kShape, kPolicy>{layer.conv.bias, layer.channels.data(), out});
}

}  // namespace conv_internal

// Convolution, batch norm and activation.
template <class Lanes, LayerShape kShape, ConvBnPolicy kPolicy = ConvBnPolicy{}>
void ConvBn(const float* in, float* out, const ConvBnLayer& layer) {
  conv_internal::ConvBnImage<Lanes, kShape, kPolicy>(ConvImage<Lanes, kShape>(in), out, layer);
}

// The same over two inputs stacked as channels.
template <class Lanes, LayerShape kShape, ConvBnPolicy kPolicy = ConvBnPolicy{}>
void DualInputConvBn(const float* first, const float* second, float* out,
                     const ConvBnLayer& layer) {
  conv_internal::ConvBnImage<Lanes, kShape, kPolicy>(ConvImage<Lanes, kShape>(first, second), out,
                                                     layer);
}

// The same with a tensor of the output's shape added before the norm.
template <class Lanes, LayerShape kShape>
void ResidualConvBn(const float* first, const float* second, const float* residual, float* out,
                    const ConvBnLayer& layer) {
  using Epilogue = conv_internal::BatchNormEpilogue<kShape, ConvBnPolicy{}, true>;
  Conv<Lanes, kShape>(ConvImage<Lanes, kShape>(first, second), layer.conv.weights,
                      Epilogue{layer.conv.bias, layer.channels.data(), out, residual});
}

// One input channel, made of two rows of half the width laid end to end.
template <class Lanes, LayerShape kShape>
void FreqJoinConvBn(const float* low, const float* high, float* out, const ConvBnLayer& layer) {
  static_assert(kShape.total_in_channels() == 1);
  constexpr int kHalf = kShape.in_width / 2;
  float row[kShape.in_width];
  std::memcpy(row, low, kHalf * sizeof(float));
  std::memcpy(row + kHalf, high, kHalf * sizeof(float));
  ConvBn<Lanes, kShape, ConvBnPolicy{.order = {.last_vector_as_single = true}}>(row, out, layer);
}

// Two layers over one input, which fill the even and the odd output positions.
template <class Lanes, LayerShape kShape>
void TwoPhaseConvBn(const float* in, float* out, const ConvBnLayer& even, const ConvBnLayer& odd) {
  static_assert(kShape.phases == 2);
  constexpr ConvBnPolicy kPolicy = {.order = {.single = TapOrder::kSubtotal}};
  constexpr int kPhaseSize = kShape.out_size() / 2;
  const ConvImage<Lanes, kShape> image(in);
  alignas(32) float phases[2][kPhaseSize];
  conv_internal::ConvBnImage<Lanes, kShape, kPolicy>(image, phases[0], even);
  conv_internal::ConvBnImage<Lanes, kShape, kPolicy>(image, phases[1], odd);
  for (int i = 0; i < kPhaseSize; ++i) {
    out[2 * i] = phases[0][i];
    out[2 * i + 1] = phases[1][i];
  }
}

// A pointwise convolution whose sums start at the bias. Every build gives the same bits.
template <class Lanes, LayerShape kShape>
void PointwiseConvBias(const float* in, float* out, const DenseWeights& layer) {
  static_assert(kShape.kernel == 1);
  Conv<Lanes, kShape>(ConvImage<Lanes, kShape>(in), layer.weights,
                      conv_internal::BiasEpilogue<kShape>{layer.bias, out});
}

// The same with the bias added once the products are summed from zero: a convolution whose one
// window covers its whole input, stored as one position of channels x taps. Every build gives the
// same bits.
template <class Lanes, LayerShape kShape>
void WindowConvBias(const float* in, float* out, const DenseWeights& layer) {
  static_assert(kShape.kernel == 1 && kShape.out_width == 1);
  Conv<Lanes, kShape>(ConvImage<Lanes, kShape>(in), layer.weights,
                      conv_internal::BiasLastEpilogue<kShape>{layer.bias, out});
}

}  // namespace quorvelex
