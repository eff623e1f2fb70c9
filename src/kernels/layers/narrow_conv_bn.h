// Float layers with too few positions to fill a vector, whose lanes run over channels instead.
// Every build finishes them one value at a time, so in the exact form.
#pragma once

#include "kernels/layers/conv_bn.h"
#include "kernels/layers/dense.h"

namespace quorvelex {

enum class TensorLayout { kChannelMajor, kPositionMajor };

// Convolution, batch norm and hardswish with weights [tap][in channel][out channel]. Sums run over
// the taps and, within a tap, over the channels. Every build gives the same bits.
template <class Lanes, LayerShape kShape, TensorLayout kOutput>
void TapMajorConvBn(const float* in, float* out, const ConvBnLayer& layer) {
  using Tail = typename Lanes::Tail;
  constexpr int kChannels = kShape.out_channels;
  static_assert(kChannels % Lanes::kWidth == 0);
  constexpr int kVectors = TileSize(kChannels / Lanes::kWidth, 8);

  for (int x = 0; x < kShape.out_width; ++x) {
    alignas(32) float row[kChannels];
    for (int first = 0; first < kChannels; first += kVectors * Lanes::kWidth) {
      typename Lanes::Float sums[kVectors] = {};
      for (int t = 0; t < kShape.kernel; ++t) {
        const int from = x * kShape.stride + t - kShape.pad_before;
        if (from < 0 || from >= kShape.in_width) continue;
        for (int c = 0; c < kShape.in_channels; ++c) {
          const float value = in[c * kShape.in_width + from];
          const float* w = layer.conv.weights + (t * kShape.in_channels + c) * kChannels + first;
#pragma GCC unroll 8
          for (int v = 0; v < kVectors; ++v) sums[v] += Lanes::Load(w + v * Lanes::kWidth) * value;
        }
      }
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) Lanes::Store(row + first + v * Lanes::kWidth, sums[v]);
    }
    for (int o = 0; o < kChannels; ++o) {
      const int index =
          kOutput == TensorLayout::kPositionMajor ? x * kChannels + o : o * kShape.out_width + x;
      out[index] = Hardswish<Tail>(BatchNorm<Tail>(row[o] + layer.conv.bias[o], layer.channels[o]));
    }
  }
}

namespace conv_internal {

// Adds w · x to the partial sums; vectors take four products at a time, as two pairs.
template <class Lanes, int kCount>
QUORVELEX_INLINE typename Lanes::Float AddProducts(typename Lanes::Float sum, const float* w,
                                                   const float* x) {
  constexpr int kWidth = Lanes::kWidth;
  if constexpr (kWidth == 1) {
    for (int i = 0; i < kCount; ++i) sum += w[i] * x[i];
  } else {
    static_assert(kCount % (4 * kWidth) == 0);
    for (int i = 0; i < kCount; i += 4 * kWidth) {
      typename Lanes::Float p[4];
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        p[k] = Lanes::Load(w + i + k * kWidth) * Lanes::Load(x + i + k * kWidth);
      }
      sum += (p[0] + p[1]) + (p[2] + p[3]);
    }
  }
  return sum;
}

}  // namespace conv_internal

// A pointwise layer over two position-major inputs, with batch norm and hardswish. The output is
// channel-major, as is `residual`, which is added before the norm unless it is null.
template <class Lanes, LayerShape kShape>
void PositionMajorResidualConvBn(const float* first, const float* second, const float* residual,
                                 float* out, const ConvBnLayer& layer) {
  using conv_internal::AddProducts;
  using Tail = typename Lanes::Tail;
  constexpr int kFirst = kShape.first_channels;
  constexpr int kSecond = kShape.in_channels - kFirst;
  static_assert(kShape.out_width % 4 == 0);

  for (int o = 0; o < kShape.out_channels; ++o) {
    const float* w = layer.conv.weights + o * kShape.in_channels;
    float* row = out + o * kShape.out_width;
    for (int x = 0; x < kShape.out_width; x += 4) {
      typename Lanes::Float partial[4] = {};
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        partial[k] = AddProducts<Lanes, kFirst>(partial[k], w, first + (x + k) * kFirst);
        partial[k] =
            AddProducts<Lanes, kSecond>(partial[k], w + kFirst, second + (x + k) * kSecond);
      }
      simd::Sse2::Store(row + x, SumLanes<Lanes>(partial));
    }
    for (int x = 0; x < kShape.out_width; ++x) {
      const float sum = residual ? row[x] + residual[o * kShape.out_width + x] : row[x];
      row[x] = Hardswish<Tail>(BatchNorm<Tail>(sum + layer.conv.bias[o], layer.channels[o]));
    }
  }
}

template <class Lanes, LayerShape kShape>
void PositionMajorConvBn(const float* first, const float* second, float* out,
                         const ConvBnLayer& layer) {
  PositionMajorResidualConvBn<Lanes, kShape>(first, second, nullptr, out, layer);
}

}  // namespace quorvelex
