#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common_audio/mel_filterbank.h"
#include "common_audio/power_spectrum.h"
#include "quorvelex/audio_format.h"

namespace quorvelex {

// The natural logarithm, of 2^-52 at the least.
float FlooredLog(float energy);

// Turns every 10 ms frame into 40 log energies, on the mel scale from 0 to 8 kHz, of the last
// 20 ms: pre-emphasised, in 16-bit units, with no window function. Allocates only when it is
// constructed, and starts as if after silence.
class LogMelStage {
 public:
  static constexpr int kBands = 40;
  using Bands = std::array<float, kBands>;

  LogMelStage();

  // The result is valid until the next call.
  const Bands& Update(std::span<const int16_t, kFrameSamples> samples);

  // The spectrum behind the latest result, divided by the size of the transform.
  const PowerSpectrum& power() const { return power_; }

 private:
  const PowerAnalyzer analyzer_;
  const MelFilterbank filterbank_;
  float last_sample_ = 0.0f;
  std::array<float, 2 * kFrameSamples> emphasised_{};  // oldest first
  PowerSpectrum power_{};
  Bands bands_{};
};

}  // namespace quorvelex
