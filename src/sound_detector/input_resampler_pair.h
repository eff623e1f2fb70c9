#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sound_detector/int16_frame_resampler.h"

namespace quorvelex {

// Turns blocks of one or two interleaved channels at any rate into 16 kHz mono: each channel is
// resampled on its own, and two are averaged.
class InputResamplerPair {
 public:
  static constexpr int kOutputRate = 16000;
  static constexpr int kMaxOutput = Int16FrameResampler::kMaxOutput;

  int rate() const { return rate_; }
  int channels() const { return channels_; }

  // Builds the resamplers for a new format: a rate of at least 1, and 1 or 2 channels. Allocates.
  void SetFormat(int rate, int channels);

  // Takes a block of at most 10 ms in the current format: whole frames, and any half frame at its
  // end is dropped. Writes the new 16 kHz samples, in 16-bit units, and returns their number.
  int Convert(std::span<const int16_t> pcm, std::span<float, kMaxOutput> out);

 private:
  int rate_ = 0;
  int channels_ = 0;
  std::array<std::unique_ptr<Int16FrameResampler>, 2> resamplers_;
  std::array<std::vector<int16_t>, 2> inputs_;  // a channel's samples of one block
  std::array<std::array<int16_t, kMaxOutput>, 2> outputs_{};
};

}  // namespace quorvelex
