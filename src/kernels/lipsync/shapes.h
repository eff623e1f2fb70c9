// The layers of the lip-sync network: a frame network that turns a window of cepstra into class
// scores and a row of features, and a window classifier over the latest rows.
#pragma once

#include <array>

#include "kernels/layers/valid_conv.h"

namespace quorvelex::lipsync {

inline constexpr int kFeatureFrames = 20;  // one a hop, oldest first
inline constexpr int kCepstra = 13;
inline constexpr int kSequence = kFeatureFrames * kCepstra;  // the frames laid end to end
inline constexpr int kClasses = 14;

inline constexpr LayerShape kStem = ValidConv(kSequence, 1, 24, 3);

// A residual block: conv A, pointwise A, conv B (with an average-pooled shortcut of the block's
// input added to its first channels), pointwise B, and conv C, to which pointwise B's output is
// added before a second hardswish.
struct BlockShape {
  LayerShape conv_a;
  LayerShape point_a;
  LayerShape conv_b;
  LayerShape point_b;
  LayerShape conv_c;
  int pool_stride;

  constexpr int in_channels() const { return conv_a.in_channels; }
  constexpr int in_width() const { return conv_a.in_width; }
  constexpr int pool_width() const { return (in_width() - 5) / pool_stride + 1; }
  constexpr int out_channels() const { return conv_c.out_channels; }
  constexpr int out_width() const { return RealWidth(conv_c); }
};

constexpr BlockShape Block(int in_width, int in_channels, int channels, int kernel, int stride) {
  const int a = (in_width - kernel) / stride + 1;
  const int b = a - kernel + 1;
  return {.conv_a = ValidConv(in_width, in_channels, channels, kernel, stride),
          .point_a = ValidConv(a, channels, channels),
          .conv_b = ValidConv(a, channels, channels, kernel),
          .point_b = ValidConv(b, channels, channels),
          .conv_c = ValidConv(b, channels, channels, kernel),
          .pool_stride = stride};
}

inline constexpr std::array kBlocks = {Block(RealWidth(kStem), 24, 32, 5, 3),
                                       Block(77, 32, 32, 5, 2), Block(29, 32, 40, 3, 1)};
inline constexpr LayerShape kHead = ValidConv(kBlocks[2].out_width(), 40, kClasses, 3);
inline constexpr int kRowSize = kClasses * RealWidth(kHead);

static_assert(kBlocks[0].out_width() == kBlocks[1].in_width());
static_assert(kBlocks[1].out_width() == kBlocks[2].in_width());
static_assert(kRowSize == 294);

// The window classifier.
inline constexpr int kWindowRows = 100;  // oldest first
inline constexpr int kRowsPerEvaluation = 25;
inline constexpr int kHidden = 21;
inline constexpr int kWindowClasses = 3;

// The largest map of the frame network, and so the size of each of its work buffers.
inline constexpr int kMapSize = 24 * RealWidth(kStem);

}  // namespace quorvelex::lipsync
