#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common_audio/sliding_window.h"
#include "quorvelex/audio_format.h"

namespace quorvelex::quorvel {

struct LevelReading {
  float level_db;  // of the two frames before the latest, in dBFS; minus infinity for silence
  float smoothed;  // amplitude, full scale 1, smoothed over frames
  float change;    // of the smoothed amplitude at the latest frame
  float previous_change;  // and at the one before
};

// The level of the audio, one frame behind: each reading measures the 20 ms before the frame just
// given, and the smoothed amplitude follows it with a factor of 0.1 a frame.
class LevelTracker {
 public:
  LevelReading Update(std::span<const int16_t, kFrameSamples> samples);

 private:
  float Level() const;

  // The frame just given, and the two that the reading measures before it.
  static constexpr int kMeasuredFrames = 2;
  SlidingWindow<int16_t, kMeasuredFrames + 1, kFrameSamples> frames_;
  float smoothed_ = 0.0f;
  float previous_smoothed_ = 0.0f;
};

}  // namespace quorvelex::quorvel
