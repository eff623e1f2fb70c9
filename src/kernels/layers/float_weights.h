// The weights of the float layers: what is bound while compiling, and what is prepared at set-up.
#pragma once

#include <array>
#include <vector>

#include "kernels/layers/layer_shape.h"
#include "kernels/weight_scope.h"

namespace quorvelex {

// A layer that is a weighted sum and a bias.
struct DenseWeights {
  const float* weights;
  const float* bias;
};

// `inputs` counts those of one output: the inputs of its group, times the taps.
constexpr DenseWeights BindDense(const WeightScope& layer, int inputs, int outputs) {
  return {layer.Floats("weight", inputs * outputs), layer.Floats("bias", outputs)};
}

constexpr DenseWeights BindGroupedDense(const WeightScope& layer, const GroupedDenseShape& shape) {
  return BindDense(layer, shape.inputs / shape.groups, shape.outputs);
}

// Two matrices without biases, [hidden][width] and [width][hidden].
struct GatedDenseWeights {
  const float* gate;
  const float* output;
};

constexpr GatedDenseWeights BindGatedDense(const WeightScope& layer, int width, int hidden) {
  return {layer.Floats("gate.weight", hidden * width),
          layer.Floats("output.weight", width * hidden)};
}

// Three blocks of `units` rows each, in the order that the cell's policy names.
struct GruWeights {
  int inputs;
  int units;
  DenseWeights input;
  DenseWeights recurrent;
};

inline constexpr int kMaxGruUnits = 256;

// Not constexpr, and never defined: reaching it fails the build.
void GruHasTooManyUnits();

constexpr GruWeights BindGru(const WeightScope& layer, int inputs, int units) {
  if (units > kMaxGruUnits) GruHasTooManyUnits();
  const int rows = 3 * units;
  return {inputs,
          units,
          {layer.Floats("weight_ih", rows * inputs), layer.Floats("bias_ih", rows)},
          {layer.Floats("weight_hh", rows * units), layer.Floats("bias_hh", rows)}};
}

// One value per channel each.
struct BatchNormWeights {
  const float* gamma;
  const float* mean;
  const float* variance;
  const float* beta;
};

constexpr BatchNormWeights BindBatchNorm(const WeightScope& norm, int channels) {
  return {norm.Floats("weight", channels), norm.Floats("running_mean", channels),
          norm.Floats("running_var", channels), norm.Floats("bias", channels)};
}

inline constexpr double kBatchNormEpsilon = 1e-5;

// How a layer rounds on its way to sqrt(variance + epsilon).
enum class BatchNormRoot {
  kDouble,     // sum and root in double precision
  kDoubleSum,  // the sum in double precision, the root in single
  kSingle,
};

float BatchNormDeviation(float variance, BatchNormRoot root);

struct ConvBnWeights {
  int channels;
  DenseWeights conv;
  BatchNormWeights norm;
  BatchNormRoot root;
};

constexpr ConvBnWeights BindConvBn(const WeightScope& layer, const LayerShape& shape,
                                   BatchNormRoot root = BatchNormRoot::kDouble) {
  return {shape.out_channels,
          BindDense(layer / "conv", shape.in_channels * shape.kernel, shape.out_channels),
          BindBatchNorm(layer / "norm", shape.out_channels), root};
}

// The even phase, then the odd one.
constexpr std::array<ConvBnWeights, 2> BindTwoPhaseConvBn(const WeightScope& layer,
                                                          const LayerShape& shape) {
  return {BindConvBn(layer / "even", shape, BatchNormRoot::kDoubleSum),
          BindConvBn(layer / "odd", shape, BatchNormRoot::kDoubleSum)};
}

// A convolution with batch norm, ready to run in any build.
struct ConvBnLayer {
  struct Channel {
    float mean;
    float gamma;
    float beta;
    float deviation;
    float reciprocal;  // of the deviation
    double wide_deviation;
  };

  explicit ConvBnLayer(const ConvBnWeights& bound);

  DenseWeights conv;
  std::vector<Channel> channels;
};

}  // namespace quorvelex
