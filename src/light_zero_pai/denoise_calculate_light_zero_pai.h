#pragma once

#include <array>
#include <cstdint>

#include "denoise/denoise_calculate.h"
#include "kernels/light_zero_pai/kernel_table.h"

namespace quorvelex::webrtc {

// The light denoise network: 32 band gains from the stream-1 spectrum, through three causal
// convolutions over time and two recurrent layers, spread over the bins and applied to every
// stream. The recorded mask is always zero; the gains show only in the output spectra.
class DenoiseCalculateLightZeroPAI final : public IDenoiseCalculate {
 public:
  static constexpr uint32_t kModelId = 17;
  static constexpr int kBands = 32;
  static constexpr int kFeatures = 64;  // the log magnitudes, resampled

  // A repeated Init starts afresh, as after ClearState.
  int32_t Init(CpuFeatureLevel level, const float* speaker_embedding) override;
  bool Release() override;
  // Before Init, or without a stream-1 spectrum, passes whatever spectra it has through.
  void Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) override;

  // Forgets the past frames: the convolution histories and the recurrent states.
  void ClearState();

  bool initialised() const { return kernels_ != nullptr; }

 private:
  static constexpr int kUnits = 80;
  static constexpr std::array kConvWidths = {40, 64, 80};

  void PassThrough(const DenoiseCalcInput& input, DenoiseCalcOutput& output);

  const LightZeroPaiKernelTable* kernels_ = nullptr;
  // [channel][older, newer] of each convolution's input
  std::array<float, 2 * kFeatures> history1_{};
  std::array<float, 2 * kConvWidths[0]> history2_{};
  std::array<float, 2 * kConvWidths[1]> history3_{};
  std::array<float, kUnits> state1_{};
  std::array<float, kUnits> state2_{};
  OwnedDenoiseOutput output_;
};

}  // namespace quorvelex::webrtc
