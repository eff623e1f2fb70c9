// The float convolution along one axis, with the lanes running over output positions.
// Weights are [out channel][in channel of the group][tap].
//
// This file only sums. What becomes of the sums is an epilogue's business: see conv_bn.h.
//
// Which positions sum in which order. Input channels always join in increasing order, from the
// value that the epilogue starts with; `ConvOrder` says how the taps of one channel join. Of a
// phase's W output positions, with `width` lanes and kWhole = W - W % width:
//
//   vectors   [0, kFast)       one position per lane, taps by `vectors`
//   last      [kFast, kWhole)  the last whole vector when `last_vector_as_single`, else empty:
//                              still in lanes, but taps by `single`
//   tail      [kWhole, W)      one position at a time, taps by `single`, as the plain build
//
// so kFast = kWhole - width with `last_vector_as_single`, else kWhole; a plain build has
// kWhole = 0, and every position is tail. W % 4 and W % 8 differ, so the same layer can split
// differently in SSE and AVX builds: a position's bits follow the part it falls in.
//
//   build (lanes)      layer family                              vectors  last        tail
//   plain (1)          ConvBn, DualInputConvBn, ResidualConvBn,  -        -           sequential
//                      FreqJoinConvBn, valid convolutions
//   plain (1)          TwoPhaseConvBn, each phase                -        -           subtotal
//   SSE2, SSE4.1 (4)   ConvBn, DualInputConvBn, ResidualConvBn   paired   -           sequential
//   SSE2, SSE4.1 (4)   FreqJoinConvBn                            paired   sequential  sequential
//   SSE2, SSE4.1 (4)   TwoPhaseConvBn, each phase                paired   -           subtotal
//   SSE2, SSE4.1 (4)   valid convolutions: W in whole 8s         paired   -           -
//   AVX, AVX2 (8)      ConvBn, DualInputConvBn, ResidualConvBn   paired   -           sequential
//   AVX, AVX2 (8)      FreqJoinConvBn                            paired   sequential  sequential
//   AVX, AVX2 (8)      TwoPhaseConvBn, each phase                paired   -           subtotal
//   AVX, AVX2 (8)      valid convolutions: W in whole 8s         paired   -           -
//   any vector build   one position, one tap, one group, output  lanes over output channels,
//                      channels in whole vectors (kChannelLanes)   inputs in order: as plain
//
// The float networks take the SSE2 or AVX build (share encoder, speaker-conditioned head), SSE4.1
// or AVX (float U-Nets), SSE4.1 or AVX2 (the float layers of the 8-bit denoisers). The layers of
// narrow_conv_bn.h run their lanes over channels and give every build the same bits.
//
// After the sum, the batch norm's root sqrt(variance + epsilon) is taken once, at set-up, as the
// layer's `BatchNormRoot` says: kDouble by default, kDoubleSum (the two-phase layers among others)
// or kSingle where a network was checked so. A single lane, the tail of a vector build included,
// then divides by it, in double precision under `wide_norm`; whole vectors multiply by its
// reciprocal.
#pragma once

#include <cstring>

#include "kernels/layers/layer_shape.h"
#include "kernels/simd/scalar.h"

namespace quorvelex {

// How the products t0, t1, ... of one input channel join the running sum.
enum class TapOrder {
  kSequential,  // ((sum + t0) + t1) + t2
  kPaired,      // (sum + t0) + (t1 + t2), and so on: shorter chains of additions
  kSubtotal,    // sum + ((t0 + t1) + t2)
};

struct ConvOrder {
  TapOrder single = TapOrder::kSequential;  // the plain build, and positions after the last vector
  TapOrder vectors = TapOrder::kPaired;
  bool last_vector_as_single = false;
};

// A layer's input: padded, upsampled, and split into one plane per step of the stride, so that
// every tap reads consecutive values. `Lanes` only ties the code to its build.
template <class Lanes, LayerShape kShape>
class ConvImage {
 public:
  // `second` holds the channels from kShape.first_channels on, if the layer has two inputs.
  explicit ConvImage(const float* first, const float* second = nullptr) {
    constexpr int kFirst = kShape.first_channels > 0 ? kShape.first_channels : kChannels;
    for (int c = 0; c < kFirst; ++c) SetChannel(c, first + c * kShape.in_width);
    for (int c = kFirst; c < kChannels; ++c) SetChannel(c, second + (c - kFirst) * kShape.in_width);
  }

  // What tap `tap` reads for output positions 0, 1, 2, ...
  QUORVELEX_INLINE const float* Tap(int channel, int tap) const {
    return planes_[channel][tap % kShape.stride] + tap / kShape.stride;
  }

 private:
  static constexpr int kChannels = kShape.total_in_channels();
  // In whole vectors, so that the first tap's loads are aligned.
  static constexpr int kPlaneWidth = (kShape.padded_width() - 1) / kShape.stride / 8 * 8 + 8;

  QUORVELEX_INLINE static void Pad(const float* __restrict in, float* __restrict row) {
    constexpr int kEnd = kShape.pad_before + kShape.in_width * kShape.upsample;
    for (int x = 0; x < kShape.pad_before; ++x) row[x] = 0.0f;
    for (int x = 0; x < kShape.in_width; ++x) {
      for (int copy = 0; copy < kShape.upsample; ++copy) {
        row[kShape.pad_before + x * kShape.upsample + copy] = in[x];
      }
    }
    for (int x = kEnd; x < kPlaneWidth * kShape.stride; ++x) row[x] = 0.0f;
  }

  QUORVELEX_INLINE void SetChannel(int channel, const float* in) {
    if constexpr (kShape.stride == 1) {
      Pad(in, planes_[channel][0]);
    } else {
      float row[kPlaneWidth * kShape.stride];
      Pad(in, row);
      for (int x = 0; x < kPlaneWidth; ++x) {
        for (int s = 0; s < kShape.stride; ++s) planes_[channel][s][x] = row[x * kShape.stride + s];
      }
    }
  }

  alignas(32) float planes_[kChannels][kShape.stride][kPlaneWidth];
};

namespace conv_internal {

template <class Lanes, TapOrder kOrder, int kTaps>
QUORVELEX_INLINE typename Lanes::Float AddTaps(typename Lanes::Float sum, const float* w,
                                               const typename Lanes::Float (&x)[kTaps]) {
  if constexpr (kOrder == TapOrder::kSubtotal) {
    auto subtotal = w[0] * x[0];
#pragma GCC unroll 8
    for (int t = 1; t < kTaps; ++t) subtotal += w[t] * x[t];
    return sum + subtotal;
  } else if constexpr (kOrder == TapOrder::kPaired) {
    static_assert(kTaps % 2 == 1);
    sum += w[0] * x[0];
#pragma GCC unroll 8
    for (int t = 1; t < kTaps; t += 2) sum += w[t] * x[t] + w[t + 1] * x[t + 1];
    return sum;
  } else {
#pragma GCC unroll 8
    for (int t = 0; t < kTaps; ++t) sum += w[t] * x[t];
    return sum;
  }
}

// kRows output channels by kVectors vectors of positions, summed in registers.
template <class Lanes, LayerShape kShape, TapOrder kOrder, int kRows, int kVectors, class Image,
          class Epilogue>
QUORVELEX_INLINE void Tile(const Image& image, const float* weights, int channel, int position,
                           const Epilogue& epilogue) {
  using Float = typename Lanes::Float;
  constexpr int kFilterSize = kShape.in_channels * kShape.kernel;
  const int first_input = channel / (kShape.out_channels / kShape.groups) * kShape.in_channels;
  const float* filters = weights + channel * kFilterSize;

  Float sums[kRows][kVectors];
#pragma GCC unroll 32
  for (int i = 0; i < kRows * kVectors; ++i) {
    sums[i / kVectors][i % kVectors] = Lanes::Splat(epilogue.Start(channel + i / kVectors));
  }
#pragma GCC unroll 1
  for (int c = 0; c < kShape.in_channels; ++c) {
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      Float x[kShape.kernel];
#pragma GCC unroll 8
      for (int t = 0; t < kShape.kernel; ++t) {
        x[t] = Lanes::Load(image.Tap(first_input + c, t) + position + v * Lanes::kWidth);
      }
#pragma GCC unroll 8
      for (int r = 0; r < kRows; ++r) {
        const float* w = filters + r * kFilterSize + c * kShape.kernel;
        sums[r][v] = AddTaps<Lanes, kOrder>(sums[r][v], w, x);
      }
    }
  }
#pragma GCC unroll 32
  for (int i = 0; i < kRows * kVectors; ++i) {
    const int r = i / kVectors;
    const int v = i % kVectors;
    epilogue.template Finish<Lanes>(channel + r, position + v * Lanes::kWidth, sums[r][v]);
  }
}

// All output channels at the positions from kBegin up to kEnd.
template <class Lanes, LayerShape kShape, TapOrder kOrder, int kBegin, int kEnd, class Image,
          class Epilogue>
QUORVELEX_INLINE void Span(const Image& image, const float* weights, const Epilogue& epilogue) {
  if constexpr (kBegin < kEnd) {
    // Eight sums at a time, and channels before positions: those share their loads of the input.
    constexpr int kRows = TileSize(kShape.out_channels / kShape.groups, 8);
    constexpr int kVectors = TileSize((kEnd - kBegin) / Lanes::kWidth, 8 / kRows);
    for (int channel = 0; channel < kShape.out_channels; channel += kRows) {
#pragma GCC unroll 1
      for (int x = kBegin; x < kEnd; x += kVectors * Lanes::kWidth) {
        Tile<Lanes, kShape, kOrder, kRows, kVectors>(image, weights, channel, x, epilogue);
      }
    }
  }
}

// A layer with a single output position and taps, such as a dense layer written as a
// convolution, has no positions to spread over the lanes: its lanes run over output channels
// instead, each summing its inputs in order as a lone position would.
template <class Lanes, LayerShape kShape>
inline constexpr bool kChannelLanes =
    Lanes::kWidth > 1 && kShape.phase_width() == 1 && kShape.kernel == 1 && kShape.groups == 1 &&
    kShape.out_channels % Lanes::kWidth == 0;

template <class Lanes, LayerShape kShape, class Image, class Epilogue>
QUORVELEX_INLINE void ChannelLanes(const Image& image, const float* weights,
                                   const Epilogue& epilogue) {
  using Float = typename Lanes::Float;
  constexpr int kWidth = Lanes::kWidth;
  constexpr int kInputs = kShape.in_channels;
  constexpr int kWhole = kInputs - kInputs % kWidth;
  for (int channel = 0; channel < kShape.out_channels; channel += kWidth) {
    const float* filters = weights + channel * kInputs;
    alignas(32) float lanes[kWidth];
    for (int l = 0; l < kWidth; ++l) lanes[l] = epilogue.Start(channel + l);
    Float sum = Lanes::Load(lanes);
#pragma GCC unroll 1
    for (int c = 0; c < kWhole; c += kWidth) {
      // A vector of each filter's weights, turned into one vector of channels per input.
      Float columns[kWidth];
#pragma GCC unroll 8
      for (int l = 0; l < kWidth; ++l) columns[l] = Lanes::Load(filters + l * kInputs + c);
      Lanes::Transpose(columns);
#pragma GCC unroll 8
      for (int i = 0; i < kWidth; ++i) sum += columns[i] * *image.Tap(c + i, 0);
    }
    for (int c = kWhole; c < kInputs; ++c) {
      for (int l = 0; l < kWidth; ++l) lanes[l] = filters[l * kInputs + c];
      sum += Lanes::Load(lanes) * *image.Tap(c, 0);
    }
    Lanes::Store(lanes, sum);
    for (int l = 0; l < kWidth; ++l) {
      epilogue.template Finish<typename Lanes::Tail>(channel + l, 0, lanes[l]);
    }
  }
}

}  // namespace conv_internal

// Sums one phase of a layer, input channels in increasing order. The epilogue has
//
//   float Start(int channel) const;
//   template <class L> void Finish(int channel, int position, typename L::Float sums) const;
//
// where L is `Lanes` for whole vectors of positions and `Lanes::Tail` for the rest.
template <class Lanes, LayerShape kShape, ConvOrder kOrder = ConvOrder{}, class Epilogue>
QUORVELEX_INLINE void Conv(const ConvImage<Lanes, kShape>& image, const float* weights,
                           const Epilogue& epilogue) {
  using conv_internal::Span;
  if constexpr (conv_internal::kChannelLanes<Lanes, kShape>) {
    conv_internal::ChannelLanes<Lanes, kShape>(image, weights, epilogue);
  } else {
    constexpr int kWidth = kShape.phase_width();
    constexpr int kWhole = Lanes::kWidth == 1 ? 0 : kWidth - kWidth % Lanes::kWidth;
    constexpr int kFast =
        kOrder.last_vector_as_single && kWhole > 0 ? kWhole - Lanes::kWidth : kWhole;
    Span<Lanes, kShape, kOrder.vectors, 0, kFast>(image, weights, epilogue);
    Span<Lanes, kShape, kOrder.single, kFast, kWhole>(image, weights, epilogue);
    Span<typename Lanes::Tail, kShape, kOrder.single, kWhole, kWidth>(image, weights, epilogue);
  }
}

}  // namespace quorvelex
