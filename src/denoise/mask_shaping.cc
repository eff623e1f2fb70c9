#include "denoise/mask_shaping.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace quorvelex {
namespace {

using Bin = std::complex<float>;

constexpr uint32_t kNormalModel = 0;
constexpr uint32_t kHeadsetModel = 2;
constexpr uint32_t kCurvedPersonalModel = 6;
constexpr uint32_t kNarrowBandModel = 8;  // silences streams 2 and 3

constexpr float kPi = std::numbers::pi_v<float>;

// Each curve scales a gain by a sine of its size, in two pieces: small gains shrink further.
float CurveA(float gain) {
  const float size = std::abs(gain);
  if (size > 0.7) return gain * std::sin((size - 0.4827586f) * 3.0368729f);
  return static_cast<float>(gain * std::sin(size * 0.942477822303772));
}

float CurveB(float gain) {
  const float size = std::abs(gain);
  return gain * std::sin(size > 0.3 ? (size + 0.75f) * 0.8975979f : size * kPi);
}

// Curve B with its lower piece in double precision.
float CurveC(float gain) {
  const double size = std::abs(gain);
  return size > 0.3 ? CurveB(gain) : static_cast<float>(gain * std::sin(size * kPi));
}

void ApplyCurve(float (*curve)(float), BinValues& gains) {
  for (float& gain : gains) gain = curve(gain);
}

float GainFactor(uint32_t model_id) {
  constexpr std::array kFactors = {1.0f, 1.5f, 1.0f, 1.2f, 1.2f, 1.0f, 1.0f, 1.0f, 1.2f};
  return model_id < kFactors.size() ? kFactors[model_id] : 1.0f;
}

float TopMean(const BinValues& values) {
  return std::accumulate(values.begin() + kFirstTopBin, values.end(), 0.0f) / kTopBins;
}

// Without the library's care for infinities, which costs a call per product.
Bin Multiply(Bin a, Bin b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Writes map(k, input bin k) for every bin, and the conjugate mirror above them.
template <class Map>
void WriteSpectrum(const float* __restrict in, float* __restrict out, const Map& map) {
  for (int k = 0; k < kSpectrumBins; ++k) {
    const Bin bin = map(k, Bin(in[k], in[kSpectrumBins + k]));
    out[2 * k] = bin.real();
    out[2 * k + 1] = bin.imag();
  }
  for (int k = kSpectrumBins; k < OwnedDenoiseOutput::kBins; ++k) {
    const int mirror = OwnedDenoiseOutput::kBins - k;
    out[2 * k] = out[2 * mirror];
    out[2 * k + 1] = -out[2 * mirror + 1];
  }
}

template <class Map>
void WriteUpperStreams(const DenoiseCalcInput& input, DenoiseCalcOutput& output, const Map& map) {
  output.stream2_present = input.stream2_present;
  output.stream3_present = input.stream3_present;
  if (input.stream2_present) WriteSpectrum(input.spectrum2, output.spectrum2, map);
  if (input.stream3_present) WriteSpectrum(input.spectrum3, output.spectrum3, map);
}

template <class Squash>
void BoundWith(const Squash& squash, float* __restrict re, float* __restrict im) {
  for (int k = 0; k < kSpectrumBins; ++k) {
    const float magnitude = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    const auto scale = static_cast<float>(squash(magnitude) / (magnitude + 1e-9));
    re[k] *= scale;
    im[k] *= scale;
  }
}

// Lambert's continued fraction for tanh, cut off after seven terms.
float RationalTanh(float x) {
  const float x2 = x * x;
  const auto numerator = static_cast<float>((((x2 + 378.0f) * x2 + 17325.0) * x2 + 135135.0) * x);
  const auto denominator =
      static_cast<float>(((x2 * 28.0f + 3150.0) * x2 + 62370.0) * x2 + 135135.0);
  return numerator / denominator;
}

}  // namespace

void BoundMaskMagnitudeExactly(BinValues& mask_re, BinValues& mask_im) {
  BoundWith([](float x) { return std::tanh(x); }, mask_re.data(), mask_im.data());
}

void BoundMaskMagnitude(BinValues& mask_re, BinValues& mask_im) {
  BoundWith([](float x) { return RationalTanh(x); }, mask_re.data(), mask_im.data());
}

void BoundAndShapeMask(MaskBound bound, uint32_t model_id, const DenoiseCalcInput& input,
                       DenoiseCalcOutput& record, BinValues& mask_re, BinValues& mask_im) {
  if (bound == MaskBound::kTanh) {
    BoundMaskMagnitudeExactly(mask_re, mask_im);
  } else {
    BoundMaskMagnitude(mask_re, mask_im);
  }
  ShapeDenoiseGains(model_id, input, record, mask_re, mask_im);
}

void ShapeDenoiseGains(uint32_t model_id, const DenoiseCalcInput& input, DenoiseCalcOutput& output,
                       BinValues& mask_re, BinValues& mask_im) {
  if (model_id == kHeadsetModel) ApplyCurve(CurveA, mask_re);
  if (model_id == kCurvedPersonalModel) ApplyCurve(CurveB, mask_re);
  const float factor = GainFactor(model_id);
  for (float& re : mask_re) re = std::clamp(re * factor, -1.0f, 1.0f);
  for (float& im : mask_im) im *= factor;
  output.mask_re = mask_re;
  output.mask_im = mask_im;
  if (model_id == kNormalModel) ApplyCurve(CurveC, mask_re);

  WriteSpectrum(input.spectrum1, output.spectrum1, [&](int k, Bin bin) {
    return Multiply({mask_re[k], mask_im[k]}, bin);
  });
  const Bin mean = model_id == kNarrowBandModel ? Bin() : Bin(TopMean(mask_re), TopMean(mask_im));
  WriteUpperStreams(input, output, [mean](int, Bin bin) { return Multiply(mean, bin); });
}

float MeanTopMaskMagnitude(const DenoiseCalcOutput& output, int bins) {
  const BinValues& re = output.mask_re;
  const BinValues& im = output.mask_im;
  float sum = 0.0f;
  for (int k = kFirstTopBin; k < kFirstTopBin + bins; ++k) {
    sum += std::sqrt(re[k] * re[k] + im[k] * im[k] + 1e-8f);
  }
  return sum / static_cast<float>(bins);
}

void ApplyHighBandGains(const DenoiseCalcInput& input, DenoiseCalcOutput& output, BinValues& gains,
                        float limit) {
  for (float& gain : gains) gain = std::min(limit, std::min(1.0f, 1.2f * gain));
  output.high_band_gains = gains;
  if (output.stream2_present) {
    WriteSpectrum(input.spectrum2, output.spectrum2,
                  [&](int k, Bin bin) { return bin * gains[kSpectrumBins - 1 - k]; });
  }
  if (output.stream3_present) {
    WriteSpectrum(input.spectrum3, output.spectrum3,
                  [mean = TopMean(gains)](int, Bin bin) { return bin * mean; });
  }
}

void ApplyHighBandGains(const DenoiseCalcInput& input, DenoiseCalcOutput& output, BinValues& gains,
                        HighBandLimit limit) {
  ApplyHighBandGains(input, output, gains, limit.factor * MeanTopMaskMagnitude(output, limit.bins));
}

void PassSpectraThrough(const DenoiseCalcInput& input, DenoiseCalcOutput& output) {
  output.mask_re.fill(0.0f);
  output.mask_im.fill(0.0f);
  const auto unchanged = [](int, Bin bin) { return bin; };
  WriteSpectrum(input.spectrum1, output.spectrum1, unchanged);
  WriteUpperStreams(input, output, unchanged);
}

}  // namespace quorvelex
