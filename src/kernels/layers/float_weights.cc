/*
 * Prepares each channel's batch-norm constants once at set-up, so that BatchNorm takes no square
 * root while a layer runs.
 */
#include "kernels/layers/float_weights.h"

#include <cmath>

namespace quorvelex {

float BatchNormDeviation(float variance, BatchNormRoot root) {
  if (root == BatchNormRoot::kSingle) {
    return std::sqrt(variance + static_cast<float>(kBatchNormEpsilon));
  }
  const double sum = variance + kBatchNormEpsilon;
  return root == BatchNormRoot::kDouble ? static_cast<float>(std::sqrt(sum))
                                        : std::sqrt(static_cast<float>(sum));
}

// Only the pointers in `conv` are copied, so the bound weights must outlive the layer.
ConvBnLayer::ConvBnLayer(const ConvBnWeights& bound) : conv(bound.conv), channels(bound.channels) {
  const BatchNormWeights& norm = bound.norm;
  for (int c = 0; c < bound.channels; ++c) {
    const float deviation = BatchNormDeviation(norm.variance[c], bound.root);
    // The reciprocal inherits the rounding `root` chose for the deviation; the wide deviation
    // stays in double whatever `root` is.
    channels[c] = {.mean = norm.mean[c],
                   .gamma = norm.gamma[c],
                   .beta = norm.beta[c],
                   .deviation = deviation,
                   .reciprocal = 1.0f / deviation,
                   .wide_deviation = std::sqrt(norm.variance[c] + kBatchNormEpsilon)};
  }
}

}  // namespace quorvelex
