/*
 * Each frame passes through Analyse, then Step if StepDue says so, then EndFrame, in that order.
 * Analyse adds the frame's scores and its levels before and after denoising to the windows. Step
 * condenses those windows into one set of measurements for the gate and the decision.
 */
#include "light_zero_pai/light_zero_pai_pipeline.h"

#include <array>
#include <utility>

namespace quorvelex {
namespace {

constexpr float kSampleScale = 1.0f / 32768.0f;

std::array<float, kFrameSamples> ToFloats(const AudioFrame& samples) {
  std::array<float, kFrameSamples> out;
  for (int i = 0; i < kFrameSamples; ++i) out[i] = samples[i] * kSampleScale;
  return out;
}

}  // namespace

LightZeroPAIPipeline::LightZeroPAIPipeline(std::unique_ptr<LightZeroPAIAnalyser> analyser)
    : analyser_(std::move(analyser)) {}

void LightZeroPAIPipeline::Build(CpuFeatureLevel level) { analyser_->Build(level); }

void LightZeroPAIPipeline::Reset() {
  analyser_->Reset();
  detector_gate_.Reset();
  decision_.Reset();
  vad_.Clear();
  sig_.Clear();
  bak_.Clear();
  ovr_.Clear();
  input_level_.Clear();
  output_level_.Clear();
  detector_result_ = {};
  frame_count_ = 0;
  step_count_ = 0;
}

void LightZeroPAIPipeline::Analyse(const LightZeroPAIFrame& frame) {
  analyser_->Analyse(frame, analysis_);
  const LightZeroPAIScores& scores = analysis_.scores;
  vad_.Push(scores.vad);
  sig_.Push(scores.sig);
  bak_.Push(scores.bak);
  ovr_.Push(scores.ovr);
  input_level_.Push(ToFloats(frame.streams[0]).data());
  output_level_.Push(ToFloats(analysis_.denoised).data());
}

void LightZeroPAIPipeline::Step(const LightZeroPAIHostStep& host) {
  // The suppression is input level minus output level: -20 dB in and -32 dB out give 12. Windows
  // still filling average what they hold, so the first step after a reset rests on one frame.
  const LightZeroPAIMeasurements measured = {
      .supp_db = input_level_.LevelDb() - output_level_.LevelDb(),
      .vad200 = vad_.ExactMean(),
      .mos_sig_1s = sig_.ExactMean(),
      .mos_bak_1s = bak_.ExactMean(),
      .mos_ovr_1s = ovr_.ExactMean()};
  // The gate goes first, because the decision takes its fresh active flag.
  detector_result_ = detector_gate_.Update(true, measured);
  decision_.Step(host, detector_result_.active != 0, measured);
  ++step_count_;
}

}  // namespace quorvelex
