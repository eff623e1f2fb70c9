// The classifiers' layers, written once over a lane type.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernels/classifier/conv_layer.h"
#include "kernels/classifier/shapes.h"
#include "kernels/layers/gru.h"
#include "kernels/layers/quant_bytes.h"
#include "kernels/layers/quant_conv.h"
#include "kernels/layers/rounding.h"

namespace quorvelex::classifier {

// Features to codes: rounded half away from zero after a single-precision division, shifted by the
// zero point and clamped, in every build.
template <class Lanes>
void QuantiseFeatures(const float* features, float scale, int32_t zero_point, int16_t* codes) {
  QuantizeBytes<Lanes, RoundingLimit::kByteCodes, ByteRounding::kQuotientHalfAway>(
      features, kClassifierFrames * kClassifierBands,
      QuantParams{scale, static_cast<int16_t>(zero_point)}, codes);
}

// acc to a code, through the layer's fixed-point ratio.
template <class Lanes>
QUORVELEX_INLINE int16_t RequantizeSum(int32_t sum, const ClassifierConvLayer& layer, int out) {
  using One = typename Lanes::Tail;
  return static_cast<int16_t>(
      Requantize<One, Codes8>(sum, layer.requant_bias[out], layer.ratio, 0));
}

// The receptive field of output (row, column), gathered as ClassifierConvShape lays out a patch.
template <ClassifierConvShape kShape>
QUORVELEX_INLINE void GatherPatch(const int16_t* in, int row, int column, int16_t* patch) {
  constexpr int kPlane = kShape.in_rows * kShape.in_columns;
  for (int i = 0; i < kShape.patch_size(); ++i) patch[i] = 0;
  for (int c = 0; c < kShape.in_channels; ++c) {
    int16_t* to = patch + c * kShape.channel_stride();
    const int16_t* from = in + c * kPlane + row * kShape.row_stride * kShape.in_columns +
                          column * kShape.column_stride;
    for (int r = 0; r < kShape.kernel_rows; ++r) {
      for (int k = 0; k < kShape.kernel_columns; ++k) {
        to[r * kShape.kernel_columns + k] = from[r * kShape.in_columns + k];
      }
    }
  }
}

// The dot product of two patches. Products of codes by 8-bit weights, paired, fit in 32 bits.
template <class Ints, int kSize>
QUORVELEX_INLINE int32_t PatchDot(const int16_t* patch, const int16_t* weights) {
  typename Ints::Int sum = {};
  for (int i = 0; i < kSize; i += 2 * Ints::kWidth) {
    sum = Ints::AddInt(sum,
                       Ints::MulAddPairs(Ints::LoadPairs(patch + i), Ints::LoadPairs(weights + i)));
  }
  alignas(32) int32_t lanes[Ints::kWidth];
  Ints::StoreInt(lanes, sum);
  int32_t total = 0;
  for (const int32_t lane : lanes) total += lane;
  return total;
}

// Output rows [first_row, end_row) of a convolution, over its whole input, into `out`
// [out_channels][out_rows][out_columns]. The plain build convolves directly; the others gather a
// patch per position and multiply-add it with every filter.
template <class Lanes, ClassifierConvShape kShape>
void ConvRows(const int16_t* in, const ClassifierConvLayer& layer, int first_row, int end_row,
              int16_t* out) {
  constexpr int kOutRows = kShape.out_rows();
  constexpr int kOutColumns = kShape.out_columns();
  if constexpr (Lanes::kWidth == 1) {
    constexpr int kPlane = kShape.in_rows * kShape.in_columns;
    for (int o = 0; o < kShape.out_channels; ++o) {
      const int16_t* filter = layer.weights + o * kShape.in_channels * kShape.taps();
      for (int t = first_row; t < end_row; ++t) {
        for (int j = 0; j < kOutColumns; ++j) {
          int32_t sum = 0;
          for (int c = 0; c < kShape.in_channels; ++c) {
            const int16_t* from = in + c * kPlane + t * kShape.row_stride * kShape.in_columns +
                                  j * kShape.column_stride;
            const int16_t* w = filter + c * kShape.taps();
            for (int r = 0; r < kShape.kernel_rows; ++r) {
              for (int k = 0; k < kShape.kernel_columns; ++k) {
                sum += from[r * kShape.in_columns + k] * w[r * kShape.kernel_columns + k];
              }
            }
          }
          out[(o * kOutRows + t) * kOutColumns + j] = RequantizeSum<Lanes>(sum, layer, o);
        }
      }
    }
  } else {
    alignas(32) int16_t patch[kShape.patch_size()];
    for (int t = first_row; t < end_row; ++t) {
      for (int j = 0; j < kOutColumns; ++j) {
        GatherPatch<kShape>(in, t, j, patch);
        for (int o = 0; o < kShape.out_channels; ++o) {
          const int32_t sum = PatchDot<Lanes, kShape.patch_size()>(
              patch, layer.patch_weights.data() + o * kShape.patch_size());
          out[(o * kOutRows + t) * kOutColumns + j] = RequantizeSum<Lanes>(sum, layer, o);
        }
      }
    }
  }
}

// The recurrent cell: gate blocks reset, update, candidate. Each row's products are summed in order
// in every build. The plain and SSE builds take the library's exponential and tanh for every
// unit; the AVX2 build takes a polynomial exponential for the first four. `Build` is the lane type
// of the build that compiles the cell, which keeps each build's copy to itself.
template <class Build>
struct ClassifierGru : ResetFirstGru {
  template <class Lanes>
  using ProductLanes = typename Lanes::Tail;

  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Float Gate(typename Lanes::Float x) {
    if constexpr (Lanes::kWidth == 1) {
      return NarrowSigmoid(x);
    } else {
      return PolynomialSigmoid<Lanes>(x);
    }
  }
  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Float Candidate(typename Lanes::Float x) {
    if constexpr (Lanes::kWidth == 1) {
      return std::tanh(x);
    } else {
      const auto half = Gate<Lanes>(x + x);
      return (half + half) - 1.0f;
    }
  }
};

}  // namespace quorvelex::classifier
