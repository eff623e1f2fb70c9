#include "denoise/pse/pse_denoise_calculate_wrapper.h"

#include <utility>

#include "denoise/mask_shaping.h"

namespace quorvelex::webrtc {
namespace {

struct Variant {
  DenoiseMode mode;
  uint32_t inner_id;
};

constexpr std::array<Variant, 6> kVariants = {
    {{6, 6}, {7, 7}, {9, 16}, {13, 11}, {15, 14}, {16, 15}}};

DenoiseMode ModeOf(uint32_t inner_id) {
  for (const Variant& variant : kVariants) {
    if (variant.inner_id == inner_id) return variant.mode;
  }
  return kVariants[1].mode;
}

}  // namespace

uint32_t PSEDenoiseCalculateWrapper::InnerId(DenoiseMode mode) {
  for (const Variant& variant : kVariants) {
    if (variant.mode == mode) return variant.inner_id;
  }
  return kVariants[1].inner_id;
}

PSEDenoiseCalculateWrapper::PSEDenoiseCalculateWrapper(uint32_t inner_id)
    : head_(ModeOf(inner_id), inner_id) {}

int32_t PSEDenoiseCalculateWrapper::Init(CpuFeatureLevel level, const float* speaker_embedding) {
  if (encoder_) encoder_->Init(level);
  head_.Init(level, speaker_embedding);
  return 0;
}

bool PSEDenoiseCalculateWrapper::Release() {
  const bool released = encoder_ ? encoder_->Release() : true;
  head_.Release();
  return released;
}

void PSEDenoiseCalculateWrapper::Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) {
  if (!encoder_ || !encoder_->bound()) {
    PassSpectraThrough(input, pass_through_.record());
    output = pass_through_.record();
    return;
  }
  encoder_->Process(input);
  encoder_->GetLastFeatureFrame(feature_.data(), nullptr);
  head_.Process(input, feature_.data(), output);
}

int32_t PSEDenoiseCalculateWrapper::SetSharedEncoder(
    const std::shared_ptr<JointPSEShareEncoder>& encoder, uint32_t /*mode_mask*/) {
  encoder_ = encoder;
  return 0;
}

}  // namespace quorvelex::webrtc
