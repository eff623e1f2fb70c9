/*
 * Appends one normalised row of log-mel features to the window for each frame; SetStatistics must
 * come first, because the mean and deviation start at zero.
 */
#include "classifier/classifier_feature_extractor.h"

#include <algorithm>

#include "common_audio/sliding_window.h"

namespace quorvelex {
namespace {

// Keeps a band of no spread finite.
constexpr double kDeviationFloor = 1e-14;

}  // namespace

void ClassifierFeatureExtractor::SetStatistics(std::span<const float, kClassifierBands> mean,
                                               std::span<const float, kClassifierBands> deviation) {
  std::copy(mean.begin(), mean.end(), mean_.begin());
  std::copy(deviation.begin(), deviation.end(), deviation_.begin());
}

void ClassifierFeatureExtractor::ComputeFrame(std::span<const int16_t, kFrameSamples> samples,
                                              ClassifierWindow& window) {
  // The slide drops the oldest row and frees the last one, which the loop fills completely.
  const std::span<float> newest = Slide(std::span(window), kClassifierBands);
  const LogMelStage::Bands& logs = log_mel_.Update(samples);
  for (int band = 0; band < kClassifierBands; ++band) {
    const float centred = logs[band] - mean_[band];
    // A log of 5 with mean 1 and deviation 2 gives 2. With deviation 0, a log equal to its mean
    // gives 0 and not NaN.
    newest[band] =
        static_cast<float>(centred / (static_cast<double>(deviation_[band]) + kDeviationFloor));
  }
}

}  // namespace quorvelex
