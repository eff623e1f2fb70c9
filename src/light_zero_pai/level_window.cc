#include "light_zero_pai/level_window.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {
namespace {

constexpr float kSilentMeanSquare = 1e-24f;

}  // namespace

void LevelWindow::Push(const float* frame) {
  std::copy_n(frame, kFrameSamples, frames_[next_].begin());
  next_ = (next_ + 1) % kFrames;
  count_ = std::min<size_t>(count_ + 1, kFrames);
}

float LevelWindow::LevelDb() const {
  double sum = 0.0;
  const size_t oldest = (next_ + kFrames - count_) % kFrames;
  for (size_t f = 0; f < count_; ++f) {
    for (const float sample : frames_[(oldest + f) % kFrames]) sum += double{sample} * sample;
  }
  const size_t samples = count_ * kFrameSamples;
  const float mean_square =
      samples == 0 ? 0.0f : std::max(0.0f, static_cast<float>(sum / static_cast<double>(samples)));
  return mean_square <= kSilentMeanSquare ? kSilenceDb : 10.0f * std::log10(mean_square);
}

}  // namespace quorvelex
