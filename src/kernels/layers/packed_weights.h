// The layout of integer weights: blocks of 8 output channels, and within a block tap by tap.
//
// A tap holds, for each pair of input channels of the group, 8 pairs of weights: what one
// multiply-and-add-pairs instruction consumes. A depthwise tap holds just its 8 weights.
#pragma once

#include <cstdint>

namespace quorvelex {

inline constexpr int kPackedBlock = 8;

// `in_channels` counts those of one group; 1 means depthwise.
constexpr int PackedWeightIndex(int out_channel, int tap, int in_channel, int taps,
                                int in_channels) {
  const int start = (out_channel / kPackedBlock * taps + tap) * in_channels * kPackedBlock;
  const int lane = out_channel % kPackedBlock;
  if (in_channels == 1) return start + lane;
  return start + in_channel / 2 * 2 * kPackedBlock + 2 * lane + in_channel % 2;
}

}  // namespace quorvelex
