#include "common_audio/log_mel_stage.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {
namespace {

constexpr float kPreEmphasis = 0.97f;

// floor(513 f / 16000) for 42 frequencies f, evenly spaced in 2595 log10(1 + f / 700).
constexpr std::array<int, LogMelStage::kBands + 2> kEdgeBins = {
    0,   1,   2,   4,   6,   8,   10,  12,  14,  16,  19,  21,  24,  27,
    30,  33,  37,  41,  45,  49,  54,  59,  64,  69,  75,  81,  88,  95,
    103, 110, 119, 128, 137, 148, 158, 170, 182, 195, 209, 224, 239, 256};

float Triangle(int band, int bin) {
  const int left = kEdgeBins[band];
  const int centre = kEdgeBins[band + 1];
  const int right = kEdgeBins[band + 2];
  if (bin < left || bin >= right) return 0.0f;
  return bin < centre ? static_cast<float>(bin - left) / static_cast<float>(centre - left)
                      : static_cast<float>(right - bin) / static_cast<float>(right - centre);
}

}  // namespace

float FlooredLog(float energy) { return energy < 0x1p-52f ? -36.04365f : std::log(energy); }

LogMelStage::LogMelStage() : filterbank_(kBands, Triangle) {}

const LogMelStage::Bands& LogMelStage::Update(std::span<const int16_t, kFrameSamples> samples) {
  float* newest = emphasised_.data() + kFrameSamples;
  std::copy_n(newest, kFrameSamples, emphasised_.begin());
  newest[0] = samples[0] - kPreEmphasis * last_sample_;
  for (int i = 1; i < kFrameSamples; ++i) newest[i] = samples[i] - kPreEmphasis * samples[i - 1];
  last_sample_ = samples.back();

  analyzer_.Analyze(emphasised_, 1.0f / PowerAnalyzer::kFftSize, power_);
  filterbank_.Apply(power_, bands_);
  for (float& band : bands_) band = FlooredLog(band);
  return bands_;
}

}  // namespace quorvelex
