#pragma once

#include <array>

#include "denoise/denoise_calculate.h"
#include "kernels/aligned.h"
#include "kernels/denoise_float/kernel_table.h"
#include "kernels/weight_scope.h"

namespace quorvelex::denoise_float {

inline constexpr int kDecoderStages = 6;

struct Weights {
  ConvBnWeights input;
  GatedDenseWeights gated_dense;
  ConvBnWeights input_join;
  std::array<ConvBnWeights, 4> encoders;
  DenseWeights pointwise_encoder;
  ConvBnWeights last_encoder;
  GruWeights gru;
  std::array<ConvBnWeights, kDecoderStages> joins;
  std::array<ConvBnWeights, kDecoderStages> decoders;
  DenseWeights mask_re;
  DenseWeights mask_im;
};

constexpr Weights Bind(const WeightScope& set) {
  Weights weights = {
      .input = BindConvBn(set / "input", kInput),
      .gated_dense = BindGatedDense(set / "gated_dense", kGatedDense.width, kGatedDense.hidden),
      .input_join = BindConvBn(set / "input_join", kInputJoin),
      .encoders = {BindConvBn(set / "encoders" / 0, kPlainEncoders[0]),
                   BindConvBn(set / "encoders" / 1, kPlainEncoders[1]),
                   BindConvBn(set / "encoders" / 2, kGroupedEncoder),
                   BindConvBn(set / "encoders" / 3, kDepthwiseEncoder)},
      .pointwise_encoder = BindDense(set / "pointwise_encoder", kPointwiseEncoder.in_channels,
                                     kPointwiseEncoder.out_channels),
      .last_encoder = BindConvBn(set / "last_encoder", kLastEncoder),
      .gru = BindGru(set / "gru", kLastEncoder.out_channels, kGruUnits),
      .mask_re = BindDense(set / "heads" / "re", kMaskHead.in_channels, 1),
      .mask_im = BindDense(set / "heads" / "im", kMaskHead.in_channels, 1)};
  constexpr std::array kDecoders = {kPlainDecoders[0],   kGroupedDecoders[0], kPlainDecoders[1],
                                    kGroupedDecoders[1], kPlainDecoders[2],   kPlainDecoders[3]};
  for (int i = 0; i < kDecoderStages; ++i) {
    weights.joins[i] = BindConvBn(set / "joins" / i, i == 0 ? kBottleneckJoin : kSkipJoins[i - 1]);
    weights.decoders[i] = BindConvBn(set / "decoders" / i, kDecoders[i]);
  }
  return weights;
}

// A convolutional U-Net along frequency. Its only memory is a GRU at each of the four positions of
// its bottleneck.
class Unet {
 public:
  // Both arguments must outlive the network.
  Unet(const Weights& weights, const FloatKernelTable& kernels);

  // Predicts one frame's unbounded complex mask.
  void Run(const float* spectrum, const BinValues& magnitude, BinValues& mask_re,
           BinValues& mask_im);

 private:
  void Encode(const float* spectrum, const BinValues& magnitude);
  void Decode();

  const Weights& weights_;
  const FloatKernelTable& kernels_;
  const ConvBnLayer input_;
  const ConvBnLayer input_join_;
  const std::array<ConvBnLayer, 4> encoders_;
  const ConvBnLayer last_encoder_;
  const std::array<ConvBnLayer, kDecoderStages> joins_;
  const std::array<ConvBnLayer, kDecoderStages> decoders_;

  // Encoder outputs, in the order in which the decoder joins them: the narrowest first.
  std::array<Aligned<float, kInput.out_size()>, kSkipJoins.size()> skips_{};
  Aligned<float, kLastEncoder.out_size()> bottleneck_{};  // position-major
  Aligned<float, kGruPositions * kGruUnits> gru_state_{};
  // The other layers write to these two in turn.
  Aligned<float, kPlainDecoders.back().out_size()> a_{}, b_{};
};

}  // namespace quorvelex::denoise_float
