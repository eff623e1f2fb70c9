// The compiled-in classifier models, by the index that each module kind selects.
#pragma once

#include <cstdint>

#include "kernels/layers/float_weights.h"

namespace quorvelex {

inline constexpr int kClassifierModels = 5;

// The arrays of one model. Scalars are one-element arrays.
struct ClassifierModel {
  struct Conv {
    const int16_t* weights;
    const float* bias;
    const float* weight_scale;
    const float* output_scale;
  };

  int logits;                      // 4 or 2
  const float* feature_mean;       // per band, of the log-mel features that the model expects
  const float* feature_deviation;  // likewise
  const float* input_scale;
  const float* input_zero_point;  // an integer, stored as a float
  Conv convs[3];
  GruWeights gru;
  DenseWeights dense;
  BatchNormWeights norm;
  DenseWeights output;
};

// Null for an index without weights in this library.
const ClassifierModel* FindClassifierModel(uint32_t index);

}  // namespace quorvelex
