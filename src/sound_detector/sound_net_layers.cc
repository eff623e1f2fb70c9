/*
 * Joins each convolution's weights to the number format of its input, which is the output format
 * of whatever feeds it, so the chain here must match the order in which the network runs the
 * layers.
 */
#include "sound_detector/sound_net_layers.h"

namespace quorvelex {
namespace {

QuantConvLayer MakeLayer(const SoundConvWeights& conv, QuantParams input) {
  return {conv.weights, conv.bias, conv.shape, input, conv.weight_scale, conv.output};
}

// A block feeds the next in its joined format, not in conv2's.
std::array<SoundBlock, SoundNetWeights::kBlocks> MakeBlocks(const SoundNetWeights& weights) {
  const auto& blocks = weights.blocks;
  const QuantParams stem = weights.stem.output;
  return {SoundBlock(blocks[0], stem), SoundBlock(blocks[1], blocks[0].output),
          SoundBlock(blocks[2], blocks[1].output), SoundBlock(blocks[3], blocks[2].output)};
}

}  // namespace

// conv2 reads conv1's output, but the shortcut reads the block's own input, so it shares `input`
// with conv1.
SoundBlock::SoundBlock(const SoundBlockWeights& weights, QuantParams input)
    : conv1(MakeLayer(weights.conv1, input)),
      conv2(MakeLayer(weights.conv2, weights.conv1.output)),
      shortcut(MakeLayer(weights.shortcut, input)),
      join{weights.conv2.output, weights.shortcut.output, weights.output} {}

SoundNetLayers::SoundNetLayers(const SoundNetWeights& weights)
    : stem(MakeLayer(weights.stem, weights.window)),
      blocks(MakeBlocks(weights)),
      last_conv(MakeLayer(weights.last_conv, weights.blocks.back().output)) {}

}  // namespace quorvelex
