// The weights of a densely connected time-delay backbone, bound while compiling.
#pragma once

#include <array>
#include <span>

#include "kernels/speaker/layers.h"

namespace quorvelex {

inline constexpr int kTdnnChannels = 128;

// The limits of the work buffers.
inline constexpr int kMaxDenseChannels = 304;
inline constexpr int kMaxGrowth = 8;
inline constexpr int kBottleneckPerGrowth = 4;

// A convolution and the batch norm before or after it.
struct NormedConvWeights {
  Conv1dWeights conv;
  NormWeights norm;
};

constexpr NormedConvWeights BindConvThenNorm(const WeightScope& layer, const Conv1dConfig& config) {
  return {BindConv1d(layer / "conv", config), BindNorm(layer / "norm", config.out_channels)};
}

constexpr NormedConvWeights BindNormThenConv(const WeightScope& layer, const Conv1dConfig& config) {
  return {BindConv1d(layer / "conv", config), BindNorm(layer / "norm", config.in_channels)};
}

// Context-aware masking: a local convolution, and two layers that make its gates from the context.
struct CamWeights {
  Conv1dWeights local;
  int hidden_channels;
  DenseWeights hidden;
  DenseWeights gate;
};

constexpr CamWeights BindCam(const WeightScope& mask, int inputs, int outputs, int dilation) {
  const int hidden = inputs / 2;
  return {BindConv1d(mask / "local",
                     {inputs, outputs, /*kernel=*/3, /*stride=*/1, /*padding=*/dilation, dilation}),
          hidden, BindDense(mask / "hidden", inputs, hidden),
          BindDense(mask / "gate", hidden, outputs)};
}

struct DenseTdnnLayerWeights {
  NormedConvWeights bottleneck;  // norm first
  NormWeights bottleneck_norm;
  CamWeights mask;
};

struct DenseBlockShape {
  int in_channels;
  int layers;
  int growth;  // channels that each layer adds
  int dilation;

  constexpr int ChannelsAfter(int count) const { return in_channels + count * growth; }
  constexpr int TransitChannels() const { return ChannelsAfter(layers) / 2; }
  constexpr DenseBlockShape Next(int next_layers, int next_dilation) const {
    return {TransitChannels(), next_layers, growth, next_dilation};
  }
};

struct DenseBlockWeights {
  std::span<const DenseTdnnLayerWeights> layers;
  NormedConvWeights transit;  // norm first; halves the channels
};

// Holds the layers that a DenseBlockWeights refers to.
template <DenseBlockShape kShape>
class BoundDenseBlock {
 public:
  constexpr explicit BoundDenseBlock(const WeightScope& block)
      : transit_(BindNormThenConv(block / "transit", {kGrown, kShape.TransitChannels()})) {
    constexpr int kBottleneck = kBottleneckPerGrowth * kShape.growth;
    for (int i = 0; i < kShape.layers; ++i) {
      const WeightScope layer = block / "layers" / i;
      layers_[i] = {BindNormThenConv(layer / "bottleneck", {kShape.ChannelsAfter(i), kBottleneck}),
                    BindNorm(layer / "norm", kBottleneck),
                    BindCam(layer / "mask", kBottleneck, kShape.growth, kShape.dilation)};
    }
  }

  constexpr DenseBlockWeights weights() const { return {layers_, transit_}; }

 private:
  static constexpr int kGrown = kShape.ChannelsAfter(kShape.layers);
  static_assert(kGrown <= kMaxDenseChannels && kShape.growth <= kMaxGrowth);

  std::array<DenseTdnnLayerWeights, kShape.layers> layers_{};
  NormedConvWeights transit_;
};

struct DenseTdnnWeights {
  NormedConvWeights tdnn;  // convolution first; halves the frames
  std::span<const DenseBlockWeights> blocks;
  NormWeights output_norm;
};

constexpr DenseTdnnWeights BindDenseTdnn(const WeightScope& backbone, int inputs,
                                         std::span<const DenseBlockWeights> blocks) {
  return {BindConvThenNorm(backbone / "tdnn",
                           {inputs, kTdnnChannels, /*kernel=*/5, /*stride=*/2, /*padding=*/2}),
          blocks, BindNorm(backbone / "norm", blocks.back().transit.conv.config.out_channels)};
}

}  // namespace quorvelex
