#include "classifier/level_meter.h"

#include <cmath>
#include <limits>

namespace quorvelex {
namespace {

constexpr double kFullScale = 32768.0;

}  // namespace

void LevelMeter::Add(std::span<const int16_t> samples) {
  for (const int16_t sample : samples) {
    const double x = sample / kFullScale;
    energy_ += x * x;
  }
  samples_ += static_cast<int64_t>(samples.size());
}

float LevelMeter::Take() {
  const double mean = samples_ > 0 ? energy_ / static_cast<double>(samples_) : 0.0;
  Clear();
  const double rms = std::sqrt(mean);
  return rms > 0.0 ? static_cast<float>(20.0 * std::log10(rms))
                   : -std::numeric_limits<float>::infinity();
}

}  // namespace quorvelex
