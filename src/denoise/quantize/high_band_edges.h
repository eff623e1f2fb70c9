#pragma once

#include <array>

#include "denoise/denoise_calculate.h"
#include "kernels/quantize/shapes.h"
#include "kernels/quantize/slot_groups.h"

namespace quorvelex::high_band {

struct EdgeWeights {
  DenseWeights low_dense;
  DenseWeights high_dense;
  ConvBnWeights join;
  std::array<ConvBnWeights, 2> upsampling;
  ConvBnWeights pointwise;
  DenseWeights output;
};

constexpr EdgeWeights BindEdges(const WeightScope& band, const LayerShape& join) {
  constexpr BatchNormRoot kRoot = BatchNormRoot::kDoubleSum;
  return {.low_dense = BindGroupedDense(band / "low_dense", kInput),
          .high_dense = BindGroupedDense(band / "high_dense", kInput),
          .join = BindConvBn(band / "join", join, kRoot),
          .upsampling = BindTwoPhaseConvBn(band / "upsampling", kUpsampling),
          .pointwise = BindConvBn(band / "pointwise", kPointwise, kRoot),
          .output = BindGroupedDense(band / "output", kOutput)};
}

// The float layers at both ends of an upper-band network.
class Edges {
 public:
  // Both arguments must outlive this object.
  Edges(const EdgeWeights& weights, const HighBandFloatKernels& kernels);

  // From the enhanced stream 1 and the incoming stream 2 to 8 channels of 32 positions.
  void Enter(const DenoiseCalcInput& input, const DenoiseCalcOutput& output, float* joined) const;

  // From 16 channels of 32 positions to the gains, in stream 2's reversed order.
  void Leave(const float* decoded, BinValues& gains) const;

 private:
  const EdgeWeights& weights_;
  const HighBandFloatKernels& kernels_;
  const ConvBnLayer join_;
  const std::array<ConvBnLayer, 2> upsampling_;
  const ConvBnLayer pointwise_;
};

}  // namespace quorvelex::high_band
