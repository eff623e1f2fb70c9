/*
 * Predicts a complex mask for one frame: float layers mix the spectrum with its magnitude, the
 * integer core narrows them to a bottleneck, a GRU updates each position there, and the way back
 * ends in two heads. The GRU state is what PredictMask carries from frame to frame, so frames must
 * come in order.
 */
#include "denoise/quantize/denoise_calculate_quantize.h"

#include "models/quantize.h"

namespace quorvelex::webrtc {
namespace {

constexpr int kUnits = mode4::kCore.encoders.back().out_channels;

constexpr WeightScope kSet(models::kQuantize);
constexpr auto kInput = BindConvBn(kSet / "input", kSpectrumInput);
constexpr auto kGatedDense =
    BindGatedDense(kSet / "gated_dense", mode4::kGatedDense.width, mode4::kGatedDense.hidden);
constexpr auto kInputJoin = BindConvBn(kSet / "input_join", mode4::kInputJoin);
constexpr auto kCore = BindQuantCore(kSet / "core", mode4::kCore);
constexpr auto kGru = BindGru(kSet / "gru", kUnits, kUnits);
constexpr auto kOutputJoin =
    BindConvBn(kSet / "output_join", mode4::kOutputJoin, BatchNormRoot::kSingle);
constexpr auto kOutputUpsampling = BindConvBn(kSet / "output_upsampling", mode4::kOutputUpsampling);
constexpr auto kMaskRe = BindDense(kSet / "heads" / "re", mode4::kMaskHead.in_channels, 1);
constexpr auto kMaskIm = BindDense(kSet / "heads" / "im", mode4::kMaskHead.in_channels, 1);
constexpr auto kHighBand = high_band::Bind(kSet / "high_band", mode4::kHighBand);

}  // namespace

// The upper-band network is declared before kernels_ and so is built first, which is why it takes
// its table from the parameter and not from the member.
QuantizeModel::QuantizeModel(const QuantizeKernelTable& kernels)
    : high_band(kHighBand, kernels.high_band()),
      kernels_(kernels),
      input_(kInput),
      input_join_(kInputJoin),
      core_(kCore, kernels.core()),
      output_join_(kOutputJoin),
      output_upsampling_(kOutputUpsampling) {}

void QuantizeModel::PredictMask(const float* spectrum, const BinValues& magnitude,
                                BinValues& mask_re, BinValues& mask_im) {
  const QuantizeKernelTable& k = kernels_;
  // This output is read three times, the last time as the skip into the output join, so no layer
  // in between may write to first_.
  k.DualInputConvBnHardswish(spectrum, magnitude.data(), first_.data(), input_);
  k.SigmoidGatedDense(first_.data(), a_.data(), kGatedDense);
  k.DualInputConvBnLeakyRelu(first_.data(), a_.data(), b_.data(), input_join_);

  const float* bottleneck = core_.Encode(b_.data());
  // The bottleneck is position-major, so each step of kUnits floats is one position. The positions
  // share weights but keep separate states, and each state, updated in place, is also the output
  // that Decode reads.
  for (size_t at = 0; at < gru_state_.size(); at += kUnits) {
    k.GruCell(bottleneck + at, &gru_state_[at], kGru);
  }
  core_.Decode(gru_state_.data(), a_.data());

  k.SkipConvBnHardswish(first_.data(), a_.data(), b_.data(), output_join_);
  k.UpsampleConvBnHardswishA(b_.data(), a_.data(), output_upsampling_);
  k.PointwiseConvBias(a_.data(), mask_re.data(), kMaskRe);
  // The first in_size() floats of a_ serve the real head and the next in_size() the imaginary one.
  k.PointwiseConvBias(a_.data() + mode4::kMaskHead.in_size(), mask_im.data(), kMaskIm);
}

}  // namespace quorvelex::webrtc
