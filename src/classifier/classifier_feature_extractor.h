#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common_audio/log_mel_stage.h"
#include "kernels/classifier/shapes.h"

namespace quorvelex {

// [frame][band], the oldest frame first.
using ClassifierWindow = std::array<float, kClassifierFrames * kClassifierBands>;

// Log-mel features of every 10 ms frame, normalised per band with a model's statistics, appended
// to a window that moves up one row. The log-mel stage's memory runs on across the module's
// `Init` and `Reset`, as the audio does.
class ClassifierFeatureExtractor {
 public:
  void SetStatistics(std::span<const float, kClassifierBands> mean,
                     std::span<const float, kClassifierBands> deviation);

  void ComputeFrame(std::span<const int16_t, kFrameSamples> samples, ClassifierWindow& window);

 private:
  LogMelStage log_mel_;
  std::array<float, kClassifierBands> mean_{};
  std::array<float, kClassifierBands> deviation_{};
};

}  // namespace quorvelex
