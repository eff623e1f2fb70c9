/*
 * Runs each frame through the log mel stage, applies a cosine table and a lifter that the
 * constructor fills, then overwrites the first coefficient with the log of the total spectral
 * power. The stage carries audio over between calls, so one object serves one stream, in order.
 * Normalisation is a separate step on the finished cepstra.
 */
#include "lipsync/mfcc_front_end.h"

#include <cmath>
#include <numeric>

namespace quorvelex::quorvel {
namespace {

constexpr float kPi = 3.1415927f;
constexpr int kBands = LogMelStage::kBands;
constexpr float kLifter = 22.0f;

// Of the cepstra of speech, c0 being the log energy.
constexpr std::array<float, lipsync::kCepstra> kCepstrumMean = {
    13.591282f,  -9.674879f,  -19.722404f, -5.37241f,   -17.964066f, -14.680811f, -10.32144f,
    -7.6302495f, -1.4480616f, -4.4720087f, -2.7357035f, -3.793537f,  -5.028531f};
constexpr std::array<float, lipsync::kCepstra> kCepstrumDeviation = {
    2.9715016f, 20.747862f, 17.163912f, 19.530664f, 17.928492f, 19.676493f, 18.728777f,
    17.824009f, 17.51955f,  16.646055f, 14.695575f, 14.304037f, 12.993531f};

}  // namespace

MfccFrontEnd::MfccFrontEnd() {
  const float scale = std::sqrt(2.0f / kBands);
  for (int k = 0; k < lipsync::kCepstra; ++k) {
    // The smaller first row gives every row unit length: over 40 bands, 40 * (2 / 40) * 0.5 = 1.
    const float row_scale = k == 0 ? 0.70710677f * scale : scale;
    for (int m = 0; m < kBands; ++m) {
      const auto angle = static_cast<float>((m + 0.5) * double{kPi} / kBands);
      dct_[k][m] = std::cos(angle * static_cast<float>(k)) * row_scale;
    }
    // Rises from 1 at k = 0 to a peak of 1 + 11 = 12 at k = 11.
    lifter_[k] = 1.0f + kLifter / 2 * std::sin(static_cast<float>(k) * kPi * (1.0f / kLifter));
  }
}

void MfccFrontEnd::Compute(std::span<const int16_t, kFrameSamples> samples, Cepstra out) {
  const LogMelStage::Bands& bands = mel_.Update(samples);
  // Each product and sum in double precision, rounded to single after every step.
  for (int k = 0; k < lipsync::kCepstra; ++k) {
    float sum = 0.0f;
    for (int m = 0; m < kBands; ++m) {
      sum = static_cast<float>(double{sum} + double{bands[m]} * dct_[k][m]);
    }
    out[k] = sum * lifter_[k];
  }
  // Read after Update, so that the energy belongs to this frame.
  const PowerSpectrum& power = mel_.power();
  out[0] = FlooredLog(std::accumulate(power.begin(), power.end(), 0.0f));
}

// Works in place, so it must run once per frame: a first cepstrum of 16.562784 becomes 1, and a
// second pass would shift it again.
void NormaliseCepstra(Cepstra cepstra) {
  for (int k = 0; k < lipsync::kCepstra; ++k) {
    cepstra[k] = (cepstra[k] - kCepstrumMean[k]) / kCepstrumDeviation[k];
  }
}

}  // namespace quorvelex::quorvel
