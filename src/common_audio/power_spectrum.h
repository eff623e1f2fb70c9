#pragma once

#include <array>
#include <span>

#include "common_audio/real_fft.h"
#include "quorvelex/audio_format.h"

namespace quorvelex {

using PowerSpectrum = std::array<float, kSpectrumBins>;

// The squared magnitudes of a 512-point transform.
class PowerAnalyzer {
 public:
  static constexpr int kFftSize = 512;

  PowerAnalyzer() { InitRealFft(kFftSize, tables_); }

  // `frame` holds at most kFftSize values and is padded with zeros. Every bin is multiplied by
  // `scale`.
  void Analyze(std::span<const float> frame, float scale, PowerSpectrum& power) const;

 private:
  RealFftTables tables_;
};

}  // namespace quorvelex
