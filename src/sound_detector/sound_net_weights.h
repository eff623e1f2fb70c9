// The compiled-in weights of the sound detector's network, and the number format of every map.
#pragma once

#include <array>
#include <cstdint>

#include "kernels/layers/float_weights.h"
#include "kernels/layers/quant_conv2d.h"
#include "kernels/layers/quant_tensor.h"

namespace quorvelex {

struct SoundConvWeights {
  const int8_t* weights;  // in the shape's layout
  const float* bias;      // in real units
  QuantConvShape shape;
  float weight_scale;
  QuantParams output;
};

// Two convolutions and a shortcut, whose sum goes through a ReLU.
struct SoundBlockWeights {
  SoundConvWeights conv1;
  SoundConvWeights conv2;
  SoundConvWeights shortcut;
  QuantParams output;
};

struct SoundNetWeights {
  static constexpr int kBlocks = 4;

  QuantParams window;
  SoundConvWeights stem;
  std::array<SoundBlockWeights, kBlocks> blocks;
  SoundConvWeights last_conv;
  GruWeights gru1;      // 320 inputs: one step's channels, each over its 10 columns
  DenseWeights dense1;  // 512 inputs: GRU1's 8 steps
  GruWeights gru2;      // its state lasts from window to window
  DenseWeights dense2;  // one output: the score
};

extern const SoundNetWeights kSoundNetWeights;

}  // namespace quorvelex
