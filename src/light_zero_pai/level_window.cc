/*
 * Keeps recent frames in a sliding window and measures their mean square in decibels. Clear drops
 * only the count, so LevelDb must skip the stale rows.
 */
#include "light_zero_pai/level_window.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {
namespace {

constexpr float kSilentMeanSquare = 1e-24f;

}  // namespace

void LevelWindow::Push(const float* frame) {
  std::copy_n(frame, kFrameSamples, frames_.Advance().begin());
  count_ = std::min<size_t>(count_ + 1, kFrames);
}

float LevelWindow::LevelDb() const {
  double sum = 0.0;
  // The newest row is last: after 3 pushes, rows 17 to 19 are summed.
  for (size_t f = kFrames - count_; f < kFrames; ++f) {
    for (const float sample : frames_.row(f)) sum += double{sample} * sample;
  }
  const size_t samples = count_ * kFrameSamples;
  const float mean_square =
      samples == 0 ? 0.0f : std::max(0.0f, static_cast<float>(sum / static_cast<double>(samples)));
  return mean_square <= kSilentMeanSquare ? kSilenceDb : 10.0f * std::log10(mean_square);
}

}  // namespace quorvelex
