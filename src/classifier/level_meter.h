#pragma once

#include <cstdint>
#include <span>

namespace quorvelex {

// The mean power of the samples since it was last read, in dB relative to full scale.
class LevelMeter {
 public:
  void Add(std::span<const int16_t> samples);
  // Minus infinity for silence, or when nothing was added. Starts afresh.
  float Take();
  void Clear() { *this = LevelMeter(); }

 private:
  double energy_ = 0.0;  // full scale at 1
  int64_t samples_ = 0;
};

}  // namespace quorvelex
