#pragma once

#include <cstdint>
#include <memory>

#include "denoise/denoise_calculate.h"
#include "denoise/mask_shaping.h"
#include "denoise/spectral_features.h"

namespace quorvelex::webrtc {

// The life cycle and the frame of the two 8-bit networks. A Model has
//
//   static constexpr uint32_t kModelId;
//   static const Table& InstallKernels(CpuFeatureLevel level);
//   explicit Model(const Table& kernels);
//   void PredictMask(const float* spectrum, const BinValues& magnitude, BinValues&, BinValues&);
//   high_band::Network<...> high_band;
template <class Model>
class QuantizedDenoiser : public IDenoiseCalculate {
 public:
  // Restarts the magnitude mean. The recurrent states start afresh only after `Release`.
  int32_t Init(CpuFeatureLevel level, const float* /*speaker_embedding*/) final {
    const auto& kernels = Model::InstallKernels(level);
    magnitude_.Restart();
    if (!model_) model_ = std::make_unique<Model>(kernels);
    Restarted(*model_);
    return 0;
  }

  bool Release() final {
    model_.reset();
    return true;
  }

  void Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) final {
    if (input.frame_flag == kSkipFrameFlag) {
      PassSpectraThrough(input, output_.record());
      output = output_.record();
      return;
    }
    BinValues mask_re;
    BinValues mask_im;
    model_->PredictMask(input.spectrum1, magnitude_.Update(input.spectrum1), mask_re, mask_im);
    DenoiseCalcOutput& record = output_.record();
    BoundAndShapeMask(MaskBound::kRational, Model::kModelId, input, record, mask_re, mask_im);
    FinishDenoiseFrame(input, record, output, HighBandLimit{},
                       [this](const DenoiseCalcInput& in, const DenoiseCalcOutput& out) {
                         return model_->high_band.Predict(in, out);
                       });
  }

 protected:
  // Null before `Init` and after `Release`.
  Model* model() { return model_.get(); }

  // Runs at the end of every `Init`, with the model in place.
  virtual void Restarted(Model& /*model*/) {}

 private:
  NormalizedMagnitude magnitude_;
  std::unique_ptr<Model> model_;
  OwnedDenoiseOutput output_;
};

}  // namespace quorvelex::webrtc
