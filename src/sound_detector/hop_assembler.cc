/*
 * Joins blocks of samples in one buffer; a finished hop stays at its front until the next call
 * drops it, leaving less than a hop, so a full block fits.
 */
#include "sound_detector/hop_assembler.h"

#include <algorithm>

namespace quorvelex {

bool HopAssembler::Append(std::span<const float> samples) {
  if (hop_taken_) {
    std::copy(buffer_.begin() + kFrameSamples, buffer_.begin() + count_, buffer_.begin());
    count_ -= kFrameSamples;
    hop_taken_ = false;
  }
  const auto taken = std::min<size_t>(samples.size(), kMaxBlock);
  std::copy_n(samples.begin(), taken, buffer_.begin() + count_);
  count_ += static_cast<int>(taken);
  hop_taken_ = count_ >= kFrameSamples;
  return hop_taken_;
}

}  // namespace quorvelex
