#pragma once

#include <immintrin.h>

#include "kernels/simd/sse2.h"

namespace quorvelex::simd {

// Eight float lanes. Only for files compiled with -mavx. See scalar.h and sse2.h for the contracts.
struct Avx {
  using Float = __m256;
  using Int = __m256i;
  using Tail = OneLane<Avx>;
  static constexpr int kWidth = 8;

  QUORVELEX_INLINE static Float Splat(float value) { return _mm256_set1_ps(value); }
  QUORVELEX_INLINE static Float Load(const float* from) { return _mm256_loadu_ps(from); }
  QUORVELEX_INLINE static void Store(float* to, Float value) { _mm256_storeu_ps(to, value); }

  QUORVELEX_INLINE static Float Min(Float a, Float b) { return _mm256_min_ps(a, b); }
  QUORVELEX_INLINE static Float Max(Float a, Float b) { return _mm256_max_ps(a, b); }
  QUORVELEX_INLINE static Float Sqrt(Float value) { return _mm256_sqrt_ps(value); }
  QUORVELEX_INLINE static Float SelectLess(Float a, Float b, Float if_less, Float otherwise) {
    // Not a blend: without AVX2, GCC turns that into a branch per lane.
    const Float less = _mm256_cmp_ps(a, b, _CMP_LT_OQ);
    return _mm256_or_ps(_mm256_and_ps(less, if_less), _mm256_andnot_ps(less, otherwise));
  }
  QUORVELEX_INLINE static Float CopySign(Float magnitude, Float sign) {
    const Float bit = Splat(-0.0f);
    return _mm256_or_ps(_mm256_andnot_ps(bit, magnitude), _mm256_and_ps(bit, sign));
  }

  QUORVELEX_INLINE static Float Floor(Float value) { return _mm256_floor_ps(value); }
  QUORVELEX_INLINE static Float PowerOfTwo(Float n) {
    // AVX has no 256-bit shift, but (n + 127) * 2^23 is exact as a float.
    return _mm256_castsi256_ps(Truncate((n + 127.0f) * 0x1p23f));
  }

  QUORVELEX_INLINE static void Transpose(Float (&rows)[kWidth]) {
    Float pairs[8], quads[8];
    for (int i = 0; i < 8; i += 2) {
      pairs[i] = _mm256_unpacklo_ps(rows[i], rows[i + 1]);
      pairs[i + 1] = _mm256_unpackhi_ps(rows[i], rows[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
      quads[i] = _mm256_shuffle_ps(pairs[i], pairs[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
      quads[i + 1] = _mm256_shuffle_ps(pairs[i], pairs[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
      quads[i + 2] = _mm256_shuffle_ps(pairs[i + 1], pairs[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
      quads[i + 3] = _mm256_shuffle_ps(pairs[i + 1], pairs[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
      rows[i] = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x20);
      rows[i + 4] = _mm256_permute2f128_ps(quads[i], quads[i + 4], 0x31);
    }
  }

  // ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) of four vectors.
  QUORVELEX_INLINE static __m128 SumNeighbours(Float a, Float b, Float c, Float d) {
    return AddHalves(_mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d)));
  }
  // The upper half added to the lower, and those four lanes summed as Sse2::SumHalves does.
  QUORVELEX_INLINE static __m128 SumHalves(Float a, Float b, Float c, Float d) {
    return Sse2::SumHalves(AddHalves(a), AddHalves(b), AddHalves(c), AddHalves(d));
  }
  // The upper half added to the lower, and those four lanes summed as (l0 + l3) + (l1 + l2).
  QUORVELEX_INLINE static __m128 SumMirrored(Float a, Float b, Float c, Float d) {
    __m128 lanes[] = {AddHalves(a), AddHalves(b), AddHalves(c), AddHalves(d)};
    _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
    return (lanes[0] + lanes[3]) + (lanes[1] + lanes[2]);
  }

  QUORVELEX_INLINE static Int Truncate(Float value) { return _mm256_cvttps_epi32(value); }
  QUORVELEX_INLINE static Int RoundToEven(Float value) { return _mm256_cvtps_epi32(value); }
  QUORVELEX_INLINE static Float ToFloat(Int value) { return _mm256_cvtepi32_ps(value); }

 private:
  QUORVELEX_INLINE static __m128 AddHalves(Float value) {
    return _mm256_castps256_ps128(value) + _mm256_extractf128_ps(value, 1);
  }
};

}  // namespace quorvelex::simd
