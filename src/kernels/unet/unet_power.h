// The power laws of the spectral U-Net's compression, x^0.6, and its inverse, x^(5/3).
//
// The plain build calls the C library. The others take a guess from a table of octaves and refine
// it by Newton steps; they agree with the library to a few units in the last place (x^0.6) and
// within 0.035 % (x^(5/3)). Every function is a template over the lane type only so that each
// build keeps its own copy.
#pragma once

#include <array>
#include <cmath>

#include "kernels/simd/scalar.h"

namespace quorvelex::unet_power {

// One power law: g^kRootPower = r^kPower is solved for g.
struct PowerLaw {
  float reduced_scale;                // of a range step of 1024: 1024^exponent
  float reduced_unscale;              // 1024^-exponent
  std::array<float, 10> upper_guess;  // (2^(i+1))^exponent, for r <= 2^(i+1)
  std::array<float, 10> lower_guess;  // (2^-i)^exponent, for r >= 2^-(i+1)
};

inline constexpr float kOneStep = 1024.0f;
inline constexpr float kInverseStep = 1.0f / 1024.0f;
inline constexpr int kNewtonSteps = 5;
inline constexpr double kGuessLift = 1e-9;
inline constexpr int kReducedCapacity = 256;  // the bins of a spectrum but its last

inline constexpr PowerLaw kCompression = {
    64.0f,
    1.0f / 64.0f,
    {1.5157166f, 2.2973967f, 3.4822023f, 5.278032f, 8.0f, 12.125732f, 18.379173f, 27.857618f,
     42.224255f, 64.0f},
    {1.0f, 0.659754f, 0.4352753f, 0.28717458f, 0.18946457f, 0.125f, 0.08246925f, 0.05440941f,
     0.035896823f, 0.023683071f}};

inline constexpr PowerLaw kExpansion = {
    104031.914f,
    9.612435e-06f,
    {3.174802f, 10.079369f, 32.0f, 101.593666f, 322.5398f, 1024.0f, 3250.9973f, 10321.273f,
     32768.0f, 104031.914f},
    {1.0f, 0.31498027f, 0.099212565f, 0.03125f, 0.009843133f, 0.0031003926f, 0.0009765625f,
     0.00030759792f, 9.688727e-05f, 3.0517578e-05f}};

struct Reduced {
  float value;  // within [1/1024, 1024] when x > 0
  float guess;  // the power of the upper end of its octave
  float scale;  // what the reduced power is multiplied by
};

// Takes a finite x to a reduced value by powers of 1024. An infinite x must not come here: it
// would never reduce.
template <class Lanes>
QUORVELEX_INLINE Reduced Reduce(float x, const PowerLaw& law) {
  if (!(x > 0.0f)) return {x, 1.0f, 1.0f};
  float r = x;
  float s = 1.0f;
  while (r > kOneStep) {
    r *= kInverseStep;
    s *= law.reduced_scale;
  }
  while (r < kInverseStep) {
    r *= kOneStep;
    s *= law.reduced_unscale;
  }
  float guess;
  if (r > 1.0f) {
    int i = 0;
    while (i < 9 && r > static_cast<float>(2 << i)) ++i;
    guess = law.upper_guess[i];
  } else {
    int i = 0;
    while (i < 9 && r < 1.0f / static_cast<float>(2 << i)) ++i;
    guess = law.lower_guess[i];
  }
  return {r, static_cast<float>(static_cast<double>(guess) + kGuessLift), s};
}

// x^0.6 by g^5 = r^3, with the sums in double precision, as the last bin of a spectrum takes it.
template <class Lanes>
QUORVELEX_INLINE float WideCompressionPower(float x) {
  const Reduced reduced = Reduce<Lanes>(x, kCompression);
  const double r = reduced.value;
  const float c = static_cast<float>(((0.2 * r) * r) * r);
  float g = reduced.guess;
  for (int step = 0; step < kNewtonSteps; ++step) {
    g = static_cast<float>(static_cast<double>(g) * 0.8 +
                           static_cast<double>(c / (((g * g) * g) * g)));
  }
  return g * reduced.scale;
}

// x^(5/3) by g^3 = r^5, as the last bin of a spectrum takes it.
template <class Lanes>
QUORVELEX_INLINE float LastBinExpansionPower(float x) {
  const Reduced reduced = Reduce<Lanes>(x, kExpansion);
  const float r = reduced.value;
  const float c = ((((r * r) * r) * r) * r) * 0.33333334f;
  float g = reduced.guess;
  for (int step = 0; step < kNewtonSteps; ++step) g = c / (g * g) + g * 0.6666667f;
  return g * reduced.scale;
}

// The reduced values of `count` finite inputs, as three arrays, so that the Newton steps can run
// over whole vectors.
struct ReducedBins {
  float value[kReducedCapacity];
  float guess[kReducedCapacity];
  float scale[kReducedCapacity];
};

template <class Lanes>
QUORVELEX_INLINE void ReduceAll(const float* x, int count, const PowerLaw& law, ReducedBins& out) {
  for (int b = 0; b < count; ++b) {
    const Reduced reduced = Reduce<Lanes>(x[b], law);
    out.value[b] = reduced.value;
    out.guess[b] = reduced.guess;
    out.scale[b] = reduced.scale;
  }
}

// x^0.6 by g^5 = r^3, and x^(5/3) by g^3 = r^5: the right side, and one Newton step.
struct CompressionSteps {
  static constexpr const PowerLaw& kLaw = kCompression;
  QUORVELEX_INLINE static float Target(float r) { return ((r * r) * r) * 0.2f; }
  QUORVELEX_INLINE static float Step(float g, float c) {
    return c / ((g * g) * (g * g)) + g * 0.8f;
  }
};

struct ExpansionSteps {
  static constexpr const PowerLaw& kLaw = kExpansion;
  QUORVELEX_INLINE static float Target(float r) { return (((r * r) * (r * r)) * r) * 0.33333334f; }
  QUORVELEX_INLINE static float Step(float g, float c) { return c / (g * g) + g * 0.6666667f; }
};

// power[b] for all `count` bins at once, in single precision.
template <class Lanes, class Steps>
QUORVELEX_INLINE void Powers(const float* x, int count, float* power) {
  ReducedBins reduced;
  ReduceAll<Lanes>(x, count, Steps::kLaw, reduced);
  for (int b = 0; b < count; ++b) {
    const float c = Steps::Target(reduced.value[b]);
    float g = reduced.guess[b];
    for (int step = 0; step < kNewtonSteps; ++step) g = Steps::Step(g, c);
    power[b] = g * reduced.scale[b];
  }
}

}  // namespace quorvelex::unet_power
