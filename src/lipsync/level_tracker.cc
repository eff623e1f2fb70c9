/*
 * Measures the two frames before the latest, turns their level back into an amplitude, and smooths
 * that from frame to frame.
 */
#include "lipsync/level_tracker.h"

#include <cmath>
#include <span>

namespace quorvelex::quorvel {
namespace {

constexpr float kSmoothing = 0.1f;
constexpr float kFullScale = 32768.0f;

}  // namespace

LevelReading LevelTracker::Update(std::span<const int16_t, kFrameSamples> samples) {
  frames_.Push(samples);

  const float level_db = Level();
  // Silence, at minus infinity, becomes amplitude 0 here, so the smoothed value just decays by a
  // tenth.
  const float amplitude = std::pow(10.0f, level_db / 20.0f);
  // From 0, two readings of amplitude 0.5 give 0.05 and then 0.095, with changes of 0.05 and
  // 0.045.
  const float smoothed = kSmoothing * amplitude + (1.0f - kSmoothing) * smoothed_;
  const LevelReading reading = {.level_db = level_db,
                                .smoothed = smoothed,
                                .change = smoothed - smoothed_,
                                .previous_change = smoothed_ - previous_smoothed_};
  previous_smoothed_ = smoothed_;
  smoothed_ = smoothed;
  return reading;
}

// The root of the mean square, rounded down to whole sample steps.
float LevelTracker::Level() const {
  const auto measured = std::span(frames_.values()).first<kMeasuredFrames * kFrameSamples>();
  float energy = 0.0f;
  for (const int16_t sample : measured) energy += static_cast<float>(sample * sample);
  const float mean_square = energy / static_cast<float>(measured.size());
  // A root mean square of 16384 gives 0.5, or about -6 dB; one below 1 is floored to 0 and gives
  // minus infinity.
  const float amplitude = std::floor(std::sqrt(mean_square)) * (1.0f / kFullScale);
  return 10.0f * std::log10(amplitude * amplitude);
}

}  // namespace quorvelex::quorvel
