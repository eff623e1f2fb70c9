#include "denoise/float_unet.h"

#include "kernels/layers/prepare.h"

namespace quorvelex::denoise_float {

Unet::Unet(const Weights& weights, const FloatKernelTable& kernels)
    : weights_(weights),
      kernels_(kernels),
      input_(weights.input),
      input_join_(weights.input_join),
      encoders_(PrepareAll<ConvBnLayer>(weights.encoders)),
      last_encoder_(weights.last_encoder),
      joins_(PrepareAll<ConvBnLayer>(weights.joins)),
      decoders_(PrepareAll<ConvBnLayer>(weights.decoders)) {}

void Unet::Run(const float* spectrum, const BinValues& magnitude, BinValues& mask_re,
               BinValues& mask_im) {
  Encode(spectrum, magnitude);
  for (int p = 0; p < kGruPositions; ++p) {
    kernels_.GruCell(&bottleneck_[p * kLastEncoder.out_channels], &gru_state_[p * kGruUnits],
                     weights_.gru);
  }
  Decode();
  const DenseSlot& head = kernels_.PointwiseConvBias[1];
  head(b_.data(), mask_re.data(), weights_.mask_re);
  head(b_.data() + kMaskHead.in_size(), mask_im.data(), weights_.mask_im);
}

void Unet::Encode(const float* spectrum, const BinValues& magnitude) {
  const FloatKernelTable& k = kernels_;
  k.CausalConvBnHardswish(spectrum, magnitude.data(), skips_[4].data(), input_);
  k.SigmoidGatedDense(skips_[4].data(), a_.data(), weights_.gated_dense);
  k.DualInputConvBnLeakyRelu(skips_[4].data(), a_.data(), b_.data(), input_join_);
  k.ConvBnHardswishA[0](b_.data(), skips_[3].data(), encoders_[0]);
  k.ConvBnHardswishA[1](skips_[3].data(), skips_[2].data(), encoders_[1]);
  k.ConvBnHardswishC(skips_[2].data(), skips_[1].data(), encoders_[2]);
  k.ConvBnHardswishD(skips_[1].data(), a_.data(), encoders_[3]);
  k.PointwiseConvBias[0](a_.data(), skips_[0].data(), weights_.pointwise_encoder);
  k.ConvBnHardswishB(skips_[0].data(), bottleneck_.data(), last_encoder_);
}

// Leaves the decoder's output in b_.
void Unet::Decode() {
  const FloatKernelTable& k = kernels_;
  const std::array<const ConvBnSlot*, kDecoderStages> upsample = {
      &k.ConvBnHardswishE[0], &k.ConvBnHardswishF[0], &k.ConvBnHardswishE[1],
      &k.ConvBnHardswishF[1], &k.ConvBnHardswishE[2], &k.ConvBnHardswishE[3]};
  k.SkipConvBnHardswishB(gru_state_.data(), bottleneck_.data(), a_.data(), joins_[0]);
  (*upsample[0])(a_.data(), b_.data(), decoders_[0]);
  for (int i = 1; i < kDecoderStages; ++i) {
    k.SkipConvBnHardswishA[i - 1](skips_[i - 1].data(), b_.data(), a_.data(), joins_[i]);
    (*upsample[i])(a_.data(), b_.data(), decoders_[i]);
  }
}

}  // namespace quorvelex::denoise_float
