/*
 * Works on four lanes with SSE2 alone, and builds from several instructions what later sets do in
 * one, such as Floor and the 16-bit loads and stores. Floor and PowerOfTwo go through the integer
 * conversions, so their inputs must fit those. The two lane sums differ only in the order of their
 * additions, which can change the last bits of a result.
 */
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/simd/scalar.h"

namespace quorvelex::simd {

// Four lanes, with nothing beyond what every x86-64 processor has. See scalar.h for the contracts.
struct Sse2 {
  using Float = __m128;
  using Int = __m128i;
  using Tail = OneLane<Sse2>;
  static constexpr int kWidth = 4;

  QUORVELEX_INLINE static Float Splat(float value) { return _mm_set1_ps(value); }
  QUORVELEX_INLINE static Float Load(const float* from) { return _mm_loadu_ps(from); }
  QUORVELEX_INLINE static void Store(float* to, Float value) { _mm_storeu_ps(to, value); }

  // The operand order matters: the instruction returns its second operand if either is NaN, which
  // is what scalar.h asks for.
  QUORVELEX_INLINE static Float Min(Float a, Float b) { return _mm_min_ps(a, b); }
  QUORVELEX_INLINE static Float Max(Float a, Float b) { return _mm_max_ps(a, b); }
  QUORVELEX_INLINE static Float Sqrt(Float value) { return _mm_sqrt_ps(value); }
  QUORVELEX_INLINE static Float SelectLess(Float a, Float b, Float if_less, Float otherwise) {
    // Each lane of the mask is all ones or all zeros. A NaN compares as not less, so its lane
    // takes `otherwise`.
    const Float less = _mm_cmplt_ps(a, b);
    return _mm_or_ps(_mm_and_ps(less, if_less), _mm_andnot_ps(less, otherwise));
  }
  QUORVELEX_INLINE static Float CopySign(Float magnitude, Float sign) {
    // -0.0f has the sign bit alone set, so it serves as the mask for that bit.
    const Float bit = Splat(-0.0f);
    return _mm_or_ps(_mm_andnot_ps(bit, magnitude), _mm_and_ps(bit, sign));
  }

  // For values within the range of int32.
  QUORVELEX_INLINE static Float Floor(Float value) {
    // Truncation goes towards zero, so it lands above a negative fraction: -2.5 gives -2, which is
    // greater, and 1 is taken off to make -3. 2.5 gives 2 and stays.
    const Float truncated = ToFloat(Truncate(value));
    return truncated - _mm_and_ps(_mm_cmpgt_ps(truncated, value), Splat(1.0f));
  }
  // 2^n for a whole n in -126..127, and 0 for -127.
  QUORVELEX_INLINE static Float PowerOfTwo(Float n) {
    // Writes the biased exponent straight into the float's bits: n = 3 gives 130 << 23, which is
    // 8.0f. For n = -127 all bits are zero, hence the 0.
    return _mm_castsi128_ps(_mm_slli_epi32(AddInt(Truncate(n), SplatInt(127)), 23));
  }

  QUORVELEX_INLINE static void Transpose(Float (&rows)[kWidth]) {
    _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
  }

  // The sums of the lanes of four vectors, as (l0 + l1) + (l2 + l3).
  QUORVELEX_INLINE static __m128 SumNeighbours(Float a, Float b, Float c, Float d) {
    // After the transposition `a` holds lane 0 of all four vectors, `b` lane 1 and so on, so one
    // vertical sum serves four results. The macro overwrites its arguments, which are copies here.
    _MM_TRANSPOSE4_PS(a, b, c, d);
    return (a + b) + (c + d);
  }
  // The same as (l0 + l2) + (l1 + l3).
  QUORVELEX_INLINE static __m128 SumHalves(Float a, Float b, Float c, Float d) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
    return (a + c) + (b + d);
  }

  QUORVELEX_INLINE static Int Truncate(Float value) { return _mm_cvttps_epi32(value); }
  QUORVELEX_INLINE static Int RoundToEven(Float value) { return _mm_cvtps_epi32(value); }
  QUORVELEX_INLINE static Float ToFloat(Int value) { return _mm_cvtepi32_ps(value); }

  QUORVELEX_INLINE static Int SplatInt(int32_t value) { return _mm_set1_epi32(value); }
  QUORVELEX_INLINE static Int LoadInt(const int32_t* from) {
    return _mm_loadu_si128(reinterpret_cast<const Int*>(from));
  }
  QUORVELEX_INLINE static void StoreInt(int32_t* to, Int value) {
    _mm_storeu_si128(reinterpret_cast<Int*>(to), value);
  }
  QUORVELEX_INLINE static Int LoadInt16(const int16_t* from) {
    // Reads just eight bytes, so four values at the end of an array are enough.
    const Int values = _mm_loadl_epi64(reinterpret_cast<const Int*>(from));
    // Doubling each value puts it in the upper half of its lane, and the arithmetic shift brings
    // it down with its sign.
    return _mm_srai_epi32(_mm_unpacklo_epi16(values, values), 16);
  }
  QUORVELEX_INLINE static void StoreInt16(int16_t* to, Int value) {
    // The signed pack would saturate 40000 to 32767. Extending the sign from bit 15 first makes it
    // -25536, which has the same low 16 bits and passes unchanged.
    const Int low_bits = _mm_srai_epi32(_mm_slli_epi32(value, 16), 16);
    _mm_storel_epi64(reinterpret_cast<Int*>(to), _mm_packs_epi32(low_bits, low_bits));
  }

  QUORVELEX_INLINE static Int AddInt(Int a, Int b) { return _mm_add_epi32(a, b); }
  QUORVELEX_INLINE static Int ShiftRight(Int value, int bits) {
    return _mm_sra_epi32(value, _mm_cvtsi32_si128(bits));
  }

  // Pairs of int16, one pair to a lane.
  QUORVELEX_INLINE static Int LoadPairs(const int16_t* from) {
    return _mm_loadu_si128(reinterpret_cast<const Int*>(from));
  }
  QUORVELEX_INLINE static Int SplatPair(const int16_t* from) {
    int32_t pair;
    // The copy makes no demand on alignment and avoids reading int16 values through an int32
    // pointer.
    std::memcpy(&pair, from, sizeof(pair));
    return SplatInt(pair);
  }
  // a0 * b0 + a1 * b1 in each lane.
  QUORVELEX_INLINE static Int MulAddPairs(Int a, Int b) { return _mm_madd_epi16(a, b); }
};

}  // namespace quorvelex::simd
