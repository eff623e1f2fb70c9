#include "common_audio/power_spectrum.h"

#include <algorithm>

namespace quorvelex {

void PowerAnalyzer::Analyze(std::span<const float> frame, float scale, PowerSpectrum& power) const {
  alignas(16) std::array<float, kFftSize> packed;
  std::fill(std::copy(frame.begin(), frame.end(), packed.begin()), packed.end(), 0.0f);
  RealFftTransform(kFftSize, kFftForward, packed.data(), tables_);

  power.front() = packed[0] * packed[0] * scale;
  power.back() = packed[1] * packed[1] * scale;
  for (int k = 1; k < kFftSize / 2; ++k) {
    power[k] = (packed[2 * k] * packed[2 * k] + packed[2 * k + 1] * packed[2 * k + 1]) * scale;
  }
}

}  // namespace quorvelex
