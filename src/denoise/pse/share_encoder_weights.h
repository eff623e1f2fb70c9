// The shared feature encoder's weights, bound while compiling.
#pragma once

#include <array>

#include "kernels/layers/float_weights.h"
#include "kernels/share_encoder/shapes.h"
#include "kernels/share_encoder/temporal_block.h"

namespace quorvelex::pse {

// The encoder's history arrays, the weights below and the stored histories are sized by this
// count, and BindEncoder reads the scopes blocks/0 to blocks/3 for it. A change therefore needs a
// dilation for each block and a weight set that matches.
inline constexpr int kTemporalBlocks = 4;
// Later blocks look further back in time at the same number of taps. The largest dilation must
// stay last, because kLongestHistory reads the back: here 2 * 8 = 16 frames, which sizes the
// encoder's history for the small blocks too.
inline constexpr std::array<int, kTemporalBlocks> kDilations = {1, 2, 4, 8};
// The frames of norm outputs that the largest block remembers.
inline constexpr int kLongestHistory = 2 * kDilations.back();

struct EncoderWeights {
  ConvBnWeights input;
  GatedDenseWeights gated_dense;
  ConvBnWeights input_join;
  std::array<ConvBnWeights, 2> plain;
  ConvBnWeights grouped;
  ConvBnWeights depthwise;
  DenseWeights pointwise;
  ConvBnWeights last;  // [tap][in][out]
  DenseWeights dense;
  std::array<TemporalBlockWeights, kTemporalBlocks> blocks;
  // What each block's history holds before the first frame.
  std::array<const float*, kTemporalBlocks> histories;
};

// The output layer returns to kEncoderFeatures, the width that the pointwise layer takes, so one
// block's output can feed the next block directly. Each slope is a single float shared by the
// channels.
constexpr TemporalBlockWeights BindTemporalBlock(const WeightScope& block, int dilation) {
  return {.dilation = dilation,
          .pointwise = BindDense(block / "pointwise", kEncoderFeatures, kTemporalChannels),
          .first_slope = block.Floats("first_prelu.weight", 1),
          .first_norm = {block.Floats("first_norm.weight", kTemporalChannels),
                         block.Floats("first_norm.bias", kTemporalChannels)},
          .dilated = BindDense(block / "dilated", kTemporalTaps, kTemporalChannels),
          .second_slope = block.Floats("second_prelu.weight", 1),
          .second_norm = {block.Floats("second_norm.weight", kTemporalChannels),
                          block.Floats("second_norm.bias", kTemporalChannels)},
          .output = BindDense(block / "output", kTemporalChannels, kEncoderFeatures)};
}

constexpr EncoderWeights BindEncoder(const WeightScope& set) {
  namespace shapes = share_encoder;
  EncoderWeights weights = {
      .input = BindConvBn(set / "input", shapes::kInput),
      .gated_dense = BindGatedDense(set / "gated_dense", shapes::kGatedDense.width,
                                    shapes::kGatedDense.hidden),
      .input_join = BindConvBn(set / "input_join", shapes::kInputJoin),
      .plain = {BindConvBn(set / "encoders" / 0, shapes::kPlainEncoders[0]),
                BindConvBn(set / "encoders" / 1, shapes::kPlainEncoders[1])},
      .grouped = BindConvBn(set / "encoders" / 2, shapes::kGroupedEncoder),
      .depthwise = BindConvBn(set / "encoders" / 3, shapes::kDepthwiseEncoder),
      .pointwise = BindDense(set / "pointwise_encoder", shapes::kPointwiseEncoder.in_channels,
                             shapes::kPointwiseEncoder.out_channels),
      .last = BindConvBn(set / "last_encoder", shapes::kLastEncoder),
      .dense = BindDense(set / "dense", shapes::kConvolvedSize, kEncoderFeatures)};
  // The block must be bound before its history, because the history's length is asked of
  // weights.blocks[b]. Code that copies a stored history needs that same length, not
  // kLongestHistory, which only bounds it.
  for (int b = 0; b < kTemporalBlocks; ++b) {
    const WeightScope block = set / "blocks" / b;
    weights.blocks[b] = BindTemporalBlock(block, kDilations[b]);
    weights.histories[b] =
        block.Floats("history", weights.blocks[b].history_frames() * kTemporalChannels);
  }
  return weights;
}

}  // namespace quorvelex::pse
