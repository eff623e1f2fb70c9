/*
 * Prepares one classifier convolution at set-up, so that the run itself only multiplies raw codes
 * and rescales the sums.
 */
#include "kernels/classifier/conv_layer.h"

#include <algorithm>
#include <numeric>

namespace quorvelex {

// Keeps the caller's weight pointer without copying, so that array must outlive the layer.
ClassifierConvLayer::ClassifierConvLayer(const ClassifierConvWeights& given,
                                         const ClassifierConvShape& shape)
    : weights(given.weights),
      patch_weights(static_cast<size_t>(shape.out_channels) * shape.patch_size()),
      ratio(given.input_scale * given.weight_scale / given.output_scale),
      requant_bias(shape.out_channels) {
  const int per_output = shape.in_channels * shape.taps();
  const float sum_scale = given.input_scale * given.weight_scale;
  for (int o = 0; o < shape.out_channels; ++o) {
    const int16_t* filter = given.weights + o * per_output;
    int16_t* patch = patch_weights.data() + o * shape.patch_size();
    for (int c = 0; c < shape.in_channels; ++c) {
      // Gaps stay at the vector's initial zero: 15 taps in a stride of 16 leave one.
      std::copy_n(filter + c * shape.taps(), shape.taps(), patch + c * shape.channel_stride());
    }
    // The input zero point shifts every sum by itself times this total, a constant that the bias
    // can absorb.
    const int32_t sum = std::accumulate(filter, filter + per_output, int32_t{0});
    requant_bias[o] = FoldRequantBias(given.bias[o], sum_scale, sum, given.input_zero_point, ratio);
  }
}

}  // namespace quorvelex
