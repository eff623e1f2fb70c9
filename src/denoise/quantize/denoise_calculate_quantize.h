#pragma once

#include "denoise/quantize/high_band.h"
#include "denoise/quantize/quant_core.h"
#include "denoise/quantize/quantized_denoiser.h"
#include "kernels/quantize/kernel_tables.h"

namespace quorvelex::webrtc {

// The float networks' U-Net with its inner layers in 8 bits, and a GRU at each of the four
// positions of its bottleneck.
class QuantizeModel {
 public:
  static constexpr uint32_t kModelId = 4;
  static constexpr auto InstallKernels = InstallQuantizeKernels;

  explicit QuantizeModel(const QuantizeKernelTable& kernels);

  void PredictMask(const float* spectrum, const BinValues& magnitude, BinValues& mask_re,
                   BinValues& mask_im);

  high_band::Network<Codes8, 3> high_band;

 private:
  const QuantizeKernelTable& kernels_;
  const ConvBnLayer input_;
  const ConvBnLayer input_join_;
  QuantCore<Codes8, mode4::kCore.joins.size()> core_;
  const ConvBnLayer output_join_;
  const ConvBnLayer output_upsampling_;

  Aligned<float, mode4::kCore.encoders.back().out_size()> gru_state_{};
  Aligned<float, kSpectrumInput.out_size()> first_{};
  // The other float layers write to these two in turn.
  Aligned<float, mode4::kOutputUpsampling.out_size()> a_{}, b_{};
};

// The denoise network of mode 4.
class DenoiseCalculateQuantize final : public QuantizedDenoiser<QuantizeModel> {};

}  // namespace quorvelex::webrtc
