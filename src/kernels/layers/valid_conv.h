// Convolutions without padding, whose sums start at zero: the output has (width - kernel) /
// stride + 1 positions. They compute whole vectors of positions beyond those, from zeros, and keep
// only the real ones, so that no position falls to the slow single lane.
#pragma once

#include <algorithm>

#include "kernels/layers/activations.h"
#include "kernels/layers/conv.h"
#include "kernels/layers/float_weights.h"

namespace quorvelex {

// The geometry of such a layer: out_width is rounded up to whole vectors of eight.
constexpr LayerShape ValidConv(int in_width, int in_channels, int out_channels, int kernel = 1,
                               int stride = 1) {
  const int real = (in_width - kernel) / stride + 1;
  const int computed = (real + 7) / 8 * 8;
  const int needed = (computed - 1) * stride + kernel;
  return {.in_width = in_width,
          .out_width = computed,
          .out_channels = out_channels,
          .in_channels = in_channels,
          .kernel = kernel,
          .stride = stride,
          .pad_after = needed - in_width};
}

// The positions that the output map really has: its row length.
constexpr int RealWidth(const LayerShape& shape) {
  return (shape.in_width - shape.kernel) / shape.stride + 1;
}

namespace conv_internal {

enum class ValidFinish {
  kHardswish,  // hardswish(sum + bias)
  kResidual,   // sum + (input + bias), for a pointwise layer
};

template <LayerShape kShape, ValidFinish kFinish>
struct TrimmingEpilogue {
  static constexpr int kWidth = RealWidth(kShape);

  QUORVELEX_INLINE float Start(int /*channel*/) const { return 0.0f; }

  template <class Lanes>
  QUORVELEX_INLINE typename Lanes::Float Value(int channel, typename Lanes::Float sum,
                                               const float* input) const {
    if constexpr (kFinish == ValidFinish::kHardswish) {
      return Hardswish<Lanes>(sum + bias[channel]);
    } else {
      return sum + (Lanes::Load(input) + bias[channel]);
    }
  }

  template <class Lanes>
  QUORVELEX_INLINE void Finish(int channel, int position, typename Lanes::Float sum) const {
    if (position >= kWidth) return;
    const int index = channel * kWidth + position;
    const int valid = std::min(Lanes::kWidth, kWidth - position);
    if (valid == Lanes::kWidth) {
      // Only a residual has an input to read: there is none to point into otherwise.
      const float* input = nullptr;
      if constexpr (kFinish == ValidFinish::kResidual) input = in + index;
      Lanes::Store(out + index, Value<Lanes>(channel, sum, input));
      return;
    }
    // The last, partial vector of a row: nothing past the row is read or written.
    alignas(32) float input[Lanes::kWidth] = {};
    alignas(32) float result[Lanes::kWidth];
    if constexpr (kFinish == ValidFinish::kResidual) std::copy_n(in + index, valid, input);
    Lanes::Store(result, Value<Lanes>(channel, sum, input));
    std::copy_n(result, valid, out + index);
  }

  const float* bias;
  const float* in;  // the layer's input, for a residual
  float* out;
};

}  // namespace conv_internal

// out[o][j] = hardswish(bias[o] + sum over c and t of weights[o][c][t] in[c][stride j + t]).
template <class Lanes, LayerShape kShape>
void ValidConvHardswish(const float* in, float* out, const DenseWeights& layer) {
  using Epilogue = conv_internal::TrimmingEpilogue<kShape, conv_internal::ValidFinish::kHardswish>;
  Conv<Lanes, kShape>(ConvImage<Lanes, kShape>(in), layer.weights,
                      Epilogue{layer.bias, nullptr, out});
}

// out[o][j] = sum over c of weights[o][c] in[c][j], plus (in[o][j] + bias[o]).
template <class Lanes, LayerShape kShape>
void PointwiseResidual(const float* in, float* out, const DenseWeights& layer) {
  static_assert(kShape.kernel == 1 && kShape.in_channels == kShape.out_channels);
  using Epilogue = conv_internal::TrimmingEpilogue<kShape, conv_internal::ValidFinish::kResidual>;
  Conv<Lanes, kShape>(ConvImage<Lanes, kShape>(in), layer.weights, Epilogue{layer.bias, in, out});
}

}  // namespace quorvelex
