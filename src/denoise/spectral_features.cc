#include "denoise/spectral_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvelex {
namespace {

float Power(const float* spectrum, int bin) {
  const float re = spectrum[bin];
  const float im = spectrum[kSpectrumBins + bin];
  return re * re + im * im;
}

}  // namespace

const BinValues& NormalizedMagnitude::Update(const float* spectrum) {
  // In digital silence the mean would decay into denormals, which are slow. Long before that it
  // has stopped showing beside the 1e-6 below.
  constexpr float kNegligible = 1e-30f;

  BinValues magnitude;
  for (int k = 0; k < kSpectrumBins; ++k) magnitude[k] = std::sqrt(Power(spectrum, k));
  if (first_frame_) {
    mean_ = magnitude;
  } else {
    for (int k = 0; k < kSpectrumBins; ++k) {
      const float mean = magnitude[k] * 0.025f + mean_[k] * 0.975f;
      mean_[k] = mean < kNegligible ? 0.0f : mean;
    }
  }
  // A mean of digital silence says nothing of the level: measured against it, the first sound
  // would stand far above anything the networks learnt on. So the next frame seeds
  // the mean again, as the first does, until it holds some sound. Seeding the first frame alone
  // cost clean speech after a host's silent start up to 16 dB, for seconds. The personalised
  // encoder's mean starts from a fixed level instead, which its floor keeps it above in silence.
  first_frame_ = std::all_of(mean_.begin(), mean_.end(), [](float mean) { return mean == 0.0f; });

  // The library calls stand in a loop of their own, so that the others are vectorised.
  BinValues level;
  for (int k = 0; k < kSpectrumBins; ++k) level[k] = std::pow(mean_[k] + 1e-6f, 0.98f);
  for (int k = 0; k < kSpectrumBins; ++k) {
    const double root = std::sqrt(magnitude[k] / (level[k] + 1e-9) + 2.0);
    feature_[k] = static_cast<float>(root - std::numbers::sqrt2_v<float>);
  }
  return feature_;
}

void CompressedSpectrum(const float* spectrum, float* compressed) {
  BinValues magnitude;
  BinValues target;
  for (int k = 0; k < kSpectrumBins; ++k) {
    magnitude[k] = std::sqrt(Power(spectrum, k) + 1e-8f) + 1e-8f;
  }
  for (int k = 0; k < kSpectrumBins; ++k) target[k] = std::pow(magnitude[k], 0.3f);
  for (int k = 0; k < kSpectrumBins; ++k) {
    const float scale = target[k] / magnitude[k];
    compressed[k] = spectrum[k] * scale;
    compressed[kSpectrumBins + k] = spectrum[kSpectrumBins + k] * scale;
  }
}

}  // namespace quorvelex
