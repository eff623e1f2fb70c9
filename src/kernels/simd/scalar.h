// Lane types: one instruction set's vectors behind the names that the layers are written in.
//
// `Float` and `Int` hold kWidth values each. `Float` has + - * / and unary minus, and mixes with
// plain floats. No load or store needs alignment. This file is the reference for what each
// operation means.
//
// Whatever a wide build compiles must be either inlined or named after its lane type, or the
// linker could hand it to plain code. Hence QUORVELEX_INLINE, and `Lanes::Tail` where a wide build
// needs single values. tests/check_wide_builds.sh enforces this.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#define QUORVELEX_INLINE [[gnu::always_inline]] inline

namespace quorvelex::simd {

// One value at a time, compiled for the instruction set of `Build`.
template <class Build>
struct OneLane {
  using Float = float;
  using Int = int32_t;
  using Tail = OneLane;
  static constexpr int kWidth = 1;

  QUORVELEX_INLINE static Float Splat(float value) { return value; }
  QUORVELEX_INLINE static Float Load(const float* from) { return *from; }
  QUORVELEX_INLINE static void Store(float* to, Float value) { *to = value; }

  // Both give `b` if either is NaN, as the vector instructions do.
  QUORVELEX_INLINE static Float Min(Float a, Float b) { return a < b ? a : b; }
  QUORVELEX_INLINE static Float Max(Float a, Float b) { return a > b ? a : b; }
  QUORVELEX_INLINE static Float Sqrt(Float value) { return std::sqrt(value); }
  QUORVELEX_INLINE static Float SelectLess(Float a, Float b, Float if_less, Float otherwise) {
    return a < b ? if_less : otherwise;
  }
  QUORVELEX_INLINE static Float CopySign(Float magnitude, Float sign) {
    return std::copysign(magnitude, sign);
  }
  // Lane l of rows[r] becomes lane r of rows[l].
  QUORVELEX_INLINE static void Transpose(Float (&)[kWidth]) {}

  // Both give INT32_MIN for NaN and for values out of range.
  QUORVELEX_INLINE static Int Truncate(Float value) { return _mm_cvttss_si32(_mm_set_ss(value)); }
  QUORVELEX_INLINE static Int RoundToEven(Float value) { return _mm_cvtss_si32(_mm_set_ss(value)); }
  QUORVELEX_INLINE static Float ToFloat(Int value) { return static_cast<float>(value); }

  QUORVELEX_INLINE static Int SplatInt(int32_t value) { return value; }
  QUORVELEX_INLINE static Int LoadInt(const int32_t* from) { return *from; }
  QUORVELEX_INLINE static void StoreInt(int32_t* to, Int value) { *to = value; }
  QUORVELEX_INLINE static Int LoadInt16(const int16_t* from) { return *from; }
  // Keeps the low 16 bits.
  QUORVELEX_INLINE static void StoreInt16(int16_t* to, Int value) {
    *to = static_cast<int16_t>(value);
  }

  // Wraps around.
  QUORVELEX_INLINE static Int AddInt(Int a, Int b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }
  // Arithmetic; `bits` lies in 0..31.
  QUORVELEX_INLINE static Int ShiftRight(Int value, int bits) { return value >> bits; }
  QUORVELEX_INLINE static Int ClampInt(Int value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
  }

  // One 64-bit term per lane, arranged for MulAddQ31.
  using Int64s = int64_t;
  QUORVELEX_INLINE static Int64s LoadInt64s(const int64_t* from) { return *from; }
  // Bits 31 to 62 of value * multiplier + term.
  QUORVELEX_INLINE static Int MulAddQ31(Int value, Int multiplier, Int64s term) {
    const auto product = static_cast<uint64_t>(int64_t{value} * multiplier);
    return static_cast<int32_t>((product + static_cast<uint64_t>(term)) >> 31);
  }
};

// The plain build.
using Scalar = OneLane<void>;

}  // namespace quorvelex::simd
