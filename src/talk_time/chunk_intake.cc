/*
 * Averages a chunk's scores and smooths those means, starting from the first one unchanged.
 */
#include "talk_time/chunk_intake.h"

namespace quorvelex {

float ChunkIntake::PicknetMean() const {
  if (picknet_count_ == 0) return 0.0f;
  float sum = 0.0f;
  for (int32_t i = 0; i < picknet_count_; ++i) sum += picknet_values_[i];
  return sum / static_cast<float>(picknet_count_);
}

float PicknetSmoother::Update(float mean) {
  if (!started_) {
    started_ = true;
    smoothed_ = mean;
    return smoothed_;
  }
  // From 2.0, a mean of 1.0 gives 1.5, but a mean of 0 gives 0.6.
  const float alpha =
      mean > smoothed_ ? kRiseAlpha : (mean >= kHighLevel ? kHighFallAlpha : kFallAlpha);
  smoothed_ = smoothed_ * alpha + (1.0f - alpha) * mean;
  return smoothed_;
}

}  // namespace quorvelex
