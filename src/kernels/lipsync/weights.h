/*
 * Groups the lip-sync network's weights by layer and binds each array by its path within a weight
 * set. BindLipsync starts at the root and hands the nested scopes to BindBlock and BindWindow.
 * Sizes come from the same shape constants that the kernels are instantiated with, so a changed
 * shape reaches both.
 */
#pragma once

#include <array>

#include "kernels/layers/float_weights.h"
#include "kernels/lipsync/shapes.h"

namespace quorvelex::lipsync {

struct BlockWeights {
  DenseWeights conv_a;
  DenseWeights point_a;
  DenseWeights conv_b;
  DenseWeights point_b;
  DenseWeights conv_c;
};

struct WindowWeights {
  const float* temporal;  // one weight a row of the window
  BatchNormWeights norm1;
  DenseWeights hidden;
  BatchNormWeights norm2;
  DenseWeights output;
};

struct LipsyncWeights {
  DenseWeights frame;  // [13][13], applied to every frame of the window
  DenseWeights stem;
  std::array<BlockWeights, kBlocks.size()> blocks;
  DenseWeights head;
  DenseWeights output;  // [kClasses][kRowSize]
  WindowWeights window;
};

// Each output channel has one weight per input channel and tap: conv A of kBlocks[0] has 24 * 5 =
// 120 inputs and 32 outputs.
constexpr DenseWeights BindConv(const WeightScope& layer, const LayerShape& shape) {
  return BindDense(layer, shape.in_channels * shape.kernel, shape.out_channels);
}

// The initialisers are positional and the fields share one type, so a swapped pair would still
// compile; keep them in the order of BlockWeights.
constexpr BlockWeights BindBlock(const WeightScope& block, const BlockShape& shape) {
  return {BindConv(block / "conv_a", shape.conv_a), BindConv(block / "point_a", shape.point_a),
          BindConv(block / "conv_b", shape.conv_b), BindConv(block / "point_b", shape.point_b),
          BindConv(block / "conv_c", shape.conv_c)};
}

// norm1 covers the 294 temporal sums and norm2 the 21 hidden values, each sized to the layer
// before it.
constexpr WindowWeights BindWindow(const WeightScope& window) {
  return {(window / "temporal").Floats("weight", kWindowRows),
          BindBatchNorm(window / "norm1", kRowSize),
          BindDense(window / "hidden", kRowSize, kHidden), BindBatchNorm(window / "norm2", kHidden),
          BindDense(window / "output", kHidden, kWindowClasses)};
}

constexpr LipsyncWeights BindLipsync(const WeightScope& set) {
  return {BindDense(set / "frame", kCepstra, kCepstra),
          BindConv(set / "stem", kStem),
          {BindBlock(set / "blocks" / 0, kBlocks[0]), BindBlock(set / "blocks" / 1, kBlocks[1]),
           BindBlock(set / "blocks" / 2, kBlocks[2])},
          BindConv(set / "head", kHead),
          BindDense(set / "output", kRowSize, kClasses),
          BindWindow(set / "window")};
}

}  // namespace quorvelex::lipsync
