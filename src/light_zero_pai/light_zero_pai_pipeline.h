#pragma once

#include <array>
#include <cstdint>

#include "common_audio/stft_front_end.h"
#include "light_zero_pai/denoise_calculate_light_zero_pai.h"
#include "light_zero_pai/level_window.h"
#include "light_zero_pai/light_zero_pai_decision.h"
#include "light_zero_pai/light_zero_pai_detector_net.h"
#include "light_zero_pai/light_zero_pai_gate.h"
#include "light_zero_pai/step_window.h"
#include "quorvelex/light_zero_pai.h"

namespace quorvelex {

// One pushed frame: the streams and which of them came.
struct LightZeroPAIFrame {
  std::array<AudioFrame, 3> streams{};
  bool stream2_present = false;
  bool stream3_present = false;
  bool low_latency = false;
};

// What one frame goes through: analysis, the light denoiser and synthesis, the quality scores,
// and every 20th frame a 200 ms step of the gates and the decision. Serves one thread at a time;
// allocates nothing once built.
class LightZeroPAIPipeline {
 public:
  static constexpr int kFramesPerStep = 20;

  LightZeroPAIPipeline();

  // Installs both networks' kernels for `level`, and starts afresh.
  void Build(CpuFeatureLevel level);

  // Forgets every measurement, score, gate state and result, but not the front end's past.
  void Reset();

  // Analyses one frame and records its level before and after denoising, and its scores.
  void Analyse(const LightZeroPAIFrame& frame);
  // Whether the frame just analysed ends a 200 ms step; the first after a reset does.
  bool StepDue() const { return frame_count_ % kFramesPerStep == 0; }
  // The step, with the host's part of it.
  void Step(const LightZeroPAIHostStep& host);
  void EndFrame() { ++frame_count_; }

  const LightZeroPAIGateResult& detector_result() const { return detector_result_; }
  const LightZeroPAIGate& detector_gate() const { return detector_gate_; }
  const LightZeroPAIDecision& decision() const { return decision_; }
  uint64_t step_count() const { return step_count_; }
  const LightZeroPAIMeasurements& measurements() const { return measured_; }

 private:
  static constexpr int kActivityFrames = 20;  // 200 ms
  static constexpr int kScoreFrames = 100;    // 1 s

  void Score(const SplitSpectrum& spectrum);
  void Synthesize(const DenoiseCalcOutput& output, const LightZeroPAIFrame& frame);

  StftFrontEnd front_end_;
  webrtc::DenoiseCalculateLightZeroPAI denoiser_;
  LightZeroPAIDetectorNet detector_;
  std::array<SplitSpectrum, 3> spectra_{};
  LightZeroPAIGate detector_gate_{kDetectorGateConfig};
  LightZeroPAIGateResult detector_result_;
  LightZeroPAIDecision decision_{kDecisionConfig};

  StepWindow<float, kActivityFrames> vad_;
  StepWindow<float, kScoreFrames> sig_;
  StepWindow<float, kScoreFrames> bak_;
  StepWindow<float, kScoreFrames> ovr_;
  LevelWindow input_level_;
  LevelWindow output_level_;
  LightZeroPAIMeasurements measured_;
  int64_t frame_count_ = 0;
  uint64_t step_count_ = 0;
};

}  // namespace quorvelex
