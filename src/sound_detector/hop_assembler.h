#pragma once

#include <array>
#include <span>

#include "quorvelex/audio_format.h"

namespace quorvelex {

// Gathers 16 kHz samples into whole 10 ms hops, so that blocks of 5 or 2 ms feed the features as
// 10 ms blocks do.
class HopAssembler {
 public:
  static constexpr int kMaxBlock = kFrameSamples;
  using Hop = std::span<const float, kFrameSamples>;

  // Takes up to kMaxBlock samples. Returns true if a whole hop is ready, which hop() then holds
  // until the next call.
  bool Append(std::span<const float> samples);

  Hop hop() const { return Hop(buffer_.data(), kFrameSamples); }

 private:
  std::array<float, kFrameSamples + kMaxBlock> buffer_{};
  int count_ = 0;
  bool hop_taken_ = false;  // the first hop of the buffer was handed out
};

}  // namespace quorvelex
