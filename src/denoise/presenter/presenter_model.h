// The Presenter network: the dense U-Net in 13-bit codes over the raw spectrum, with two stacked
// GRUs at its bottleneck, whose input carries rows chosen by the side classifier's decisions.
#pragma once

#include <array>
#include <cstdint>

#include "denoise/presenter/presenter_decisions.h"
#include "denoise/presenter/presenter_side_classifier.h"
#include "denoise/quantize/dense_unet.h"
#include "denoise/quantize/high_band.h"
#include "kernels/presenter/kernel_table.h"

namespace quorvelex::webrtc {

class PresenterModel {
 public:
  // Every Presenter mode shapes its mask in the same way.
  static constexpr uint32_t kModelId = 10;
  static constexpr auto InstallKernels = InstallPresenterKernels;

  explicit PresenterModel(const PresenterKernelTable& kernels);

  // Restarts the side classifier and the decisions for `mode`; keeps the recurrent states.
  void Restart(uint32_t mode);

  // Restarts as `Restart` does, and clears the bottleneck's recurrent states too.
  void ResetState();

  void PredictMask(const float* spectrum, const BinValues& magnitude, BinValues& mask_re,
                   BinValues& mask_im);

  const PresenterDecisions& decisions() const { return decisions_; }

  high_band::Network<Codes13, 2> high_band;

 private:
  static constexpr uint32_t kFirstMode = 10;

  // The bottleneck's input: a dense layer over `bottleneck`, plus the chosen rows.
  void Condition(const float* bottleneck, float* conditioned) const;

  const PresenterKernelTable& kernels_;
  dense_unet::Unet<Codes13> unet_;
  PresenterSideClassifier side_;
  PresenterDecisions decisions_{kFirstMode};  // replaced by every Restart
  std::array<Aligned<float, presenter::kBottleneck>, 2> gru_states_{};
};

}  // namespace quorvelex::webrtc
