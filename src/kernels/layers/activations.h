// Activations. A single lane takes the exact form: divisions and the C library. Vectors take the
// fast one: reciprocals and a polynomial.
#pragma once

#include <cmath>

#include "kernels/simd/scalar.h"

namespace quorvelex {

inline constexpr float kLeakyReluSlope = 0.01f;

template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float Hardswish(typename Lanes::Float x) {
  const auto gate = Lanes::Min(Lanes::Max(x + 3.0f, Lanes::Splat(0.0f)), Lanes::Splat(6.0f));
  if constexpr (Lanes::kWidth == 1) {
    return gate * x / 6.0f;
  } else {
    return gate * (1.0f / 6.0f) * x;
  }
}

// The three forms agree to within their knee.
template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float LeakyRelu(typename Lanes::Float x) {
  const auto knee = Lanes::Splat(Lanes::kWidth == 8 ? 0.0f : 1e-14f);
  if constexpr (Lanes::kWidth == 1) {
    return Lanes::SelectLess(x, knee, kLeakyReluSlope * x, x);
  } else {
    return Lanes::Max(x, knee) + kLeakyReluSlope * Lanes::Min(x, knee);
  }
}

// e^x to about one unit in the last place: x = n ln 2 + r, and a polynomial for e^r. Gives 0 below
// -88.37626 and 2.4e38 above 88.37626. For vectors only.
template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float PolynomialExp(typename Lanes::Float x) {
  constexpr float kLimit = 88.37626f;
  constexpr float kLog2E = 1.442695f;
  constexpr float kLn2High = 0.693359375f;  // few bits, so that n times it is exact
  constexpr float kLn2Excess = 0.00021219444f;

  x = Lanes::Max(Lanes::Min(x, Lanes::Splat(kLimit)), Lanes::Splat(-kLimit));
  const auto n = Lanes::Floor(x * kLog2E + 0.5f);
  const auto r = (x - n * kLn2High) + n * kLn2Excess;
  auto p = r * 0.00019875691f + 0.0013981999f;
  p = p * r + 0.008333452f;
  p = p * r + 0.041665796f;
  p = p * r + 0.16666666f;
  p = p * r + 0.5f;
  return ((p * (r * r) + r) + 1.0f) * Lanes::PowerOfTwo(n);
}

// The logistic function 1 / (1 + e^-x), in the roundings that the networks were checked in. Each
// network keeps its own; they differ in the last bits.
//
// The library's exponential, with the sum and the division in double precision.
QUORVELEX_INLINE float WideSigmoid(float x) {
  return static_cast<float>(1.0 / (static_cast<double>(std::exp(-x)) + 1.0));
}

// The library's exponential, and single precision throughout.
QUORVELEX_INLINE float NarrowSigmoid(float x) { return 1.0f / (std::exp(-x) + 1.0f); }

// As NarrowSigmoid from 0 up; below 0 it is e^x / (1 + e^x), so that the exponential never
// overflows.
QUORVELEX_INLINE float StableSigmoid(float x) {
  if (x >= 0.0f) return NarrowSigmoid(x);
  const float e = std::exp(x);
  return e / (1.0f + e);
}

// For vectors: the polynomial exponential, and single precision.
template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float PolynomialSigmoid(typename Lanes::Float x) {
  return 1.0f / (PolynomialExp<Lanes>(-x) + 1.0f);
}

// The usual pair of the float networks: exact in a single lane, the polynomial in vectors.
template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float WideOrPolynomialSigmoid(typename Lanes::Float x) {
  if constexpr (Lanes::kWidth == 1) {
    return WideSigmoid(x);
  } else {
    return PolynomialSigmoid<Lanes>(x);
  }
}

// x from 0 up (and NaN), slope * x below 0. Exact, so every build gives the same bits.
template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float Prelu(typename Lanes::Float x, typename Lanes::Float slope) {
  return Lanes::SelectLess(x, Lanes::Splat(0.0f), x * slope, x);
}

// The PReLU of `n` values in place: all with slopes[0] if `slope_count` is 1, else each with its
// own slope.
template <class Lanes>
void PreluInPlace(float* x, int n, const float* slopes, int slope_count) {
  const bool shared = slope_count == 1;
  const auto apply = [&]<class L>(int i) {
    const auto slope = shared ? L::Splat(slopes[0]) : L::Load(slopes + i);
    L::Store(x + i, Prelu<L>(L::Load(x + i), slope));
  };
  int i = 0;
  if constexpr (Lanes::kWidth > 1) {
    for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) apply.template operator()<Lanes>(i);
  }
  for (; i < n; ++i) apply.template operator()<typename Lanes::Tail>(i);
}

template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float Tanh(typename Lanes::Float x) {
  if constexpr (Lanes::kWidth == 1) {
    return std::tanh(x);
  } else {
    const auto half = WideOrPolynomialSigmoid<Lanes>(x + x);
    return (half + half) - 1.0f;
  }
}

}  // namespace quorvelex
