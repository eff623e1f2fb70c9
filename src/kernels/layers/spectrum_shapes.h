// The layers at which the denoise networks meet the 257 bins of a spectrum.
#pragma once

#include "kernels/layers/layer_shape.h"
#include "quorvelex/audio_format.h"

namespace quorvelex {

// Two rows of a spectrum and one of magnitudes, to 8 channels of 128 positions.
inline constexpr LayerShape kSpectrumInput = [] {
  LayerShape shape = Halving(kSpectrumBins, 3, 8);
  shape.first_channels = 2;
  return shape;
}();

// From 128 positions to all bins. The last bin has no input position of its own.
constexpr LayerShape DoublingToSpectrum(int in_channels, int out_channels) {
  LayerShape shape = Doubling(kSpectrumBins / 2, in_channels, out_channels);
  shape.out_width = kSpectrumBins;
  shape.pad_after = 3;
  return shape;
}

// One part of the complex mask, from half of the channels of the layer before it.
constexpr LayerShape MaskHead(const LayerShape& source) {
  return {source.out_width, kSpectrumBins, 1, source.out_channels / 2};
}

}  // namespace quorvelex
