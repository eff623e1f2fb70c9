// The layers of the speaker-conditioned denoise head, the same for every weight set.
#pragma once

#include <array>

#include "kernels/layers/layer_shape.h"
#include "kernels/pse/head_layers.h"
#include "quorvelex/audio_format.h"
#include "quorvelex/denoise.h"

namespace quorvelex::pse {

inline constexpr int kFeatureInputs = 160;
inline constexpr int kHeadUnits = 256;
inline constexpr ConcatDenseShape kConcat = {kFeatureInputs, kSpeakerEmbeddingSize, kHeadUnits};
inline constexpr std::array<DensePreluShape, 2> kDenses = {
    {{kHeadUnits, 512}, {512, 2 * kSpectrumBins}}};
// Each half of the last dense layer's output, mapped to one part of the mask by a weight and a
// bias.
inline constexpr LayerShape kMaskPart = Pointwise(kSpectrumBins, 1, 1);

}  // namespace quorvelex::pse
