/*
 * Keeps the last two hops in frame_ and, for each new one, derives the bands from all 320 samples
 * in a fixed order: mean, pre-emphasis and window in one loop, power spectrum, filterbank,
 * logarithm. The window and the filterbank are set up once, in the constructor. Successive frames
 * overlap by one hop.
 */
#include "sound_detector/sound_log_mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace quorvelex {
namespace {

// Mel edges: 82 equal steps from mel(20 Hz) to mel(8 kHz), mel(f) = 1127 ln(1 + f / 700).
constexpr float kMelStep = 34.670235f;
constexpr float kMelOfLowest = 31.748579f;
constexpr float kLogFloor = 1.192e-7f;
constexpr float kEmphasis = 0.97f;
constexpr float kFirstEmphasis = 1.0f - kEmphasis;
constexpr float kWindowPower = 0.85f;

// The triangles are straight in mel, not in hertz, and neighbours overlap by half. Bin 16 is 500
// Hz or 607.4 mel, between edges 16 and 17, so it gives about 0.605 to band 16 and 0.395 to band
// 15.
float MelWeight(int band, int bin) {
  if (bin == kSpectrumBins - 1) return 0.0f;
  const float left = static_cast<float>(band) * kMelStep + kMelOfLowest;
  const float centre = static_cast<float>(band + 1) * kMelStep + kMelOfLowest;
  const float right = static_cast<float>(band + 2) * kMelStep + kMelOfLowest;
  const float hertz = static_cast<float>(bin * kSampleRateHz) / 512.0f;
  const auto mel = static_cast<float>(1127.0 * std::log(static_cast<double>(hertz) / 700.0 + 1.0));
  if (!(left < mel && mel < right)) return 0.0f;
  if (mel < centre) return static_cast<float>((mel - left) / (double{centre - left} + 1e-6));
  return static_cast<float>((right - mel) / (double{right - centre} + 1e-6));
}

std::array<float, SoundLogMel::kFrameLength> AnalysisWindow() {
  std::array<float, SoundLogMel::kFrameLength> window;
  constexpr auto kTwoPi = static_cast<float>(2.0 * std::numbers::pi);
  for (int n = 0; n < SoundLogMel::kFrameLength; ++n) {
    const float angle = kTwoPi * static_cast<float>(n) / 319.0f;
    window[n] = std::pow(0.5f - 0.5f * std::cos(angle), kWindowPower);
  }
  // Exact zeros at both ends, whatever rounding leaves at n = 319.
  window.front() = window.back() = 0.0f;
  return window;
}

}  // namespace

SoundLogMel::SoundLogMel() : filterbank_(kBands, MelWeight), window_(AnalysisWindow()) {}

const SoundLogMel::Frame& SoundLogMel::Update(std::span<const float, kFrameSamples> hop) {
  constexpr float kFullScale = 1.0f / 32768.0f;
  std::copy(frame_.begin() + kFrameSamples, frame_.end(), frame_.begin());
  std::transform(hop.begin(), hop.end(), frame_.begin() + kFrameSamples,
                 [](float v) { return v * kFullScale; });

  const float mean = std::accumulate(frame_.begin(), frame_.end(), 0.0f) / kFrameLength;
  std::array<float, kFrameLength> emphasised;
  float previous = frame_[0] - mean;
  // The frame holds no earlier sample, so the first stands in for its own predecessor: d - 0.97 d
  // = 0.03 d.
  emphasised[0] = kFirstEmphasis * previous * window_[0];
  for (int n = 1; n < kFrameLength; ++n) {
    const float d = frame_[n] - mean;
    emphasised[n] = (d - kEmphasis * previous) * window_[n];
    previous = d;
  }
  analyzer_.Analyze(emphasised, 1.0f, power_);
  filterbank_.Apply(power_, log_mel_);
  // The floor keeps the logarithm of an empty band finite: ln(1.192e-7) is about -15.9.
  for (float& band : log_mel_) band = std::log(std::max(band, kLogFloor));
  return log_mel_;
}

}  // namespace quorvelex
