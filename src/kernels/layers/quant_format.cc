/*
 * Turns the bound weights of an integer layer into the form that its kernel runs on. The
 * QuantLayerBundle constructor drives the work: it builds the activation table, checks the phases'
 * zero points, then folds each phase's bias, zero point and rounding into one 64-bit term per
 * output channel, and tabulates a batch norm where one is bound. The prepared phases still point
 * at the bound weights, so those arrays must outlive the bundle.
 */
#include "kernels/layers/quant_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "kernels/layers/activations.h"
#include "kernels/layers/packed_weights.h"
#include "kernels/layers/rounding.h"

namespace quorvelex {
namespace {

// Taps that read only padding must stay out of this sum as they do out of the kernel's. Padding
// holds the zero point z, so such a tap is worth (z - z) * w = 0; counting its weight here would
// subtract a z * w that was not added.
int64_t SumOfWeights(const int16_t* weights, const LayerShape& shape, int out_channel) {
  int64_t sum = 0;
  for (int tap = shape.first_live_tap(); tap < shape.live_tap_end(); ++tap) {
    for (int c = 0; c < shape.in_channels; ++c) {
      sum += weights[PackedWeightIndex(out_channel, tap, c, shape.kernel, shape.in_channels)];
    }
  }
  return sum;
}

// `activation` takes an input in steps from its zero point to an output in steps from its own.
template <class Format, class Activation>
QuantLut<Format> BuildLut(QuantParams input, QuantParams output, const Activation& activation) {
  QuantLut<Format> lut{input, output, {}};
  // The limits are in steps from the output's zero point, so the clamp comes before rounding,
  // which would turn a huge value into INT32_MIN. With codes 0..255 and zero point 10 they are -10
  // and 245: a y of 300 becomes 245 and is stored as 255.
  const auto low = static_cast<float>(Format::kMin - output.zero_point);
  const auto high = static_cast<float>(Format::kMax - output.zero_point);
  for (int code = Format::kMin; code <= Format::kMax; ++code) {
    const float y = std::clamp(activation(static_cast<float>(code - input.zero_point)), low, high);
    lut.table[code - Format::kMin] =
        static_cast<typename Format::Entry>(RoundHalfAway(y) + output.zero_point);
  }
  return lut;
}

}  // namespace

FixedPointRatio::FixedPointRatio(float ratio) {
  const auto bits = std::bit_cast<uint32_t>(ratio);
  // The mantissa moves to bits 7..29 and its implicit one is set at bit 30; the mask drops the
  // exponent bit that lands there. 0.75 gives 0x60000000 with shift 0, and 0.25 gives 0x40000000
  // with shift 1. A ratio in the stated range keeps the shift within 0..31.
  multiplier = static_cast<int32_t>((bits << 7 & 0x3FFFFF80) | 0x40000000);
  shift = 126 - static_cast<int32_t>(bits >> 23);
}

QuantLayer PrepareQuantRequant(const QuantWeights::Phase& phase, const LayerShape& shape) {
  const float* scales = phase.params.scales;
  const float sum_scale = scales[0] * scales[1];
  QuantLayer layer{phase.weights, phase.params.input(), phase.params.output(),
                   FixedPointRatio(sum_scale / scales[2]),
                   std::vector<int64_t>(shape.out_channels)};
  for (int o = 0; o < shape.out_channels; ++o) {
    layer.requant_bias[o] = FoldRequantBias(
        phase.bias[o], sum_scale, static_cast<int32_t>(SumOfWeights(phase.weights, shape, o)),
        layer.input.zero_point, layer.ratio);
  }
  return layer;
}

std::vector<int64_t> FoldRequantBias(std::span<const float> bias,
                                     std::span<const int64_t> weight_sums, float sum_scale,
                                     FixedPointRatio ratio, int32_t input_zero_point) {
  std::vector<int64_t> folded(bias.size());
  for (size_t o = 0; o < bias.size(); ++o) {
    folded[o] = FoldRequantBias(bias[o], sum_scale, static_cast<int32_t>(weight_sums[o]),
                                input_zero_point, ratio);
  }
  return folded;
}

// Worked through: bias 0.5 at sum_scale 0.25 is 2 steps, and weight sum 3 times zero point 10 is
// 30, which leaves -28. At ratio 0.5 the result is -28 * 2^30 + 2^30. A raw sum of 40 then gives
// 13 * 2^30, and shifting by 31 yields 6, which is (40 - 28) * 0.5.
int64_t FoldRequantBias(float bias, float sum_scale, int32_t weight_sum, int32_t zero_point,
                        FixedPointRatio ratio) {
  const int64_t steps = RoundHalfAway(bias / sum_scale);
  // Wraps as 32-bit sums do.
  const auto zero_sum =
      static_cast<int32_t>(static_cast<uint32_t>(weight_sum) * static_cast<uint32_t>(zero_point));
  return (steps - zero_sum) * ratio.multiplier + ratio.half();
}

template <class Format>
QuantLut<Format> BuildQuantHardswishLut(QuantParams input, QuantParams output) {
  const float reciprocal = 1.0f / output.scale;
  return BuildLut<Format>(input, output, [&](float steps) {
    const float x = steps * input.scale;
    const float sixfold = x * std::clamp(x + 3.0f, 0.0f, 6.0f);
    // The sixth is applied in double and narrowed once, before the output scale. Reordering these
    // products can change the last bit, and with it a table entry near a tie.
    return reciprocal * static_cast<float>(sixfold * (1.0 / 6.0));
  });
}

template <class Format>
QuantLut<Format> BuildQuantLeakyReluLut(QuantParams input, QuantParams output) {
  const float ratio = input.scale / output.scale;
  return BuildLut<Format>(input, output, [&](float steps) {
    const float y = steps * ratio;
    return y < 0.0f ? y * kLeakyReluSlope : y;
  });
}

QuantBatchNorm BuildQuantBatchNormLut(const QuantWeights::Norm& norm, int channels) {
  const QuantParams in = norm.params.input();
  const QuantParams out = norm.params.output();
  const BatchNormWeights& w = norm.weights;
  QuantBatchNorm result;
  result.table.resize(channels);
  for (int c = 0; c < channels; ++c) {
    const auto reciprocal = static_cast<float>(1.0 / std::sqrt(w.variance[c] + kBatchNormEpsilon));
    const float gain = w.gamma[c] * reciprocal;
    const float scale = in.scale / out.scale * gain;
    // Multiplying out gain * (x - mean) + beta moves the input's zero point into the offset, so
    // the loop below can use raw codes. With input scale 0.5, zero point 10, mean 1, gain 2, beta
    // 0 and output scale 1, centre is 6 and offset -12: code 20 gives 20 - 12 = 8 steps.
    const float centre = static_cast<float>(in.zero_point) * in.scale + w.mean[c];
    const float offset = (w.beta[c] - gain * centre) / out.scale;
    for (int code = Codes8::kMin; code <= Codes8::kMax; ++code) {
      const int64_t steps = RoundHalfAway(static_cast<float>(code) * scale + offset);
      result.table[c][code] = std::clamp<int64_t>(steps + out.zero_point, 0, Codes8::kMax);
    }
  }
  return result;
}

template <class Format>
QuantLayerBundle<Format>::QuantLayerBundle(const QuantWeights& bound)
    : shape(bound.shape),
      lut(bound.activation == QuantActivation::kHardswish
              ? BuildQuantHardswishLut<Format>(bound.table.input(), bound.table.output())
              : BuildQuantLeakyReluLut<Format>(bound.table.input(), bound.table.output())) {
  // Every phase reads one input, padded with the first phase's zero point, and leaves out the taps
  // that read only padding. That is exact only where every phase takes that zero point.
  for (int p = 1; p < shape.phases; ++p) {
    if (bound.phases[p].params.input().zero_point != bound.phases[0].params.input().zero_point) {
      throw std::invalid_argument("the phases of a layer differ in their input zero point");
    }
  }
  phases.reserve(shape.phases);
  // At least one phase is needed, as input() reads the front one.
  for (int p = 0; p < shape.phases; ++p) {
    phases.push_back(PrepareQuantRequant(bound.phases[p], shape));
  }
  if (bound.norm) batch_norm = BuildQuantBatchNormLut(*bound.norm, shape.out_channels);
}

// The templates are defined in this source file, so other files can link only the formats
// instantiated here. A new format needs its own three lines.
template QuantLut<Codes8> BuildQuantHardswishLut(QuantParams, QuantParams);
template QuantLut<Codes8> BuildQuantLeakyReluLut(QuantParams, QuantParams);
template QuantLut<Codes13> BuildQuantHardswishLut(QuantParams, QuantParams);
template QuantLut<Codes13> BuildQuantLeakyReluLut(QuantParams, QuantParams);
template struct QuantLayerBundle<Codes8>;
template struct QuantLayerBundle<Codes13>;

}  // namespace quorvelex
