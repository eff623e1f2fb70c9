// The builds of the classifiers' network. Their integer results agree exactly; the AVX2 build's
// recurrent cell differs from the others by single-precision rounding. A table is constant, so
// every network keeps the build that it was made with.
#pragma once

#include <cstdint>

#include "kernels/classifier/conv_layer.h"
#include "kernels/layers/float_weights.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

struct ClassifierKernels {
  // Output rows [first, end) of one convolution, [channel][row][column] codes in and out.
  using ConvRows = void (*)(const int16_t* in, const ClassifierConvLayer& layer, int first, int end,
                            int16_t* out);

  void (*QuantiseFeatures)(const float* features, float scale, int32_t zero_point, int16_t* codes);
  ConvRows Conv1;
  ConvRows Conv2;
  ConvRows Conv3;
  void (*GruCell)(const float* in, float* state, const GruWeights& layer);
  // Whether a run may recompute only the rows that the newest frames change.
  bool streams;
};

extern const ClassifierKernels kClassifierKernelsGeneric;
extern const ClassifierKernels kClassifierKernelsSse;
extern const ClassifierKernels kClassifierKernelsAvx2;

// AVX2, else SSE2, else plain.
const ClassifierKernels& ChooseClassifierKernels(CpuFeatureLevel level);

}  // namespace quorvelex
