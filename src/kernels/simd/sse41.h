#pragma once

#include <smmintrin.h>

#include "kernels/simd/sse2.h"

namespace quorvelex::simd {

// Four lanes, with what requantisation needs. Only for files compiled with -msse4.1.
struct Sse41 : Sse2 {
  using Tail = OneLane<Sse41>;

  QUORVELEX_INLINE static Float Floor(Float value) { return _mm_floor_ps(value); }

  QUORVELEX_INLINE static Int ClampInt(Int value, int32_t low, int32_t high) {
    return _mm_min_epi32(_mm_max_epi32(value, SplatInt(low)), SplatInt(high));
  }

  struct Int64s {
    Int even, odd;
  };
  QUORVELEX_INLINE static Int64s LoadInt64s(const int64_t* from) {
    const Int low = _mm_loadu_si128(reinterpret_cast<const Int*>(from));
    const Int high = _mm_loadu_si128(reinterpret_cast<const Int*>(from + 2));
    return {_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high)};
  }
  QUORVELEX_INLINE static Int MulAddQ31(Int value, Int multiplier, const Int64s& term) {
    const Int even = _mm_add_epi64(_mm_mul_epi32(value, multiplier), term.even);
    const Int odd = _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(value, 32), multiplier), term.odd);
    return _mm_blend_epi16(_mm_srli_epi64(even, 31), _mm_slli_epi64(odd, 1), 0b11001100);
  }

  // Per 32-bit lane: u0 w0 + u1 w1 and u2 w2 + u3 w3 of unsigned bytes u and signed bytes w, each
  // pair saturated to 16 bits, then the two pairs added.
  QUORVELEX_INLINE static Int MulAddBytePairs(Int unsigned_bytes, Int signed_bytes) {
    return _mm_madd_epi16(_mm_maddubs_epi16(unsigned_bytes, signed_bytes), _mm_set1_epi16(1));
  }
};

}  // namespace quorvelex::simd
