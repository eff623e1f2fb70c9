// The sound detector's convolutions, ready to run: each knows the number format of what feeds it.
#pragma once

#include <array>

#include "kernels/layers/quant_bytes.h"
#include "kernels/layers/quant_conv2d.h"
#include "sound_detector/sound_net_weights.h"

namespace quorvelex {

struct SoundBlock {
  SoundBlock(const SoundBlockWeights& weights, QuantParams input);

  QuantConvLayer conv1;
  QuantConvLayer conv2;
  QuantConvLayer shortcut;
  ResidualJoin join;  // conv2, then the shortcut
};

struct SoundNetLayers {
  explicit SoundNetLayers(const SoundNetWeights& weights);

  QuantConvLayer stem;
  std::array<SoundBlock, SoundNetWeights::kBlocks> blocks;
  QuantConvLayer last_conv;
};

}  // namespace quorvelex
