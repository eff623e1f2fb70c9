#include "sound_detector/normalised_window.h"

#include <algorithm>

namespace quorvelex {

void NormalisedWindow::Push(const SoundLogMel::Frame& frame) {
  std::copy(raw_.begin() + kBands, raw_.end(), raw_.begin());
  std::copy(frame.begin(), frame.end(), raw_.end() - kBands);
  frames_ = std::min(frames_ + 1, kFrames + 1);
  if (frames_ < kFrames) return;

  if (frames_ == kFrames) {
    constexpr float kOneOverFrames = 1.0f / kFrames;
    for (int m = 0; m < kBands; ++m) {
      float sum = 0.0f;
      for (int t = 0; t < kFrames; ++t) sum += raw_[t * kBands + m];
      mean_[m] = sum * kOneOverFrames;
    }
    for (int i = 0; i < kFrames * kBands; ++i) normalised_[i] = raw_[i] - mean_[i % kBands];
    return;
  }
  std::copy(normalised_.begin() + kBands, normalised_.end(), normalised_.begin());
  float* newest = normalised_.data() + (kFrames - 1) * kBands;
  for (int m = 0; m < kBands; ++m) {
    mean_[m] = static_cast<float>(kMemory * mean_[m] + kNewShare * frame[m]);
    newest[m] = frame[m] - mean_[m];
  }
}

}  // namespace quorvelex
