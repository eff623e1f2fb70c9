/*
 * Derives the per-channel constants that the U-Net kernels apply, so that input zero points,
 * variances and the activation formula never reach their loops. BuildQuantLayer folds the bias
 * first, then the batch norm and the activation table if the layer has them; BuildFloatConvBn is
 * the float counterpart. The records keep pointers to the source arrays, which must outlive them.
 * Casts and rounding order affect the last bits, so an algebraically equal rewrite can change
 * output codes.
 */
#include "kernels/unet/unet_records.h"

#include <algorithm>
#include <cmath>

#include "kernels/layers/packed_weights.h"
#include "kernels/layers/rounding.h"

namespace quorvelex {
namespace {

constexpr double kNormEpsilon = 1e-5;

// Field numbers of a convolution's shape.
constexpr int kOutChannelsField = 2;
constexpr int kInChannelsField = 3;
constexpr int kTapsField = 4;

// The weights of output `o` summed over its input channels and the taps of phase 0, wrapping.
uint32_t WeightSum(const UnetQuantConv& conv, int o, int in_channels, int taps, bool depthwise) {
  // With five taps a polyphase layer has 6 slots, and the loop visits 0, 2 and 4. Both phases
  // later add the same folded bias, so phase 1's taps must have the same sum.
  const int slots = taps + (conv.polyphase ? 1 : 0);
  const int tap_step = conv.polyphase ? 2 : 1;
  uint32_t sum = 0;
  for (int k = 0; k < slots; k += tap_step) {
    if (depthwise) {
      sum += static_cast<uint32_t>(conv.weights[PackedWeightIndex(o, k, 0, slots, 1)]);
      continue;
    }
    for (int c = 0; c < in_channels; ++c) {
      sum += static_cast<uint32_t>(conv.weights[PackedWeightIndex(o, k, c, slots, in_channels)]);
    }
  }
  return sum;
}

// Since sum((q - zp) * w) = sum(q * w) - zp * sum(w), the zero point can join the bias. With
// scales 0.5 and 0.25, a bias of 1.0 is 8 units; zero point 3 and weight sum 10 give 8 - 30 = -22.
// Unsigned arithmetic keeps overflow defined.
void FoldBias(UnetQuantConv& conv, int out_channels, int in_channels, int taps, bool depthwise) {
  const double unit = conv.scales[0] * conv.scales[1];
  const uint32_t zero_point = static_cast<uint32_t>(static_cast<int32_t>(conv.zero_points[0]));
  conv.folded_bias.resize(out_channels);
  for (int o = 0; o < out_channels; ++o) {
    const float units = static_cast<float>(static_cast<double>(conv.bias[o]) / unit);
    const uint32_t rounded = static_cast<uint32_t>(RoundHalfAway(units));
    const uint32_t correction = zero_point * WeightSum(conv, o, in_channels, taps, depthwise);
    conv.folded_bias[o] = static_cast<int32_t>(rounded - correction);
  }
}

// With s_in 0.5, s_out 0.25, gamma * g = 1, zero point 2, mean 1 and beta 0, the multiplier is 2
// and the offset -8, so code 6 becomes 4. The output zero point is left out because Normalised
// adds it after rounding. Channels are counted after the shuffle.
void FoldBatchNorm(UnetQuantBatchNorm& norm, int channels) {
  const float s_in = norm.scales[0];
  const float s_out = norm.scales[2];
  const float zero_point = static_cast<float>(norm.zero_points[0]);
  norm.multiplier.resize(channels);
  norm.offset.resize(channels);
  for (int i = 0; i < channels; ++i) {
    const float g =
        static_cast<float>(1.0 / std::sqrt(static_cast<double>(norm.var[i]) + kNormEpsilon));
    const float a = norm.gamma[i] * g;
    norm.multiplier[i] = (s_in / s_out) * a;
    norm.offset[i] =
        (norm.beta[i] - (g * norm.gamma[i]) * (zero_point * s_in + norm.mean[i])) / s_out;
  }
}

void FillHardswishTable(UnetActivationTable& activation) {
  const float s_in = activation.scales[0];
  const float s_out = activation.scales[2];
  const int zp_in = activation.zero_points[0];
  const float zp_out = static_cast<float>(activation.zero_points[2]);
  activation.table.resize(kUnetTableSize);
  for (int i = 0; i < kUnetTableSize; ++i) {
    const float x = static_cast<float>(i + kUnetCodeMin - zp_in) * s_in;
    const float h = std::max(0.0f, std::min(x + 3.0f, 6.0f)) * x / 6.0f / s_out;
    // The zero point is added before rounding, which matters for ties: -0.5 with zero point 1
    // becomes 0.5 and rounds to 1, not to -1 + 1 = 0.
    const int32_t r =
        RoundHalfAway(zp_out + HeldToRound<simd::Scalar, RoundingLimit::kWholeFloats>(h));
    activation.table[i] = static_cast<int16_t>(std::clamp(r, kUnetCodeMin, kUnetCodeMax));
  }
}

}  // namespace

std::unique_ptr<UnetFloatConv> BuildFloatConvBn(const UnetFloatConvArrays& arrays,
                                                const UnetLayerShape& shape) {
  const auto& [weights, bias, gamma, beta, mean, var] = arrays;
  if (!weights || !bias || !gamma || !beta || !mean || !var) return nullptr;
  auto conv = std::make_unique<UnetFloatConv>(UnetFloatConv{arrays, {}, {}});
  const int channels = shape.fields[kOutChannelsField];
  conv->scale.resize(channels);
  conv->shift.resize(channels);
  for (int i = 0; i < channels; ++i) {
    // Divided in double and rounded once, whereas FoldBatchNorm first rounds the reciprocal root
    // to float; the two are not interchangeable bit for bit.
    conv->scale[i] = static_cast<float>(static_cast<double>(gamma[i]) /
                                        std::sqrt(static_cast<double>(var[i]) + kNormEpsilon));
    conv->shift[i] = beta[i] - conv->scale[i] * mean[i];
  }
  return conv;
}

std::unique_ptr<UnetQuantLayer> BuildQuantLayer(const UnetQuantConvArrays& conv, bool polyphase,
                                                const UnetBatchNormArrays* batch_norm,
                                                const UnetActivationArrays* activation,
                                                const UnetLayerShape& shape, int groups) {
  const int out_channels = shape.fields[kOutChannelsField];
  auto layer = std::make_unique<UnetQuantLayer>();
  layer->conv = {conv, {}, polyphase};
  // The polyphase flag must be set by now, because WeightSum chooses its slots by it.
  FoldBias(layer->conv, out_channels, shape.fields[kInChannelsField], shape.fields[kTapsField],
           groups == out_channels);
  if (batch_norm) {
    layer->batch_norm =
        std::make_unique<UnetQuantBatchNorm>(UnetQuantBatchNorm{*batch_norm, {}, {}});
    FoldBatchNorm(*layer->batch_norm, out_channels);
  }
  if (activation) {
    layer->activation = std::make_unique<UnetActivationTable>(UnetActivationTable{*activation, {}});
    FillHardswishTable(*layer->activation);
  }
  return layer;
}

float RequantMultiplier(const UnetQuantConv& conv) {
  return static_cast<float>((conv.scales[0] / conv.scales[2]) * conv.scales[1]);
}

}  // namespace quorvelex
