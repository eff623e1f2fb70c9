/*
 * Uses the raw frames once, for the first mean; after that, older rows stay normalised as they
 * were and only the newest is computed.
 */
#include "sound_detector/normalised_window.h"

#include <algorithm>

namespace quorvelex {

void NormalisedWindow::Push(const SoundLogMel::Frame& frame) {
  raw_.Push(frame);
  // Stopping at 65 lets the branch for exactly 64 frames run once.
  frames_ = std::min(frames_ + 1, kFrames + 1);
  if (frames_ < kFrames) return;

  if (frames_ == kFrames) {
    constexpr float kOneOverFrames = 1.0f / kFrames;
    for (int m = 0; m < kBands; ++m) {
      float sum = 0.0f;
      for (int t = 0; t < kFrames; ++t) sum += raw_.row(t)[m];
      mean_[m] = sum * kOneOverFrames;
    }
    const Rows& raw = raw_.values();
    for (int i = 0; i < kFrames * kBands; ++i) normalised_[i] = raw[i] - mean_[i % kBands];
    return;
  }
  const std::span<float> newest = Slide(std::span(normalised_), kBands);
  for (int m = 0; m < kBands; ++m) {
    // The frame enters the mean first: mean 2 and value 3 give 2.01, and 0.99 is stored.
    mean_[m] = static_cast<float>(kMemory * mean_[m] + kNewShare * frame[m]);
    newest[m] = frame[m] - mean_[m];
  }
}

}  // namespace quorvelex
