#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "denoise/denoise_calculate.h"
#include "denoise/pse/denoise_header.h"
#include "denoise/pse/share_encoder.h"

namespace quorvelex::webrtc {

// The network of the personalised modes: the shared encoder's latest features and the speaker
// embedding give a mask that keeps the enrolled speaker's voice, and the upper band follows it.
class PSEDenoiseCalculateWrapper final : public IDenoiseCalculate {
 public:
  // Takes the id that CreateDenoiseCalculate gives each personalised mode.
  explicit PSEDenoiseCalculateWrapper(uint32_t inner_id);

  // A new network's embedding is zero until one is given.
  int32_t Init(CpuFeatureLevel level, const float* speaker_embedding) override;
  bool Release() override;
  // Without an encoder, passes the frame through.
  void Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) override;
  int32_t SetSharedEncoder(const std::shared_ptr<JointPSEShareEncoder>& encoder,
                           uint32_t mode_mask) override;

  // The inner id of each personalised mode.
  static uint32_t InnerId(DenoiseMode mode);

 private:
  std::shared_ptr<JointPSEShareEncoder> encoder_;
  JointPSEDenoiseHeader head_;
  FeatureFrame feature_{};
  OwnedDenoiseOutput pass_through_;
};

}  // namespace quorvelex::webrtc
