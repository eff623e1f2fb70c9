// Layers made of dot products, with their weights stored row by row.
#pragma once

#include "kernels/layers/activations.h"
#include "kernels/layers/float_weights.h"
#include "kernels/simd/sse2.h"

namespace quorvelex {

// How a vector's partial sums become one. See simd::Sse2 and simd::Avx.
enum class Reduction { kHalves, kNeighbours };

template <class Lanes>
inline constexpr Reduction kUsualReduction =
    Lanes::kWidth == 4 ? Reduction::kHalves : Reduction::kNeighbours;

// The lane sums of four vectors.
template <class Lanes, Reduction kReduction = kUsualReduction<Lanes>>
QUORVELEX_INLINE __m128 SumLanes(const typename Lanes::Float (&v)[4]) {
  if constexpr (Lanes::kWidth == 1) {
    return _mm_setr_ps(v[0], v[1], v[2], v[3]);
  } else if constexpr (kReduction == Reduction::kHalves) {
    return Lanes::SumHalves(v[0], v[1], v[2], v[3]);
  } else {
    return Lanes::SumNeighbours(v[0], v[1], v[2], v[3]);
  }
}

namespace dense_internal {

// kRows rows from `weights`, a multiple of four: each in one partial sum per lane, then the inputs
// past the last whole vector in order.
template <class Lanes, Reduction kReduction, int kRows>
QUORVELEX_INLINE void SumRows(const float* weights, const float* in, int inputs, float* out) {
  const int whole = inputs - inputs % Lanes::kWidth;
  typename Lanes::Float partial[kRows] = {};
  for (int i = 0; i < whole; i += Lanes::kWidth) {
    const auto x = Lanes::Load(in + i);
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) partial[r] += Lanes::Load(weights + r * inputs + i) * x;
  }
#pragma GCC unroll 2
  for (int r = 0; r < kRows; r += 4) {
    const typename Lanes::Float four[4] = {partial[r], partial[r + 1], partial[r + 2],
                                           partial[r + 3]};
    __m128 sums = SumLanes<Lanes, kReduction>(four);
    const float* w = weights + r * inputs;
    for (int i = whole; i < inputs; ++i) {
      sums += _mm_setr_ps(w[i], w[inputs + i], w[2 * inputs + i], w[3 * inputs + i]) * in[i];
    }
    simd::Sse2::Store(out + r, sums);
  }
}

}  // namespace dense_internal

// out[r] = weights[r] · in. Each row sums in one partial sum per lane, then the inputs past the
// last whole vector in order; rows past the last four are summed in order. The vector builds take
// eight rows at a time, so that more sums are in flight; that changes no row's order.
template <class Lanes, Reduction kReduction = kUsualReduction<Lanes>>
QUORVELEX_INLINE void MatVec(const float* weights, const float* in, int inputs, int outputs,
                             float* out) {
  using dense_internal::SumRows;
  const int grouped = outputs - outputs % 4;
  int row = 0;
  if constexpr (Lanes::kWidth > 1) {
    for (; row + 8 <= grouped; row += 8) {
      SumRows<Lanes, kReduction, 8>(weights + row * inputs, in, inputs, out + row);
    }
  }
  for (; row < grouped; row += 4) {
    SumRows<Lanes, kReduction, 4>(weights + row * inputs, in, inputs, out + row);
  }
  for (; row < outputs; ++row) {
    float sum = 0.0f;
    for (int i = 0; i < inputs; ++i) sum += weights[row * inputs + i] * in[i];
    out[row] = sum;
  }
}

// out[r] = weights[r] · in + bias[r].
template <class Lanes, Reduction kReduction = kUsualReduction<Lanes>>
QUORVELEX_INLINE void Dense(const DenseWeights& layer, const float* in, int inputs, int outputs,
                            float* out) {
  MatVec<Lanes, kReduction>(layer.weights, in, inputs, outputs, out);
  for (int row = 0; row < outputs; ++row) out[row] += layer.bias[row];
}

// out[o] = weights · in + bias[o] with the weights stored input by input, [input][output]: the
// lanes run over outputs. Every output sums its inputs in order, so every build gives the same
// bits.
template <class Lanes>
QUORVELEX_INLINE void InputMajorDense(const DenseWeights& layer, const float* in, int inputs,
                                      int outputs, float* out) {
  constexpr int kVectors = 4;
  constexpr int kBlock = kVectors * Lanes::kWidth;
  int o = 0;
  for (; o + kBlock <= outputs; o += kBlock) {
    typename Lanes::Float sums[kVectors] = {};
    for (int i = 0; i < inputs; ++i) {
      const float* w = layer.weights + i * outputs + o;
#pragma GCC unroll 4
      for (int v = 0; v < kVectors; ++v) sums[v] += Lanes::Load(w + v * Lanes::kWidth) * in[i];
    }
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      const int at = o + v * Lanes::kWidth;
      Lanes::Store(out + at, sums[v] + Lanes::Load(layer.bias + at));
    }
  }
  for (; o < outputs; ++o) {
    float sum = 0.0f;
    for (int i = 0; i < inputs; ++i) sum += layer.weights[i * outputs + o] * in[i];
    out[o] = sum + layer.bias[o];
  }
}

// Each group of outputs reads only its own group of inputs.
template <class Lanes, GroupedDenseShape kShape>
void GroupedDenseBias(const float* in, float* out, const DenseWeights& layer) {
  constexpr int kInputs = kShape.inputs / kShape.groups;
  constexpr int kOutputs = kShape.outputs / kShape.groups;
  for (int group = 0; group < kShape.groups; ++group) {
    const int row = group * kOutputs;
    Dense<Lanes, Reduction::kNeighbours>({layer.weights + row * kInputs, layer.bias + row},
                                         in + group * kInputs, kInputs, kOutputs, out + row);
  }
}

template <class Lanes, GroupedDenseShape kShape>
void GroupedDenseSigmoid(const float* in, float* out, const DenseWeights& layer) {
  GroupedDenseBias<Lanes, kShape>(in, out, layer);
  for (int row = 0; row < kShape.outputs; ++row) out[row] = WideSigmoid(out[row]);
}

// For each row: down to a hidden vector, through a sigmoid, and back up.
template <class Lanes, GatedDenseShape kShape>
void SigmoidGatedDense(const float* in, float* out, const GatedDenseWeights& layer) {
  constexpr int kNarrowUnits = Lanes::kWidth == 1 ? 0 : kShape.hidden / 4 * 4;
  for (int row = 0; row < kShape.rows; ++row) {
    alignas(32) float hidden[kShape.hidden];
    MatVec<Lanes>(layer.gate, in + row * kShape.width, kShape.width, kShape.hidden, hidden);
    for (int unit = 0; unit < kShape.hidden; ++unit) {
      hidden[unit] = unit < kNarrowUnits ? NarrowSigmoid(hidden[unit]) : WideSigmoid(hidden[unit]);
    }
    MatVec<Lanes>(layer.output, hidden, kShape.hidden, kShape.width, out + row * kShape.width);
  }
}

}  // namespace quorvelex
