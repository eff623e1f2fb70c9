#include "speaker/fbank_extractor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <span>

namespace quorvelex {
namespace {

constexpr double kLowestHz = 20.0;
constexpr float kPreemphasis = 0.97f;
constexpr float kEnergyFloor = 1.19209e-07f;

double Mel(double hertz) { return 1127.0 * std::log(1.0 + hertz / 700.0); }

// A Hann window to the power of 0.85, to six decimal places.
float WindowValue(int n) {
  const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (kFbankFrameLength - 1));
  return static_cast<float>(std::round(std::pow(hann, 0.85) * 1e6) / 1e6);
}

void SubtractMean(std::span<float> row) {
  const float mean = std::accumulate(row.begin(), row.end(), 0.0f) / static_cast<float>(row.size());
  for (float& value : row) value -= mean;
}

}  // namespace

void FbankExtractor::Init() {
  for (int n = 0; n < kFbankFrameLength; ++n) window_[n] = WindowValue(n);
  for (int j = 0; j < kFbankBins; ++j) mel_banks_[j] = MakeMelFilter(j);
  InitRealFft(kFftSize, fft_tables_);
}

FbankExtractor::MelFilter FbankExtractor::MakeMelFilter(int index) {
  const double spacing = (Mel(kSampleRateHz / 2.0) - Mel(kLowestHz)) / (kFbankBins + 1);
  const double centre = Mel(kLowestHz) + (index + 1) * spacing;
  MelFilter filter = {};
  for (int k = 0; k < kFftSize / 2; ++k) {
    const double hertz = static_cast<double>(k) * kSampleRateHz / kFftSize;
    const double weight = 1.0 - std::abs(Mel(hertz) - centre) / spacing;
    if (weight <= 0.0) continue;
    if (filter.bins == 0) filter.first_bin = k;
    filter.weights[filter.bins++] = static_cast<float>(weight);
  }
  return filter;
}

void FbankExtractor::Compute(const float* pcm, float* out, int frames, int samples) {
  if (frames < 1) return;
  frames = std::min(frames, kSpeakerWindowFrames);
  samples = std::max(samples, 0);
  for (int t = 0; t < frames; ++t) {
    const int start = std::min(t * kFbankFrameShift, samples);
    LoadFrame(pcm + start, std::min(samples - start, kFbankFrameLength));
    TransformToPower();
    for (int j = 0; j < kFbankBins; ++j) {
      const MelFilter& filter = mel_banks_[j];
      const float energy =
          std::inner_product(filter.weights.begin(), filter.weights.begin() + filter.bins,
                             &power_[filter.first_bin], 0.0f);
      out[j * frames + t] = std::log(std::max(kEnergyFloor, energy));
    }
  }
  for (int j = 0; j < kFbankBins; ++j) SubtractMean(std::span(out + j * frames, frames));
}

void FbankExtractor::LoadFrame(const float* pcm, int count) {
  const float offset = std::accumulate(pcm, pcm + count, 0.0f) / kFbankFrameLength;
  // The window starts at zero, so the first sample needs no predecessor.
  fft_work_.fill(0.0f);
  for (int i = 1; i < count; ++i) {
    fft_work_[i] = ((pcm[i] - offset) - kPreemphasis * (pcm[i - 1] - offset)) * window_[i];
  }
}

void FbankExtractor::TransformToPower() {
  RealFftTransform(kFftSize, kFftForward, fft_work_.data(), fft_tables_);
  for (float& value : fft_work_) value *= value;
  power_[0] = fft_work_[0];
  for (int k = 1; k < kFftSize / 2; ++k) power_[k] = fft_work_[2 * k] + fft_work_[2 * k + 1];
}

}  // namespace quorvelex
