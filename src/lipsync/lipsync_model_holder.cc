/*
 * Runs each frame through the features, the level, the network and the decision, in that order,
 * and packs the outcome into one number.
 */
#include "lipsync/lipsync_model_holder.h"

#include <utility>

#include "quorvelex/lipsync.h"

namespace quorvelex::quorvel {

LipsyncModelHolder::LipsyncModelHolder(std::unique_ptr<LipsyncModelCalculator> calculator)
    : calculator_(std::move(calculator)) {}

int32_t LipsyncModelHolder::Process(std::span<const int16_t, kFrameSamples> samples) {
  // Must precede Calculate, which reads the window with this frame as its newest row.
  AppendFeatures(samples);
  const LevelReading level = level_.Update(samples);
  calculator_->Calculate(features_.values(), scores_, &window_state_);
  const int32_t reported = decision_.Decide(level, scores_);
  // With the factor of 32, class 3 and window state 2 give 67.
  return reported + kLipsyncStateFactor * static_cast<int32_t>(window_state_);
}

// The oldest frame makes way for this one's normalised cepstra.
void LipsyncModelHolder::AppendFeatures(std::span<const int16_t, kFrameSamples> samples) {
  // A view into the window itself, so the cepstra are computed and normalised in place.
  std::span<float, lipsync::kCepstra> newest = features_.Advance().front();
  front_end_.Compute(samples, newest);
  NormaliseCepstra(newest);
}

std::unique_ptr<LipsyncModelHolder> CreateLipsyncModel(CpuFeatureLevel level) {
  return std::make_unique<LipsyncModelHolder>(CreateLipsyncModelCalculator(level));
}

}  // namespace quorvelex::quorvel
