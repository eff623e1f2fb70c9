// The layers of the quantized denoise networks.
#pragma once

#include <array>
#include <cstddef>

#include "kernels/layers/layer_shape.h"
#include "kernels/layers/spectrum_shapes.h"

namespace quorvelex {

// The integer part of a U-Net. Each decoder stage is a join and an upsampling layer.
template <size_t kStages>
struct QuantCoreShapes {
  // The one encoder that ends in a leaky ReLU.
  static constexpr size_t kLeakyEncoder = 4;

  std::array<LayerShape, kStages + 1> encoders;
  std::array<LayerShape, kStages> joins;
  std::array<LayerShape, kStages> decoders;
  bool shuffles;  // the grouped layers have a channel shuffle and a batch norm
};

// What differs between the upper-band networks.
template <size_t kDepth>
struct HighBandShapes {
  LayerShape join;
  std::array<LayerShape, kDepth> encoders;
  std::array<LayerShape, kDepth> decoders;
};

// The fields of the plain initialisers below are in_width, out_width, out_channels, in_channels,
// kernel, stride, pad_before and pad_after.

namespace high_band {

inline constexpr GroupedDenseShape kInput = {.inputs = 256, .outputs = 32, .groups = 8};
inline constexpr LayerShape kUpsampling = Polyphase(2, 32, 16, 8);
inline constexpr LayerShape kPointwise = Pointwise(64, 8, 1);
inline constexpr GroupedDenseShape kOutput = {.inputs = 64, .outputs = 256, .groups = 8};

inline constexpr HighBandShapes<2> kStandard = {
    .join = Halving(64, 1, 8),
    .encoders = {{{32, 8, 16, 8, 5, 4, 0, 1}, {8, 2, 32, 16, 5, 4, 0, 1}}},
    .decoders = {Polyphase(4, 2, 32, 32, 2), Polyphase(4, 8, 32, 16, 2)}};

}  // namespace high_band

namespace dense_unet {

inline constexpr std::array<LayerShape, 3> kDenseBlock = {
    {{128, 128, 8, 8, 3, 1, 1, 1}, {128, 128, 8, 16, 3, 1, 1, 1}, {128, 128, 8, 24, 3, 1, 1, 1}}};

inline constexpr QuantCoreShapes<6> kCore = {
    .encoders = {Halving(128, 8, 16), Halving(64, 16, 32), Halving(32, 32, 64, 4),
                 Halving(16, 64, 64, 64), Pointwise(8, 64, 64), Halving(8, 64, 64),
                 LayerShape{4, 1, 128, 64, 5, 4, 1, 2}},
    .joins = {Join(1, 128, 128, 128), Join(4, 64, 64, 64), Join(8, 64, 64, 64),
              Join(16, 64, 32, 32), Join(32, 32, 32, 32), Join(64, 16, 16, 32)},
    .decoders = {Polyphase(4, 1, 128, 64), Polyphase(2, 4, 64, 64), Polyphase(2, 8, 64, 32),
                 Polyphase(2, 16, 32, 32), Polyphase(2, 32, 32, 16), Polyphase(2, 64, 32, 16)},
    .shuffles = false};
inline constexpr int kBottleneckSize = kCore.encoders.back().out_size();

inline constexpr LayerShape kOutputJoin = Join(128, 8, 16, 8);
// One pair of positions more than the input has, so that all bins are covered.
inline constexpr LayerShape kOutputUpsampling = [] {
  LayerShape shape = Polyphase(2, 128, 8, 8);
  shape.out_width += 2;
  shape.pad_after += 1;
  return shape;
}();
inline constexpr LayerShape kMaskHead = MaskHead(kOutputUpsampling);

}  // namespace dense_unet

namespace mode4 {

inline constexpr GatedDenseShape kGatedDense = {.rows = 8, .width = 128, .hidden = 32};
inline constexpr LayerShape kInputJoin = Join(128, 8, 8, 8);

inline constexpr QuantCoreShapes<5> kCore = {
    .encoders = {Halving(128, 8, 16), Halving(64, 16, 32), Halving(32, 32, 64, 4),
                 Halving(16, 64, 64, 64), Pointwise(8, 64, 64), Halving(8, 64, 64)},
    .joins = {Join(4, 64, 64, 32), Join(8, 64, 64, 32), Join(16, 64, 32, 32), Join(32, 32, 32, 32),
              Join(64, 16, 32, 32)},
    .decoders = {Doubling(4, 32, 64), Doubling(8, 32, 32, 4), Doubling(16, 32, 32),
                 Doubling(32, 32, 32, 4), Doubling(64, 32, 16)},
    .shuffles = true};

inline constexpr LayerShape kOutputJoin = Join(128, 8, 16, 16);
inline constexpr LayerShape kOutputUpsampling = DoublingToSpectrum(16, 8);
inline constexpr LayerShape kMaskHead = MaskHead(kOutputUpsampling);

inline constexpr HighBandShapes<3> kHighBand = {
    .join = {64, 32, 8, 1, 3, 2, 0, 1},
    .encoders = {{{32, 16, 16, 8, 3, 2, 0, 1},
                  {16, 8, 32, 16, 3, 2, 0, 1},
                  {8, 2, 64, 32, 5, 4, 1, 2}}},
    .decoders = {Polyphase(4, 2, 64, 32, 2), Polyphase(2, 8, 32, 32, 2), Polyphase(2, 16, 32, 16)}};

}  // namespace mode4
}  // namespace quorvelex
