#pragma once

#include <cstdint>
#include <vector>

#include "kernels/classifier/shapes.h"
#include "kernels/layers/quant_format.h"

namespace quorvelex {

// What one integer convolution of the classifiers was given.
struct ClassifierConvWeights {
  const int16_t* weights;  // [out][in][kernel rows][kernel columns], values of 8 bits
  const float* bias;       // per output channel, in real units
  float input_scale;
  int32_t input_zero_point;
  float weight_scale;
  float output_scale;  // outputs have zero point 0
};

// An integer convolution ready to run: codes 0 to 255 in, codes 0 to 255 out, the clamp at 0
// acting as a ReLU.
struct ClassifierConvLayer {
  ClassifierConvLayer(const ClassifierConvWeights& given, const ClassifierConvShape& shape);

  const int16_t* weights;
  // The weights in the layout of a patch, [out][patch_size], zeros in the padding.
  std::vector<int16_t> patch_weights;
  FixedPointRatio ratio;
  std::vector<int64_t> requant_bias;  // per output channel
};

}  // namespace quorvelex
