#pragma once

#include <array>

#include "denoise/quantize/dense_unet.h"
#include "denoise/quantize/high_band.h"
#include "denoise/quantize/quantized_denoiser.h"
#include "kernels/quantize/kernel_tables.h"

namespace quorvelex::webrtc {

// The dense U-Net over a compressed spectrum, with two stacked GRUs at its bottleneck.
class QuantizeAutoModel {
 public:
  static constexpr uint32_t kModelId = 3;
  static constexpr auto InstallKernels = InstallQuantizeAutoKernels;

  explicit QuantizeAutoModel(const QuantizeAutoKernelTable& kernels);

  void PredictMask(const float* spectrum, const BinValues& magnitude, BinValues& mask_re,
                   BinValues& mask_im);

  high_band::Network<Codes8, 2> high_band;

 private:
  const QuantizeAutoKernelTable& kernels_;
  dense_unet::Unet<Codes8> unet_;
  std::array<Aligned<float, dense_unet::kBottleneckSize>, 2> gru_states_{};
};

// The default denoise network.
class DenoiseCalculateQuantizeAuto final : public QuantizedDenoiser<QuantizeAutoModel> {};

}  // namespace quorvelex::webrtc
