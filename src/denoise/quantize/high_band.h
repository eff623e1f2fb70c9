#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "denoise/quantize/high_band_edges.h"
#include "kernels/aligned.h"
#include "kernels/layers/prepare.h"

namespace quorvelex::high_band {

template <size_t kDepth>
struct Weights {
  EdgeWeights edges;
  std::array<QuantWeights, kDepth> encoders;
  GruWeights gru;
  std::array<QuantWeights, kDepth> decoders;
};

template <size_t kDepth>
constexpr Weights<kDepth> Bind(const WeightScope& band, const HighBandShapes<kDepth>& shapes) {
  const int units = shapes.encoders.back().out_channels;
  Weights<kDepth> weights = {.edges = BindEdges(band, shapes.join),
                             .gru = BindGru(band / "gru", units, units)};
  for (size_t i = 0; i < kDepth; ++i) {
    weights.encoders[i] = BindQuant(band / "encoders" / i, shapes.encoders[i]);
    weights.decoders[i] = BindQuant(band / "decoders" / i, shapes.decoders[i]);
  }
  return weights;
}

// Predicts gains for stream 2: integer encoders, a GRU at each of two positions, integer decoders.
template <class Format, size_t kDepth>
class Network {
 public:
  // The weights and the slots' table must outlive the network.
  Network(const Weights<kDepth>& weights, const HighBandSlots<Format, kDepth>& slots)
      : gru_(weights.gru),
        slots_(slots),
        edges_(weights.edges, *slots.floats),
        encoders_(PrepareAll<Layer>(weights.encoders)),
        decoders_(PrepareAll<Layer>(weights.decoders)) {}

  // For a frame with stream 2, once `output` has its stream 1. The gains are not yet limited.
  BinValues Predict(const DenoiseCalcInput& input, const DenoiseCalcOutput& output) {
    const LayerShape& first = encoders_.front().shape;
    edges_.Enter(input, output, floats_.data());
    QuantizeTranspose(floats_.data(), codes_[0].data(), first.in_channels, first.in_width,
                      encoders_.front().input());
    const int16_t* encoded = RunLayers(slots_.encoders, encoders_);

    const int size = encoders_.back().shape.out_size();
    DequantizeCodes(encoded, floats_.data(), size, encoders_.back().output());
    for (int at = 0; at < size; at += gru_.units) {
      slots_.floats->GruCell(&floats_[at], &gru_state_[at], gru_);
    }
    QuantizeCodes(gru_state_.data(), codes_[0].data(), size, decoders_.front().input());

    DequantizeTranspose(RunLayers(slots_.decoders, decoders_), floats_.data(),
                        kUpsampling.in_channels, kUpsampling.in_width, decoders_.back().output());
    BinValues gains;
    edges_.Leave(floats_.data(), gains);
    return gains;
  }

 private:
  using Layer = QuantLayerBundle<Format>;
  using Layers = std::array<Layer, kDepth>;
  static constexpr int kLargestTensor = kUpsampling.in_size();
  // The last decoder's codes are transposed in blocks of 4 channels and 4 positions.
  static_assert(kUpsampling.in_channels % 4 == 0 && kUpsampling.in_width % 4 == 0);

 public:
  // Whether the layers fit the buffers below, and the first one's input the transpose's blocks.
  static constexpr bool Fits(const HighBandShapes<kDepth>& shapes) {
    const LayerShape& first = shapes.encoders.front();
    bool fits = first.in_channels % 4 == 0 && first.in_width % 4 == 0 &&
                shapes.decoders.back().out_size() == kLargestTensor;
    for (size_t i = 0; i < kDepth; ++i) {
      for (const LayerShape& layer : {shapes.encoders[i], shapes.decoders[i]}) {
        fits = fits && layer.in_size() <= kLargestTensor && layer.out_size() <= kLargestTensor;
      }
    }
    return fits;
  }

 private:
  // Starts from codes_[0], and returns the buffer that the last layer wrote.
  const int16_t* RunLayers(const QuantSlotList<Format, kDepth>& slots, const Layers& layers) {
    for (size_t i = 0; i < kDepth; ++i) {
      (*slots[i])(codes_[i % 2].data(), codes_[(i + 1) % 2].data(), layers[i]);
    }
    return codes_[kDepth % 2].data();
  }

  const GruWeights gru_;
  const HighBandSlots<Format, kDepth> slots_;
  const Edges edges_;
  const Layers encoders_;
  const Layers decoders_;

  Aligned<float, kLargestTensor> gru_state_{};
  Aligned<float, kLargestTensor> floats_{};
  std::array<Aligned<int16_t, kLargestTensor>, 2> codes_{};
};

static_assert(Network<Codes8, kStandard.encoders.size()>::Fits(kStandard));
static_assert(Network<Codes8, mode4::kHighBand.encoders.size()>::Fits(mode4::kHighBand));

}  // namespace quorvelex::high_band
