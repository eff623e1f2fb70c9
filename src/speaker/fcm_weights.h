// The weights of a front end, bound while compiling.
#pragma once

#include <array>

#include "kernels/speaker/layers.h"

namespace quorvelex {

// A depthwise convolution, a pointwise one and a batch norm.
struct SeparableWeights {
  const float* depthwise;
  const float* pointwise;
  NormWeights norm;
};

struct ResBlockWeights {
  SeparableWeights first;
  SeparableWeights second;
  SeparableWeights shortcut;  // only where the block halves the bins
};

struct FcmWeightTable {
  SeparableWeights stem;
  std::array<ResBlockWeights, 4> blocks;  // the first and the third halve the bins
  SeparableWeights final_stage;
};

constexpr SeparableWeights BindSeparable(const WeightScope& layer, int inputs, int outputs,
                                         int taps = 9) {
  return {layer.Floats("depthwise.weight", inputs * taps),
          layer.Floats("pointwise.weight", outputs * inputs), BindNorm(layer / "norm", outputs)};
}

constexpr FcmWeightTable BindFcm(const WeightScope& net, int channels) {
  FcmWeightTable table = {.stem = BindSeparable(net / "stem", 1, channels),
                          .final_stage = BindSeparable(net / "final", channels, channels)};
  for (int i = 0; i < std::ssize(table.blocks); ++i) {
    ResBlockWeights& block = table.blocks[i];
    const WeightScope scope = net / "blocks" / i;
    block.first = BindSeparable(scope / "first", channels, channels);
    block.second = BindSeparable(scope / "second", channels, channels);
    if (i % 2 == 0) block.shortcut = BindSeparable(scope / "shortcut", channels, channels, 1);
  }
  return table;
}

}  // namespace quorvelex
