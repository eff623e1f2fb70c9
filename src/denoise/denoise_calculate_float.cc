/*
 * Runs a single-precision network on the first stream's spectrum and its normalized magnitude,
 * then bounds and shapes the resulting mask into the output record. The variants differ in their
 * weights, bound here at compile time, and in the model id. Init must come before Process, since
 * it builds the network.
 */
#include "denoise/denoise_calculate_float.h"

#include "denoise/mask_shaping.h"
#include "models/float_aggressive.h"
#include "models/float_headset.h"
#include "models/float_normal.h"

namespace quorvelex::webrtc {
namespace {

using denoise_float::Bind;
using denoise_float::Weights;

constexpr Weights kNormal = Bind(WeightScope(models::kFloatNormal));
constexpr Weights kHeadset = Bind(WeightScope(models::kFloatHeadset));
constexpr Weights kAggressive = Bind(WeightScope(models::kFloatAggressive));

}  // namespace

int32_t DenoiseCalculateFloat::Init(CpuFeatureLevel level, const float* /*speaker_embedding*/) {
  const FloatKernelTable& kernels = InstallFloatKernels(level);
  magnitude_.Restart();
  // A repeated Init keeps the existing network, and with it the recurrent state.
  if (!unet_) unet_ = std::make_unique<denoise_float::Unet>(LoadModel(), kernels);
  return 0;
}

bool DenoiseCalculateFloat::Release() {
  unet_.reset();
  return true;
}

void DenoiseCalculateFloat::Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) {
  BinValues mask_re;
  BinValues mask_im;
  // Update advances the running mean, so it must run once per frame.
  unet_->Run(input.spectrum1, magnitude_.Update(input.spectrum1), mask_re, mask_im);
  BoundAndShapeMask(MaskBound::kTanh, model_id_, input, output_.record(), mask_re, mask_im);
  // Copies the masks but just the pointers to the spectra, which stay in output_ and are reused by
  // the next frame.
  output = output_.record();
}

const Weights& DenoiseCalculateFloatNormal::LoadModel() const { return kNormal; }

const Weights& DenoiseCalculateFloatHeadset::LoadModel() const { return kHeadset; }

const Weights& DenoiseCalculateFloatAggressive::LoadModel() const { return kAggressive; }

}  // namespace quorvelex::webrtc
