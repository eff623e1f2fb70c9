// What the two FFTs share: lane types of interleaved complex values, and the steps made of them.
#pragma once

#include <emmintrin.h>

#include "common_audio/real_fft.h"
#include "kernels/simd/scalar.h"

namespace quorvelex::fft {

struct OneComplex {
  struct Value {
    friend Value operator+(Value a, Value b) { return {a.re + b.re, a.im + b.im}; }
    friend Value operator-(Value a, Value b) { return {a.re - b.re, a.im - b.im}; }
    // Part by part.
    friend Value operator*(Value a, Value b) { return {a.re * b.re, a.im * b.im}; }

    float re, im;
  };
  static constexpr int kWidth = 1;

  static Value Splat(float re, float im) { return {re, im}; }
  static Value Load(const float* from) { return {from[0], from[1]}; }
  static void Store(float* to, Value value) {
    to[0] = value.re;
    to[1] = value.im;
  }
  // With the lanes `stride` floats apart.
  static Value Gather(const float* from, int /*stride*/) { return Load(from); }
  static void Scatter(float* to, int /*stride*/, Value value) { Store(to, value); }
  static Value SwapParts(Value value) { return {value.im, value.re}; }
};

struct TwoComplex {
  using Value = __m128;
  static constexpr int kWidth = 2;

  static Value Splat(float re, float im) { return _mm_setr_ps(re, im, re, im); }
  static Value Load(const float* from) { return _mm_loadu_ps(from); }
  static void Store(float* to, Value value) { _mm_storeu_ps(to, value); }
  static Value Gather(const float* from, int stride) {
    return _mm_castsi128_ps(
        _mm_unpacklo_epi64(_mm_loadu_si64(from), _mm_loadu_si64(from + stride)));
  }
  static void Scatter(float* to, int stride, Value value) {
    _mm_storeu_si64(to, _mm_castps_si128(value));
    _mm_storeu_si64(to + stride, _mm_castps_si128(_mm_movehl_ps(value, value)));
  }
  static Value SwapParts(Value value) { return _mm_shuffle_ps(value, value, 0b10110001); }
};

template <class Lanes>
QUORVELEX_INLINE typename Lanes::Value Conjugate(typename Lanes::Value value) {
  return value * Lanes::Splat(1.0f, -1.0f);
}

template <class Lanes>
QUORVELEX_INLINE typename Lanes::Value TimesI(typename Lanes::Value value) {
  return Lanes::SwapParts(value) * Lanes::Splat(-1.0f, 1.0f);
}

template <class Lanes>
QUORVELEX_INLINE typename Lanes::Value Rotate(typename Lanes::Value value,
                                              const RealFftTables::Twiddles& twiddles, int entry) {
  return value * Lanes::Load(&twiddles.cos[2 * entry]) +
         Lanes::SwapParts(value) * Lanes::Load(&twiddles.sin[2 * entry]);
}

// Joins a transform of 2q values with the two of q values after it, at the k-th value of each
// quarter. `low` and `high` are the longer transform's values k and q + k.
template <class Lanes>
QUORVELEX_INLINE void JoinQuarters(float* a, int q, int k, typename Lanes::Value low,
                                   typename Lanes::Value high, const RealFftTables& tables) {
  float* at = a + 2 * k;
  const auto third = Rotate<Lanes>(Lanes::Load(at + 4 * q), tables.powers[0], q + k);
  const auto fourth = Rotate<Lanes>(Lanes::Load(at + 6 * q), tables.powers[2], q + k);
  const auto sum = third + fourth;
  const auto difference = TimesI<Lanes>(third - fourth);
  Lanes::Store(at, low + sum);
  Lanes::Store(at + 2 * q, high + difference);
  Lanes::Store(at + 4 * q, low - sum);
  Lanes::Store(at + 6 * q, high - difference);
}

// Trades between bins k and n / 2 - k of the complex transform and those of the real one. The way
// back is the same step on the conjugate, and leaves the conjugate.
template <class Lanes, bool kInverse>
QUORVELEX_INLINE void UntangleBins(int n, int k, float* a, const RealFftTables& tables) {
  auto rising = Lanes::Load(a + 2 * k);
  auto falling = Lanes::Gather(a + n - 2 * k, -2);
  auto& conjugated = kInverse ? rising : falling;
  conjugated = Conjugate<Lanes>(conjugated);
  const auto even = (rising + falling) * Lanes::Splat(0.5f, 0.5f);
  const auto odd = Lanes::SwapParts(rising - falling) * Lanes::Splat(0.5f, -0.5f);
  const auto turned = Rotate<Lanes>(odd, tables.powers[0], n / 4 + k);
  Lanes::Store(a + 2 * k, even + turned);
  Lanes::Scatter(a + n - 2 * k, -2, Conjugate<Lanes>(even - turned));
}

template <class Lanes, bool kInverse>
void Untangle(int n, float* a, const RealFftTables& tables) {
  int k = 1;
  for (; k + Lanes::kWidth <= n / 4; k += Lanes::kWidth) {
    UntangleBins<Lanes, kInverse>(n, k, a, tables);
  }
  if (k < n / 4) UntangleBins<OneComplex, kInverse>(n, k, a, tables);

  const float sum = a[0] + a[1];
  const float difference = a[0] - a[1];
  a[0] = kInverse ? 0.5f * sum : sum;
  a[1] = kInverse ? -0.5f * difference : difference;
  if constexpr (kInverse) a[n / 2 + 1] = -a[n / 2 + 1];
}

}  // namespace quorvelex::fft
