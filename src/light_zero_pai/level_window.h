#pragma once

#include <cstddef>

#include "common_audio/sliding_window.h"
#include "quorvelex/audio_format.h"

namespace quorvelex {

// The level of the latest frames of a signal, at most 20 of them (200 ms). Allocates nothing.
class LevelWindow {
 public:
  static constexpr int kFrames = 20;
  // What silence measures.
  static constexpr float kSilenceDb = -120.0f;

  // `frame` holds kFrameSamples samples, with full scale at 1.
  void Push(const float* frame);
  void Clear() { count_ = 0; }

  // dB of the mean square over the window, summed in double precision from the oldest sample;
  // kSilenceDb when that is at most 1e-24 or the window is empty.
  float LevelDb() const;

 private:
  SlidingWindow<float, kFrames, kFrameSamples> frames_;  // the last `count_` of them pushed
  size_t count_ = 0;
};

}  // namespace quorvelex
