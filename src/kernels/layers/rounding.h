#pragma once

#include <cstdint>

#include "kernels/simd/scalar.h"

namespace quorvelex {

// Adds a half of the value's sign in single precision and truncates. This is not std::round:
// 0.49999997 becomes 1. NaN and values out of range give INT32_MIN.
template <class Lanes = simd::Scalar>
QUORVELEX_INLINE typename Lanes::Int RoundHalfAway(typename Lanes::Float x) {
  return Lanes::Truncate(x + Lanes::CopySign(Lanes::Splat(0.5f), x));
}

// Holds x to +-2^24, where every float is whole, so that it rounds within the range of int32. A
// code clamped to a range far narrower than that after rounding is the same as from x itself,
// offsets below 2^23 included; NaN gives -2^24.
template <class Lanes = simd::Scalar>
QUORVELEX_INLINE typename Lanes::Float HeldToRound(typename Lanes::Float x) {
  constexpr float kLimit = 16777216.0f;
  return Lanes::Min(Lanes::Max(x, Lanes::Splat(-kLimit)), Lanes::Splat(kLimit));
}

// The tie rule of the integer layers: away from zero in the plain build, to even in the others.
template <class Lanes>
QUORVELEX_INLINE typename Lanes::Int RoundAsBuild(typename Lanes::Float x) {
  if constexpr (Lanes::kWidth == 1) {
    return RoundHalfAway<Lanes>(x);
  } else {
    return Lanes::RoundToEven(x);
  }
}

// The two tie rules as policies, for layers that take the rule as a template argument.
struct BuildTieRule {
  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Int Round(typename Lanes::Float x) {
    return RoundAsBuild<Lanes>(x);
  }
};

struct TiesAwayFromZero {
  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Int Round(typename Lanes::Float x) {
    return RoundHalfAway<Lanes>(x);
  }
};

}  // namespace quorvelex
