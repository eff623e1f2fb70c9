// The two float stages around the spectral U-Net: the compression of its three input spectra and
// the complex mask on the second of them.
//
// A plane holds one part (real or imaginary) of one spectrum, bin b at index b + 1. Frame 0 of the
// plane history has planes 0..5: spectrum k's real part in plane 2k, its imaginary part in 2k + 1.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/unet/unet_power.h"

namespace quorvelex {

inline constexpr int kUnetBins = 257;
inline constexpr int kUnetLastBin = kUnetBins - 1;
inline constexpr uint32_t kUnetReplacingMode = 1;
inline constexpr uint32_t kUnetGentleWarpMode = 3;

namespace unet_stages {

inline constexpr float kCompressionExponent = 0.6f;
inline constexpr float kExpansionExponent = 1.6666666f;
inline constexpr double kPowerFloor = 1e-15;
inline constexpr double kGainFloor = 1e-9;
inline constexpr float kNarrowGainFloor = 1e-9f;
inline constexpr float kPi = 3.1415927f;

// The plain build's gain that takes a magnitude m to about m^exponent: library power, double sums.
template <class Lanes>
QUORVELEX_INLINE float LibraryGain(float m, float exponent) {
  const float lifted = static_cast<float>(static_cast<double>(m) + kPowerFloor);
  return static_cast<float>(static_cast<double>(std::pow(lifted, exponent)) /
                            (static_cast<double>(m) + kGainFloor));
}

template <class Lanes>
QUORVELEX_INLINE float WideMagnitude(float re, float im) {
  const double r = re;
  const double i = im;
  return static_cast<float>(std::sqrt(r * r + i * i));
}

// The plain build of one spectrum's compression. Returns the sum of its raw magnitudes.
template <class Lanes>
QUORVELEX_INLINE float CompressWithLibrary(float* re, float* im) {
  float sum = 0.0f;
  for (int b = 0; b < kUnetBins; ++b) {
    const float m = WideMagnitude<Lanes>(re[b], im[b]);
    const float g = LibraryGain<Lanes>(m, kCompressionExponent);
    re[b] *= g;
    im[b] *= g;
    sum += m;
  }
  return sum;
}

// The other builds: single precision and Newton steps, the last bin in double precision. A bin
// whose single-precision magnitude overflows takes the plain build's way.
template <class Lanes>
QUORVELEX_INLINE void CompressOneSpectrum(float* re, float* im, float* magnitudes) {
  constexpr int kVectorBins = kUnetLastBin;
  bool overflow = false;
  float finite[kVectorBins];
  for (int b = 0; b < kVectorBins; ++b) {
    magnitudes[b] = std::sqrt(re[b] * re[b] + im[b] * im[b]);
    overflow |= std::isinf(magnitudes[b]);
    finite[b] = std::isinf(magnitudes[b]) ? 0.0f : magnitudes[b];
  }
  float gains[kVectorBins];
  unet_power::Powers<Lanes, unet_power::CompressionSteps>(finite, kVectorBins, gains);
  for (int b = 0; b < kVectorBins; ++b) gains[b] = gains[b] / (magnitudes[b] + kNarrowGainFloor);
  if (overflow) {
    // Infinity never reduces: such a bin takes the plain way.
    for (int b = 0; b < kVectorBins; ++b) {
      if (!std::isinf(magnitudes[b])) continue;
      magnitudes[b] = WideMagnitude<Lanes>(re[b], im[b]);
      gains[b] = LibraryGain<Lanes>(magnitudes[b], kCompressionExponent);
    }
  }
  for (int b = 0; b < kVectorBins; ++b) {
    re[b] *= gains[b];
    im[b] *= gains[b];
  }
  const float m = WideMagnitude<Lanes>(re[kUnetLastBin], im[kUnetLastBin]);
  const float g =
      std::isinf(m)
          ? LibraryGain<Lanes>(m, kCompressionExponent)
          : static_cast<float>(static_cast<double>(unet_power::WideCompressionPower<Lanes>(m)) /
                               (static_cast<double>(m) + kGainFloor));
  re[kUnetLastBin] *= g;
  im[kUnetLastBin] *= g;
  magnitudes[kUnetLastBin] = m;
}

}  // namespace unet_stages

// Compresses frame 0's three spectra in place to about magnitude^0.6. In the replacing mode a
// spectrum 2 louder than spectrum 1 (by summed raw magnitude) becomes a copy of spectrum 1.
// `channels` is not read: there are always three spectra.
template <class Lanes>
void CompressInput(float* planes, int32_t /*channels*/, int32_t plane_stride, uint32_t mode) {
  const auto part = [&](int plane) { return planes + plane * plane_stride + 1; };
  float sums[2];
  if constexpr (Lanes::kWidth == 1) {
    unet_stages::CompressWithLibrary<Lanes>(part(0), part(1));
    sums[0] = unet_stages::CompressWithLibrary<Lanes>(part(2), part(3));
    sums[1] = unet_stages::CompressWithLibrary<Lanes>(part(4), part(5));
  } else {
    float magnitudes[2][kUnetBins];
    unet_stages::CompressOneSpectrum<Lanes>(part(0), part(1), magnitudes[0]);
    unet_stages::CompressOneSpectrum<Lanes>(part(2), part(3), magnitudes[0]);
    unet_stages::CompressOneSpectrum<Lanes>(part(4), part(5), magnitudes[1]);
    if (mode != kUnetReplacingMode) return;
    for (int k = 0; k < 2; ++k) {
      sums[k] = 0.0f;
      for (const float m : magnitudes[k]) sums[k] += m;
    }
  }
  if (mode == kUnetReplacingMode && sums[1] > sums[0]) {
    std::memcpy(planes + 4 * plane_stride, planes + 2 * plane_stride,
                2 * plane_stride * sizeof(float));
  }
}

namespace unet_stages {

// The warp of the mask's real part: a sine of its magnitude, in two pieces that meet at kKnee.
struct Warp {
  float knee;
  float low_slope;
  float high_offset;
  float high_slope;
};

inline constexpr Warp kDefaultWarp = {0.7f, 0.62831855f, -0.5833333f, 3.7699113f};
inline constexpr Warp kGentleWarp = {0.1f, 2.1991148f, 0.046511628f, 1.5009831f};

// Sine by its Taylor series to degree 15.
template <class Lanes>
QUORVELEX_INLINE float PolynomialSine(float u) {
  const float s = u * u;
  const float u3 = u * s;
  const float u5 = s * u3;
  const float t7 = (s * u5) * -0.0001984127f;
  const float t9 = (s * -0.013888889f) * t7;
  const float t11 = (s * -0.009090909f) * t9;
  const float t13 = (s * -0.0064102565f) * t11;
  return (((((u5 * 0.008333334f + (u - u3 * 0.16666667f)) + t7) + t9) + t11) + t13) -
         (s * 0.004761905f) * t13;
}

template <class Lanes>
QUORVELEX_INLINE float WarpWithLibrary(float value, const Warp& warp) {
  const float a = std::fabs(value);
  const float u = a > warp.knee ? (a + warp.high_offset) * warp.high_slope : a * warp.low_slope;
  return std::sin(u) * value;
}

template <class Lanes>
QUORVELEX_INLINE float WarpWithPolynomial(float value, const Warp& warp) {
  const float a = std::fabs(value);
  const auto clamped = [](float u) { return std::fmax(std::fmin(u, kPi), -kPi); };
  const float high = clamped((a + warp.high_offset) * warp.high_slope);
  const float low = clamped(a * warp.low_slope);
  return PolynomialSine<Lanes>(a <= warp.knee ? low : high) * value;
}

// The gain that takes a masked magnitude n back to about n^(5/3), the plain build's way.
template <class Lanes>
QUORVELEX_INLINE float LibraryExpansionGain(float re, float im) {
  return LibraryGain<Lanes>(WideMagnitude<Lanes>(re, im), kExpansionExponent);
}

// The other builds' gains for all bins but the last. An overflowing bin takes the plain way.
template <class Lanes>
QUORVELEX_INLINE void ExpansionGains(const float* re, const float* im, float* gains) {
  constexpr int kVectorBins = kUnetLastBin;
  float magnitudes[kVectorBins];
  float finite[kVectorBins];
  bool overflow = false;
  for (int b = 0; b < kVectorBins; ++b) {
    magnitudes[b] = std::sqrt(re[b] * re[b] + im[b] * im[b]);
    overflow |= std::isinf(magnitudes[b]);
    finite[b] = std::isinf(magnitudes[b]) ? 0.0f : magnitudes[b];
  }
  unet_power::Powers<Lanes, unet_power::ExpansionSteps>(finite, kVectorBins, gains);
  for (int b = 0; b < kVectorBins; ++b) gains[b] = gains[b] / (magnitudes[b] + kNarrowGainFloor);
  if (!overflow) return;
  for (int b = 0; b < kVectorBins; ++b) {
    if (std::isinf(magnitudes[b])) gains[b] = LibraryExpansionGain<Lanes>(re[b], im[b]);
  }
}

// The last bin of the other builds: double precision around the Newton steps.
template <class Lanes>
QUORVELEX_INLINE float LastBinExpansionGain(float re, float im) {
  const float n = WideMagnitude<Lanes>(re, im);
  if (std::isinf(n)) return LibraryExpansionGain<Lanes>(re, im);
  return static_cast<float>(static_cast<double>(unet_power::LastBinExpansionPower<Lanes>(n)) /
                            (static_cast<double>(n) + kGainFloor));
}

}  // namespace unet_stages

// Warps the mask's real part, drops its imaginary part at both ends, multiplies the compressed
// spectrum 1 by it and expands the magnitude again. `masked_out` gets 257 interleaved pairs;
// `aux_out` gets 257 zeros.
template <class Lanes>
void ApplyMask(const float* x_re, const float* x_im, float* masked_out, float* mask_re,
               float* mask_im, float* aux_out, uint32_t mode) {
  const unet_stages::Warp& warp =
      mode == kUnetGentleWarpMode ? unet_stages::kGentleWarp : unet_stages::kDefaultWarp;
  for (int b = 0; b < kUnetBins; ++b) {
    const bool polynomial = Lanes::kWidth > 1 && b < kUnetLastBin;
    mask_re[b] = polynomial ? unet_stages::WarpWithPolynomial<Lanes>(mask_re[b], warp)
                            : unet_stages::WarpWithLibrary<Lanes>(mask_re[b], warp);
  }
  mask_im[0] = 0.0f;
  mask_im[kUnetLastBin] = 0.0f;
  float re[kUnetBins];
  float im[kUnetBins];
  for (int b = 0; b < kUnetBins; ++b) {
    re[b] = mask_re[b] * x_re[b] - x_im[b] * mask_im[b];
    im[b] = mask_re[b] * x_im[b] + mask_im[b] * x_re[b];
  }
  float gains[kUnetBins];
  if constexpr (Lanes::kWidth > 1) {
    unet_stages::ExpansionGains<Lanes>(re, im, gains);
    gains[kUnetLastBin] =
        unet_stages::LastBinExpansionGain<Lanes>(re[kUnetLastBin], im[kUnetLastBin]);
  } else {
    for (int b = 0; b < kUnetBins; ++b)
      gains[b] = unet_stages::LibraryExpansionGain<Lanes>(re[b], im[b]);
  }
  for (int b = 0; b < kUnetBins; ++b) {
    masked_out[2 * b] = re[b] * gains[b];
    masked_out[2 * b + 1] = im[b] * gains[b];
    aux_out[b] = 0.0f;
  }
}

}  // namespace quorvelex
