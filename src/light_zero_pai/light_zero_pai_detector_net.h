#pragma once

#include <array>

#include "common_audio/stft_front_end.h"
#include "kernels/light_zero_pai/kernel_table.h"

namespace quorvelex {

// One frame's scores: three qualities, unbounded and about 1 to 5, and a voice-activity
// probability.
struct LightZeroPAIScores {
  float sig = 0.0f;
  float bak = 0.0f;
  float ovr = 0.0f;
  float vad = 0.0f;
};

// Scores the talker's unprocessed stream-1 spectrum, frame by frame, from band means of its log
// power through a normalised dense layer and two recurrent layers.
class LightZeroPAIDetectorNet {
 public:
  // Installs the kernels for `level`, and starts afresh.
  void Init(CpuFeatureLevel level);
  // Forgets the past frames.
  void Reset();
  bool ready() const { return kernels_ != nullptr; }

  // Only once ready.
  LightZeroPAIScores Forward(const SplitSpectrum& spectrum);

  static constexpr int kBands = 80;
  static constexpr int kBlocks = 8;
  static constexpr int kFeatures = kBands + kBlocks;

  // Bands are neighbours that share their edge bins: [first, end) of each.
  struct BinRange {
    int first;
    int end;
  };
  static const std::array<BinRange, kBands>& BandEdges();

 private:
  static constexpr int kHidden = 96;
  static constexpr int kUnits = 64;

  const LightZeroPaiKernelTable* kernels_ = nullptr;
  std::array<float, kUnits> state1_{};
  std::array<float, kUnits> state2_{};
};

}  // namespace quorvelex
