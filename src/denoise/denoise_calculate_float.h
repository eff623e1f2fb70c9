/*
 * Declares a shared base that does all the per-frame work and three variants that supply it with
 * weights and a model id. The base asks for the weights in Init, not in its constructor, because
 * the virtual call reaches the variant's override only once the whole object exists.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "denoise/denoise_calculate.h"
#include "denoise/float_unet.h"
#include "denoise/spectral_features.h"

namespace quorvelex::webrtc {

// The single-precision denoise networks. They have no upper-band stage and skip no frame.
class DenoiseCalculateFloat : public IDenoiseCalculate {
 public:
  // Restarts the magnitude mean. The recurrent state starts afresh only after `Release`.
  int32_t Init(CpuFeatureLevel level, const float* speaker_embedding) override;
  // Frees just the network. The magnitude mean stays until the next Init restarts it.
  bool Release() override;
  void Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) override;

 protected:
  explicit DenoiseCalculateFloat(uint32_t model_id) : model_id_(model_id) {}

 private:
  // Returns weights with static storage, so the reference outlives the network built from it.
  virtual const denoise_float::Weights& LoadModel() const = 0;

  // Tells the mask shaping which model made the mask; 0, 2 and 5 equal the modes for which the
  // factory creates these classes.
  const uint32_t model_id_;
  NormalizedMagnitude magnitude_;
  std::unique_ptr<denoise_float::Unet> unet_;
  OwnedDenoiseOutput output_;
};

class DenoiseCalculateFloatNormal final : public DenoiseCalculateFloat {
 public:
  DenoiseCalculateFloatNormal() : DenoiseCalculateFloat(0) {}

 private:
  const denoise_float::Weights& LoadModel() const override;
};

class DenoiseCalculateFloatHeadset final : public DenoiseCalculateFloat {
 public:
  DenoiseCalculateFloatHeadset() : DenoiseCalculateFloat(2) {}

 private:
  const denoise_float::Weights& LoadModel() const override;
};

class DenoiseCalculateFloatAggressive final : public DenoiseCalculateFloat {
 public:
  DenoiseCalculateFloatAggressive() : DenoiseCalculateFloat(5) {}

 private:
  const denoise_float::Weights& LoadModel() const override;
};

}  // namespace quorvelex::webrtc
