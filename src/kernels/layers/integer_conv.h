// The integer convolution along one axis: int16 codes times packed int16 weights, summed in 32
// bits with wrap-around, so that every build gets the same sums.
//
// This file only sums. A number format turns the sums into codes: see quant_conv.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernels/layers/layer_shape.h"
#include "kernels/layers/packed_weights.h"
#include "kernels/layers/quant_tensor.h"
#include "kernels/simd/sse2.h"

namespace quorvelex {

// A layer's input codes, upsampled and padded with real zeros where its shape asks for that.
// `Lanes` only ties the code to its build.
template <class Lanes, LayerShape kShape>
class PaddedCodes {
 public:
  PaddedCodes(const int16_t* in, int16_t zero_point) : rows_(kCopied ? storage_ : in) {
    static_assert(kShape.upsample <= 2);
    if constexpr (kCopied) {
      constexpr int kAfter =
          kShape.padded_width() - kShape.pad_before - kShape.in_width * kShape.upsample;
      (kShape.upsample == 2 ? UpsamplePadQuantRows : PadQuantRows)(
          in, storage_, kChannels, kShape.in_width, kShape.pad_before, kAfter, zero_point);
    }
  }
  PaddedCodes(const PaddedCodes&) = delete;

  const int16_t* rows() const { return rows_; }

 private:
  static constexpr int kChannels = kShape.total_in_channels();
  static constexpr bool kCopied = kShape.padded_width() != kShape.in_width;

  alignas(32) int16_t storage_[kCopied ? kShape.padded_width() * kChannels : 1];
  const int16_t* rows_;
};

namespace integer_conv_internal {

// kPositions positions by kVectors vectors of output channels, summed in registers.
template <class Ints, LayerShape kShape, int kTapStep, int kPositions, int kVectors>
QUORVELEX_INLINE void Tile(const int16_t* in, const int16_t* weights, int32_t* out) {
  using Int = typename Ints::Int;
  constexpr int kRow = kShape.total_in_channels();
  constexpr int kTaps = kShape.kernel * kTapStep;
  constexpr int kFirstTap = kShape.first_live_tap();
  constexpr int kTapEnd = kShape.live_tap_end();

  Int sums[kPositions][kVectors] = {};
#pragma GCC unroll 1
  for (int t = kFirstTap; t < kTapEnd; ++t) {
    const int16_t* w = weights + t * kTapStep * kShape.in_channels * kPackedBlock;
    const int16_t* x = in + t * kRow;
#pragma GCC unroll 1
    for (int c = 0; c < kShape.in_channels; c += 2, w += 2 * kPackedBlock, x += 2) {
      Int pairs[kVectors];
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) {
        pairs[v] = Ints::LoadPairs(
            w + PackedWeightIndex(v * Ints::kWidth, 0, 0, kTaps, kShape.in_channels));
      }
#pragma GCC unroll 8
      for (int p = 0; p < kPositions; ++p) {
        const Int codes = Ints::SplatPair(x + p * kShape.stride * kRow);
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
          sums[p][v] = Ints::AddInt(sums[p][v], Ints::MulAddPairs(codes, pairs[v]));
        }
      }
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < kPositions * kVectors; ++i) {
    const int p = i / kVectors;
    const int v = i % kVectors;
    Ints::StoreInt(out + p * kShape.out_channels + v * Ints::kWidth, sums[p][v]);
  }
}

template <class Ints, LayerShape kShape, int kTapStep>
QUORVELEX_INLINE void Grouped(const int16_t* in, const int16_t* weights, int32_t* out) {
  constexpr int kGroupOutputs = kShape.out_channels / kShape.groups;
  static_assert(kGroupOutputs % kPackedBlock == 0 && kShape.in_channels % 2 == 0);
  constexpr int kWidth = kShape.phase_width();
  constexpr int kPositions = TileSize(kWidth, 4);
  constexpr int kVectors = TileSize(kGroupOutputs / Ints::kWidth, kPositions == 4 ? 2 : 4);

  for (int o = 0; o < kShape.out_channels; o += kVectors * Ints::kWidth) {
    const int16_t* group = in + o / kGroupOutputs * kShape.in_channels;
    const int16_t* filters = weights + o * kShape.kernel * kTapStep * kShape.in_channels;
#pragma GCC unroll 1
    for (int x = 0; x < kWidth; x += kPositions) {
      Tile<Ints, kShape, kTapStep, kPositions, kVectors>(
          group + x * kShape.stride * kShape.total_in_channels(), filters,
          out + x * kShape.out_channels + o);
    }
  }
}

template <class Ints, LayerShape kShape>
QUORVELEX_INLINE void Depthwise(const int16_t* in, const int16_t* weights, int32_t* out) {
  constexpr int kChannels = kShape.out_channels;
  static_assert(kChannels % kPackedBlock == 0);
  static_assert(kShape.first_live_tap() == 0 && kShape.live_tap_end() == kShape.kernel);
  for (int o = 0; o < kChannels; o += Ints::kWidth) {
    // With the upper half of each lane cleared, a pair's product is that of its lower halves.
    typename Ints::Int taps[kShape.kernel];
    for (int t = 0; t < kShape.kernel; ++t) {
      taps[t] = Ints::LoadInt16(weights + PackedWeightIndex(o, t, 0, kShape.kernel, 1)) &
                Ints::SplatInt(0xffff);
    }
    for (int x = 0; x < kShape.out_width; ++x) {
      typename Ints::Int sum = {};
      for (int t = 0; t < kShape.kernel; ++t) {
        const auto codes = Ints::LoadInt16(in + (x * kShape.stride + t) * kChannels + o);
        sum = Ints::AddInt(sum, Ints::MulAddPairs(codes, taps[t]));
      }
      Ints::StoreInt(out + x * kChannels + o, sum);
    }
  }
}

}  // namespace integer_conv_internal

// Sums one phase of a layer into `out`, [phase_width][out_channels]. Where the phases share one
// array and take turns tap by tap, kTapStep is their number and `weights` is the phase's first tap.
//
// Only live taps are summed, so only theirs belong in a correction for the input's zero point.
template <class Lanes, LayerShape kShape, int kTapStep = 1>
void IntegerConv(const PaddedCodes<Lanes, kShape>& in, const int16_t* weights, int32_t* out) {
  // Integer sums do not depend on their order, so the plain build can use what every x86-64 has.
  using Ints = std::conditional_t<Lanes::kWidth == 1, simd::Sse2, Lanes>;
  if constexpr (kShape.depthwise()) {
    integer_conv_internal::Depthwise<Ints, kShape>(in.rows(), weights, out);
  } else {
    integer_conv_internal::Grouped<Ints, kShape, kTapStep>(in.rows(), weights, out);
  }
}

}  // namespace quorvelex
