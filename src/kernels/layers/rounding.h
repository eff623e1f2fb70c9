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

// How far from zero HeldToRound lets a value lie, in steps of the integer that it is rounded to.
// Each limit is far enough out that a code clamped to its range comes out as from the value itself,
// and near enough that the value rounds within int32.
enum class RoundingLimit {
  kByteCodes,    // 4096 steps: codes clamped to 0..255, with a zero point among them
  kWholeFloats,  // 2^24, where every float is whole: codes clamped within +-2^23, zero point too
};

// Holds x within the limit, and NaN at 0, so that it rounds to an integer that clamps as it
// should: a value past the limit goes to the end of its own sign, and NaN to the zero point.
template <class Lanes, RoundingLimit kLimit>
QUORVELEX_INLINE typename Lanes::Float HeldToRound(typename Lanes::Float x) {
  constexpr float kSteps = kLimit == RoundingLimit::kByteCodes ? 4096.0f : 16777216.0f;
  if constexpr (Lanes::kWidth == 1) {
    // Values within the limit pass two tests that a processor predicts; NaN fails every
    // comparison and meets its zero on the rare way, with the values below the limit.
    return x >= -kSteps ? (x <= kSteps ? x : kSteps) : (x < -kSteps ? -kSteps : 0.0f);
  } else {
    // Min and Max give their second operand for NaN, so NaN becomes 0 and the rest stay.
    const auto number = Lanes::Max(x, Lanes::Min(x, Lanes::Splat(0.0f)));
    return Lanes::Min(Lanes::Max(number, Lanes::Splat(-kSteps)), Lanes::Splat(kSteps));
  }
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
