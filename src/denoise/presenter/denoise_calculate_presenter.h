// The network of the Presenter modes, 10, 11, 12 and 14.
#pragma once

#include <cstdint>

#include "denoise/presenter/presenter_model.h"
#include "denoise/quantize/quantized_denoiser.h"

namespace quorvelex::webrtc {

class DenoiseCalculatePresenter final : public QuantizedDenoiser<PresenterModel> {
 public:
  explicit DenoiseCalculatePresenter(uint32_t mode) : mode_(mode) {}

  // Writes the level indices (2), and 10 x the means, 100 x the weights and 10 x the variances of
  // the two level models' states (4 each, model A's first), truncated. Null arrays are skipped, and
  // before `Init` nothing is written.
  int32_t GetStatistics(int32_t* level_indices, int32_t* means_x10, int32_t* weights_x100,
                        int32_t* variances_x10) override;

  // Clears the recurrent states of the bottleneck and the side classifier, and restarts the
  // decisions. The magnitude mean and the upper band's state stay.
  int32_t ResetState() override;

  uint32_t GetStateIndex() override;

 private:
  void Restarted(PresenterModel& model) override { model.Restart(mode_); }

  const uint32_t mode_;
};

}  // namespace quorvelex::webrtc
