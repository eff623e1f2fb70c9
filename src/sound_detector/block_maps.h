#pragma once

#include "kernels/sound_detector/kernel_table.h"
#include "sound_detector/code_map.h"
#include "sound_detector/sound_net_layers.h"

namespace quorvelex {

// The maps of one residual block, all of one size.
struct BlockMaps {
  BlockMaps(int rows, int columns, int channels)
      : conv1(rows, columns, channels),
        conv2(rows, columns, channels),
        shortcut(rows, columns, channels),
        output(rows, columns, channels) {}

  CodeMap conv1;
  CodeMap conv2;
  CodeMap shortcut;
  CodeMap output;
};

// Rows [first, end) of `out`, from the whole of `in`.
inline void ConvRows(const SoundNetKernels& kernels, const QuantConvLayer& layer, const CodeMap& in,
                     int first, int end, CodeMap& out) {
  kernels.Conv(layer, in.all(), first, end, out.row(first));
}

// Rows [first, end) of the block's output, from the same rows of its second convolution and its
// shortcut.
inline void JoinRows(const SoundNetKernels& kernels, const SoundBlock& block, BlockMaps& maps,
                     int first, int end) {
  kernels.Residual(block.join, maps.conv2.row(first), maps.shortcut.row(first),
                   (end - first) * maps.output.row_bytes(), maps.output.row(first));
}

// The whole block.
inline void RunBlock(const SoundNetKernels& kernels, const SoundBlock& block, const CodeMap& in,
                     BlockMaps& maps) {
  const int rows = maps.output.rows();
  ConvRows(kernels, block.conv1, in, 0, rows, maps.conv1);
  ConvRows(kernels, block.conv2, maps.conv1, 0, rows, maps.conv2);
  ConvRows(kernels, block.shortcut, in, 0, rows, maps.shortcut);
  JoinRows(kernels, block, maps, 0, rows);
}

}  // namespace quorvelex
