#pragma once

#include <pmmintrin.h>

#include "kernels/simd/sse2.h"

namespace quorvelex::simd {

// Four lanes that join their sums with horizontal adds. Only for files compiled with -msse3.
struct Sse3 : Sse2 {
  using Tail = OneLane<Sse3>;

  // The same bits as Sse2::SumNeighbours, in two instructions.
  QUORVELEX_INLINE static __m128 SumNeighbours(Float a, Float b, Float c, Float d) {
    return _mm_hadd_ps(_mm_hadd_ps(a, b), _mm_hadd_ps(c, d));
  }
};

}  // namespace quorvelex::simd
