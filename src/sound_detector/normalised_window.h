#pragma once

#include <array>

#include "common_audio/sliding_window.h"
#include "sound_detector/sound_log_mel.h"

namespace quorvelex {

// The network's input: the last 64 log-mel frames, each less a mean when it arrived. The first
// 64 frames share their own mean; each later one goes into a running mean, and leaves it.
class NormalisedWindow {
 public:
  static constexpr int kFrames = 64;
  static constexpr int kBands = SoundLogMel::kBands;
  using Rows = std::array<float, kFrames * kBands>;  // frame by frame, oldest first

  void Push(const SoundLogMel::Frame& frame);

  // Whether 64 frames have come.
  bool full() const { return frames_ >= kFrames; }
  const Rows& rows() const { return normalised_; }

 private:
  static constexpr double kMemory = 0.99;
  static constexpr double kNewShare = 0.01;

  int frames_ = 0;  // up to kFrames + 1
  SlidingWindow<float, kFrames, kBands> raw_;
  Rows normalised_{};
  std::array<float, kBands> mean_{};
};

}  // namespace quorvelex
