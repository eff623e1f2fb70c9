#pragma once

#include <cstdint>
#include <memory>

#include "light_zero_pai/frame_analyser.h"
#include "light_zero_pai/level_window.h"
#include "light_zero_pai/light_zero_pai_decision.h"
#include "light_zero_pai/light_zero_pai_gate.h"
#include "light_zero_pai/step_window.h"

namespace quorvelex {

// What becomes of each frame: its analysis, the histories of its levels before and after
// denoising and of its scores, and every 20th frame a 200 ms step of the gates and the decision.
// Serves one thread at a time, and allocates nothing once built.
class LightZeroPAIPipeline {
 public:
  static constexpr int kFramesPerStep = 20;

  explicit LightZeroPAIPipeline(std::unique_ptr<LightZeroPAIAnalyser> analyser);

  // Readies the analyser for `level`. Reset before the first frame.
  void Build(CpuFeatureLevel level);

  // Forgets every measurement, score, gate state and result, but not the analysis's own past.
  void Reset();

  // Analyses one frame and records its levels and scores.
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

 private:
  static constexpr int kActivityFrames = 20;  // 200 ms
  static constexpr int kScoreFrames = 100;    // 1 s

  const std::unique_ptr<LightZeroPAIAnalyser> analyser_;
  LightZeroPAIFrameAnalysis analysis_;
  LightZeroPAIGate detector_gate_{kDetectorGateConfig};
  LightZeroPAIGateResult detector_result_;
  LightZeroPAIDecision decision_{kDecisionConfig};

  StepWindow<float, kActivityFrames> vad_;
  StepWindow<float, kScoreFrames> sig_;
  StepWindow<float, kScoreFrames> bak_;
  StepWindow<float, kScoreFrames> ovr_;
  LevelWindow input_level_;
  LevelWindow output_level_;
  int64_t frame_count_ = 0;
  uint64_t step_count_ = 0;
};

}  // namespace quorvelex
