/*
 * Predicts a complex mask for one frame by compressing the spectrum, encoding it, passing the
 * bottleneck through two GRUs and decoding the second one's state. Both states persist between
 * calls, so frames must come in order.
 */
#include "denoise/quantize/denoise_calculate_quantize_auto.h"

#include "models/quantize_auto.h"

namespace quorvelex::webrtc {
namespace {

using dense_unet::kBottleneckSize;

constexpr WeightScope kSet(models::kQuantizeAuto);
constexpr dense_unet::Weights kUnet = dense_unet::Bind(kSet / "unet");
constexpr std::array kGrus = {BindGru(kSet / "grus" / 0, kBottleneckSize, kBottleneckSize),
                              BindGru(kSet / "grus" / 1, kBottleneckSize, kBottleneckSize)};
constexpr auto kHighBand = high_band::Bind(kSet / "high_band", high_band::kStandard);

}  // namespace

QuantizeAutoModel::QuantizeAutoModel(const QuantizeAutoKernelTable& kernels)
    : high_band(kHighBand, kernels.high_band()), kernels_(kernels), unet_(kUnet, kernels) {}

void QuantizeAutoModel::PredictMask(const float* spectrum, const BinValues& magnitude,
                                    BinValues& mask_re, BinValues& mask_im) {
  Aligned<float, 2 * kSpectrumBins> compressed;
  CompressedSpectrum(spectrum, compressed.data());
  kernels_.GruCell(unet_.Encode(compressed.data(), magnitude), gru_states_[0].data(), kGrus[0]);
  // The first GRU's state, just updated in place, is this one's input; swapping the two calls
  // would feed it the previous frame's.
  kernels_.GruCell(gru_states_[0].data(), gru_states_[1].data(), kGrus[1]);
  unet_.Decode(gru_states_[1].data(), mask_re, mask_im);
}

}  // namespace quorvelex::webrtc
