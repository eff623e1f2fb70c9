#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kernels/sound_detector/kernel_table.h"
#include "sound_detector/block_maps.h"
#include "sound_detector/code_map.h"
#include "sound_detector/front_stage.h"
#include "sound_detector/sound_net_layers.h"
#include "sound_detector/sound_net_weights.h"

namespace quorvelex {

// Scores a window of 64 normalised log-mel frames of 80 bins: 8-bit convolutions down to 8 steps,
// a GRU over them, and a second GRU whose state lasts for the network's life. Allocates only when
// it is constructed.
class SoundClassifierNet {
 public:
  static constexpr int kFrames = FrontStage::kWindowRows;
  static constexpr int kBins = FrontStage::kBins;
  static constexpr int kWindowSize = kFrames * kBins;
  static constexpr int kSteps = 8;
  static constexpr int kStepInputs = 320;
  static constexpr int kUnits = 64;

  explicit SoundClassifierNet(SoundNetBuild build,
                              const SoundNetWeights& weights = kSoundNetWeights);

  // `window` is frame by frame, oldest first. After the first call, each window must be the
  // previous one moved up by FrontStage::kNewRows frames. The score is unbounded.
  float Forward(std::span<const float, kWindowSize> window);

  // Of the latest call: the last convolution's codes, [8][10][32], and block B's, [16][40][16].
  std::span<const uint8_t> last_codes() const { return {last_.data(), last_.size()}; }
  std::span<const uint8_t> block_b_codes() const;
  bool full_pass_pending() const { return front_.full_pass_pending(); }

 private:
  float Head();

  const SoundNetKernels& kernels_;
  const SoundNetWeights& weights_;
  const SoundNetLayers layers_;
  CodeMap window_;
  FrontStage front_;
  BlockMaps block_c_;
  BlockMaps block_d_;
  CodeMap last_;
  std::array<float, kSteps * kStepInputs> steps_{};
  std::array<float, kSteps * kUnits> sequence_{};
  std::array<float, kUnits> gru2_state_{};
};

}  // namespace quorvelex
