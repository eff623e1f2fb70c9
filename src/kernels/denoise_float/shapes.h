// The layers of the float denoise networks.
#pragma once

#include <array>

#include "kernels/layers/layer_shape.h"
#include "kernels/layers/spectrum_shapes.h"

namespace quorvelex::denoise_float {

inline constexpr LayerShape kInput = kSpectrumInput;
inline constexpr GatedDenseShape kGatedDense = {.rows = 8, .width = 128, .hidden = 32};
inline constexpr LayerShape kInputJoin = Join(128, 8, 8, 8);

inline constexpr std::array kPlainEncoders = {Halving(128, 8, 16), Halving(64, 16, 32)};
inline constexpr LayerShape kGroupedEncoder = Halving(32, 32, 64, 4);
inline constexpr LayerShape kDepthwiseEncoder = Halving(16, 64, 64, 64);
inline constexpr LayerShape kPointwiseEncoder = Pointwise(8, 64, 64);
inline constexpr LayerShape kLastEncoder = Halving(8, 64, 64);

// One recurrent state for each position of the last encoder's output.
inline constexpr int kGruPositions = kLastEncoder.out_width;
inline constexpr int kGruUnits = 64;
inline constexpr LayerShape kBottleneckJoin = Join(kGruPositions, kGruUnits, 64, 32);

// Plain and grouped upsampling layers take turns, with a join between each two.
inline constexpr std::array kPlainDecoders = {Doubling(4, 32, 64), Doubling(16, 32, 32),
                                              Doubling(64, 32, 16), DoublingToSpectrum(16, 8)};
inline constexpr std::array kGroupedDecoders = {Doubling(8, 32, 32, 4), Doubling(32, 32, 32, 4)};
inline constexpr std::array kSkipJoins = {Join(8, 64, 64, 32), Join(16, 64, 32, 32),
                                          Join(32, 32, 32, 32), Join(64, 16, 32, 32),
                                          Join(128, 8, 16, 16)};
inline constexpr LayerShape kMaskHead = MaskHead(kPlainDecoders.back());

inline constexpr std::array kBiasLayers = {kPointwiseEncoder, kMaskHead};

}  // namespace quorvelex::denoise_float
