#pragma once

#include <array>
#include <span>

#include "common_audio/mel_filterbank.h"
#include "common_audio/power_spectrum.h"
#include "quorvelex/audio_format.h"

namespace quorvelex {

// Turns each 10 ms hop at 16 kHz into 80 log energies on the mel scale from 20 Hz to 8 kHz, of
// the last two hops: without their mean, pre-emphasised, and through a raised-cosine window, with
// full scale at 1. Starts as if after silence; allocates only when it is constructed.
class SoundLogMel {
 public:
  static constexpr int kBands = 80;
  static constexpr int kFrameLength = 2 * kFrameSamples;
  using Frame = std::array<float, kBands>;

  SoundLogMel();

  // `hop` in 16-bit units. The result is valid until the next call.
  const Frame& Update(std::span<const float, kFrameSamples> hop);

 private:
  const PowerAnalyzer analyzer_;
  const MelFilterbank filterbank_;
  const std::array<float, kFrameLength> window_;
  std::array<float, kFrameLength> frame_{};  // oldest first
  PowerSpectrum power_{};
  Frame log_mel_{};
};

}  // namespace quorvelex
