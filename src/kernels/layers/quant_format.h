// The affine number format of the quantized denoise networks.
//
// An integer layer sums raw codes times symmetric weights in 32 bits. One 64-bit multiply-add and
// two shifts take the sum to a code, and a table takes that through the activation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernels/kernel_slot.h"
#include "kernels/layers/float_weights.h"
#include "kernels/layers/layer_shape.h"
#include "kernels/layers/quant_tensor.h"
#include "kernels/weight_scope.h"

namespace quorvelex {

// A format names the range of its codes, and the type that holds one in a table.
struct Codes8 {
  using Entry = uint8_t;
  static constexpr int kMin = 0;
  static constexpr int kMax = 255;
};

struct Codes13 {
  using Entry = int16_t;
  static constexpr int kMin = -4095;
  static constexpr int kMax = 4096;
};

// The scales and zero points of a step's input, weights and output, in that order.
struct QuantTriple {
  QuantParams input() const { return {scales[0], zero_points[0]}; }
  QuantParams output() const { return {scales[2], zero_points[2]}; }

  const float* scales;
  const int16_t* zero_points;
};

constexpr QuantTriple BindQuantTriple(const WeightScope& step) {
  return {step.Floats("scales", 3), step.Array<int16_t>("zero_points", 3)};
}

enum class QuantActivation { kHardswish, kLeakyRelu };

// The compiled-in arrays of one integer layer.
struct QuantWeights {
  static constexpr int kMaxPhases = 4;

  struct Phase {
    const int16_t* weights;  // see packed_weights.h
    const float* bias;       // in real units
    QuantTriple params;
  };
  struct Norm {
    BatchNormWeights weights;
    QuantTriple params;
  };

  LayerShape shape;
  std::array<Phase, kMaxPhases> phases;
  QuantActivation activation;
  QuantTriple table;
  std::optional<Norm> norm;
};

constexpr QuantWeights BindQuant(const WeightScope& layer, const LayerShape& shape,
                                 QuantActivation activation = QuantActivation::kHardswish) {
  QuantWeights bound{shape, {}, activation, BindQuantTriple(layer / "table"), {}};
  for (int p = 0; p < shape.phases; ++p) {
    const WeightScope phase = layer / "phases" / p;
    bound.phases[p] = {phase.Array<int16_t>("weight", shape.weight_count()),
                       phase.Floats("bias", shape.out_channels), BindQuantTriple(phase)};
  }
  return bound;
}

// A grouped layer with a channel shuffle and a batch norm before its activation.
constexpr QuantWeights BindQuantBn(const WeightScope& layer, const LayerShape& shape) {
  const QuantWeights plain = BindQuant(layer, shape);
  const WeightScope norm = layer / "norm";
  return {plain.shape, plain.phases, plain.activation, plain.table,
          QuantWeights::Norm{BindBatchNorm(norm, shape.out_channels), BindQuantTriple(norm)}};
}

// A ratio in [2^-32, 1) as multiplier / 2^(31 + shift), exactly.
struct FixedPointRatio {
  explicit FixedPointRatio(float ratio);

  // The term that makes the two shifts round half up.
  int64_t half() const { return int64_t{1} << (30 + shift); }

  int32_t multiplier;
  int32_t shift;
};

// One phase of an integer layer, ready to run.
struct QuantLayer {
  const int16_t* weights;
  QuantParams input;
  QuantParams output;  // before the activation
  FixedPointRatio ratio;
  // Per output channel: the bias, the input's zero point and the rounding, as one term.
  std::vector<int64_t> requant_bias;
};

QuantLayer PrepareQuantRequant(const QuantWeights::Phase& phase, const LayerShape& shape);

// One output channel's `requant_bias`: the bias in units of the sums (`sum_scale`, the input's
// scale times the weights'), less the zero point times the channel's weight sum, plus the rounding.
int64_t FoldRequantBias(float bias, float sum_scale, int32_t weight_sum, int32_t zero_point,
                        FixedPointRatio ratio);
// The same for each channel of a layer.
std::vector<int64_t> FoldRequantBias(std::span<const float> bias,
                                     std::span<const int64_t> weight_sums, float sum_scale,
                                     FixedPointRatio ratio, int32_t input_zero_point);

template <class Format>
struct QuantLut {
  QuantParams input;
  QuantParams output;
  std::array<typename Format::Entry, Format::kMax - Format::kMin + 1> table;  // from code kMin on
};

template <class Format>
QuantLut<Format> BuildQuantHardswishLut(QuantParams input, QuantParams output);
template <class Format>
QuantLut<Format> BuildQuantLeakyReluLut(QuantParams input, QuantParams output);

// A batch norm of 8-bit codes: for each channel, what every code becomes.
struct QuantBatchNorm {
  std::vector<std::array<uint8_t, 256>> table;
};

QuantBatchNorm BuildQuantBatchNormLut(const QuantWeights::Norm& norm, int channels);

// All that an integer kernel needs. The phases share their input and one activation table.
template <class Format>
struct QuantLayerBundle {
  // Throws std::invalid_argument where the phases' inputs have different zero points.
  explicit QuantLayerBundle(const QuantWeights& bound);

  QuantParams input() const { return phases.front().input; }
  QuantParams output() const { return lut.output; }

  LayerShape shape;
  std::vector<QuantLayer> phases;
  QuantLut<Format> lut;
  QuantBatchNorm batch_norm;  // empty for most layers
};

// (in, out, layer)
template <class Format>
using QuantSlot = KernelSlot<const int16_t*, int16_t*, const QuantLayerBundle<Format>&>;

}  // namespace quorvelex
