/*
 * Works on eight lanes, adding integer operations to the float ones of the base struct. The pack
 * and unpack instructions work within 128-bit halves, so StoreInt16 splits its vector and
 * LoadInt64s reorders its lanes. LoadInt64s arranges eight 64-bit terms for MulAddQ31, which
 * handles even and odd lanes apart.
 */
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/simd/avx.h"

namespace quorvelex::simd {

// Eight float and integer lanes. Only for files compiled with -mavx2.
struct Avx2 : Avx {
  using Tail = OneLane<Avx2>;

  QUORVELEX_INLINE static Int SplatInt(int32_t value) { return _mm256_set1_epi32(value); }
  QUORVELEX_INLINE static Int LoadInt(const int32_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const Int*>(from));
  }
  QUORVELEX_INLINE static void StoreInt(int32_t* to, Int value) {
    _mm256_storeu_si256(reinterpret_cast<Int*>(to), value);
  }
  QUORVELEX_INLINE static Int LoadInt16(const int16_t* from) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
  QUORVELEX_INLINE static void StoreInt16(int16_t* to, Int value) {
    // The mask keeps the unsigned pack from saturating: 0x12345 is stored as 0x2345, and -1
    // becomes 0xffff, which reads back as -1.
    const Int low_bits = _mm256_and_si256(value, SplatInt(0xffff));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to),
        _mm_packus_epi32(_mm256_castsi256_si128(low_bits), _mm256_extracti128_si256(low_bits, 1)));
  }

  QUORVELEX_INLINE static Int AddInt(Int a, Int b) { return _mm256_add_epi32(a, b); }
  QUORVELEX_INLINE static Int ShiftRight(Int value, int bits) {
    return _mm256_srav_epi32(value, SplatInt(bits));
  }
  QUORVELEX_INLINE static Int ClampInt(Int value, int32_t low, int32_t high) {
    return _mm256_min_epi32(_mm256_max_epi32(value, SplatInt(low)), SplatInt(high));
  }

  QUORVELEX_INLINE static Int LoadPairs(const int16_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const Int*>(from));
  }
  QUORVELEX_INLINE static Int SplatPair(const int16_t* from) {
    int32_t pair;
    std::memcpy(&pair, from, sizeof(pair));
    return SplatInt(pair);
  }
  QUORVELEX_INLINE static Int MulAddPairs(Int a, Int b) { return _mm256_madd_epi16(a, b); }

  struct Int64s {
    Int even, odd;
  };
  QUORVELEX_INLINE static Int64s LoadInt64s(const int64_t* from) {
    constexpr int kInOrder = 0b11011000;  // undoes the unpacking by 128-bit halves
    // For terms 0 to 7, the low unpacking gives 0 4 2 6, which the permutation turns into 0 2 4 6;
    // the high one ends as 1 3 5 7.
    const Int low = _mm256_loadu_si256(reinterpret_cast<const Int*>(from));
    const Int high = _mm256_loadu_si256(reinterpret_cast<const Int*>(from + 4));
    return {_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(low, high), kInOrder),
            _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(low, high), kInOrder)};
  }
  QUORVELEX_INLINE static Int MulAddQ31(Int value, Int multiplier, const Int64s& term) {
    // The multiplication reads the low 32 bits of each 64-bit slot, so the odd values move down
    // first. The multiplier stays put: its even lanes serve the odd ones too, so each pair must
    // hold equal values.
    const Int odd_values = _mm256_srli_epi64(value, 32);
    const Int even = _mm256_add_epi64(_mm256_mul_epi32(value, multiplier), term.even);
    const Int odd = _mm256_add_epi64(_mm256_mul_epi32(odd_values, multiplier), term.odd);
    // Puts bits 31 to 62 of each sum into its own lane. With value 3, and 2^30 as both multiplier
    // and term, the sum is 2^32 and the lane gets 2.
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 31), _mm256_slli_epi64(odd, 1), 0b10101010);
  }

  // See Sse41::MulAddBytePairs.
  QUORVELEX_INLINE static Int MulAddBytePairs(Int unsigned_bytes, Int signed_bytes) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(unsigned_bytes, signed_bytes),
                             _mm256_set1_epi16(1));
  }
};

}  // namespace quorvelex::simd
