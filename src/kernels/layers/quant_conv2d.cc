#include "kernels/layers/quant_conv2d.h"

namespace quorvelex {
namespace {

std::vector<int64_t> WeightSums(const int8_t* weights, const QuantConvShape& shape) {
  std::vector<int64_t> sums(shape.out_channels);
  for (int o = 0; o < shape.out_channels; ++o) {
    for (int t = 0; t < shape.taps(); ++t) {
      for (int i = 0; i < shape.in_channels; ++i) {
        sums[o] += weights[QuantConvWeightIndex(shape, o, i, t)];
      }
    }
  }
  return sums;
}

}  // namespace

QuantConvLayer::QuantConvLayer(const int8_t* weight_codes, const float* bias,
                               const QuantConvShape& layer_shape, QuantParams input,
                               float weight_scale, QuantParams output)
    : weights(weight_codes),
      shape(layer_shape),
      input_zero_point(static_cast<uint8_t>(input.zero_point)),
      output_zero_point(static_cast<uint8_t>(output.zero_point)),
      ratio(input.scale * weight_scale / output.scale),
      folded_bias(FoldRequantBias({bias, static_cast<size_t>(layer_shape.out_channels)},
                                  WeightSums(weight_codes, layer_shape), input.scale * weight_scale,
                                  ratio, input.zero_point)) {}

}  // namespace quorvelex
