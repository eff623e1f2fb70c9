#include "light_zero_pai/light_zero_pai_pipeline.h"

namespace quorvelex {
namespace {

constexpr float kSampleScale = 1.0f / 32768.0f;

void ToFloats(const AudioFrame& samples, float* out) {
  for (int i = 0; i < kFrameSamples; ++i) out[i] = samples[i] * kSampleScale;
}

}  // namespace

LightZeroPAIPipeline::LightZeroPAIPipeline() { front_end_.Init(); }

void LightZeroPAIPipeline::Build(CpuFeatureLevel level) {
  denoiser_.Init(level, nullptr);
  detector_.Init(level);
  Reset();
}

void LightZeroPAIPipeline::Reset() {
  if (denoiser_.initialised()) denoiser_.ClearState();
  detector_.Reset();
  detector_gate_.Reset();
  decision_.Reset();
  vad_.Clear();
  sig_.Clear();
  bak_.Clear();
  ovr_.Clear();
  input_level_.Clear();
  output_level_.Clear();
  detector_result_ = {};
  measured_ = {};
  frame_count_ = 0;
  step_count_ = 0;
}

void LightZeroPAIPipeline::Analyse(const LightZeroPAIFrame& frame) {
  const bool present[] = {true, frame.stream2_present, frame.stream3_present};
  for (int s = 0; s < 3; ++s) {
    if (present[s]) front_end_.Analyze(frame.streams[s], spectra_[s], s + 1, frame.low_latency);
  }
  const DenoiseCalcInput input = {.spectrum1 = spectra_[0].data(),
                                  .spectrum2 = spectra_[1].data(),
                                  .spectrum3 = spectra_[2].data(),
                                  .stream2_present = frame.stream2_present,
                                  .stream3_present = frame.stream3_present,
                                  .frame_flag = 0};
  DenoiseCalcOutput output;
  denoiser_.Process(input, output);
  Score(spectra_[0]);
  Synthesize(output, frame);
}

void LightZeroPAIPipeline::Score(const SplitSpectrum& spectrum) {
  const LightZeroPAIScores scores = detector_.ready() ? detector_.Forward(spectrum)
                                                      : LightZeroPAIScores{};
  vad_.Push(scores.vad);
  sig_.Push(scores.sig);
  bak_.Push(scores.bak);
  ovr_.Push(scores.ovr);
}

void LightZeroPAIPipeline::Synthesize(const DenoiseCalcOutput& output,
                                      const LightZeroPAIFrame& frame) {
  const AudioFrame& denoised = front_end_.Synthesize(output.spectrum1, 1, frame.low_latency);
  // Only stream 1 is measured; the others' synthesis keeps their streams in step.
  if (output.stream2_present) front_end_.Synthesize(output.spectrum2, 2, frame.low_latency);
  if (output.stream3_present) front_end_.Synthesize(output.spectrum3, 3, frame.low_latency);

  std::array<float, kFrameSamples> levels;
  ToFloats(frame.streams[0], levels.data());
  input_level_.Push(levels.data());
  ToFloats(denoised, levels.data());
  output_level_.Push(levels.data());
}

void LightZeroPAIPipeline::Step(const LightZeroPAIHostStep& host) {
  measured_ = {.supp_db = input_level_.LevelDb() - output_level_.LevelDb(),
               .vad200 = vad_.ExactMean(),
               .mos_sig_1s = sig_.ExactMean(),
               .mos_bak_1s = bak_.ExactMean(),
               .mos_ovr_1s = ovr_.ExactMean()};
  detector_result_ = detector_gate_.Update(true, measured_);
  decision_.Step(host, detector_result_.active != 0, measured_);
  ++step_count_;
}

}  // namespace quorvelex
