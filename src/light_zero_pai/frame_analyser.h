#pragma once

#include <array>
#include <memory>

#include "common_audio/stft_front_end.h"
#include "light_zero_pai/denoise_calculate_light_zero_pai.h"
#include "light_zero_pai/light_zero_pai_detector_net.h"

namespace quorvelex {

// One pushed frame: the streams and which of them came.
struct LightZeroPAIFrame {
  std::array<AudioFrame, 3> streams{};
  bool stream2_present = false;
  bool stream3_present = false;
  bool low_latency = false;
};

// What the networks make of one frame.
struct LightZeroPAIFrameAnalysis {
  AudioFrame denoised{};  // stream 1, as the light denoiser leaves it
  LightZeroPAIScores scores;
};

// The networks' part of the detector, behind an interface so that tests can script it.
class LightZeroPAIAnalyser {
 public:
  virtual ~LightZeroPAIAnalyser() = default;

  // Readies the networks for `level`, and starts afresh.
  virtual void Build(CpuFeatureLevel level) = 0;
  // Forgets the networks' past frames.
  virtual void Reset() = 0;
  // Only once built. Allocates nothing.
  virtual void Analyse(const LightZeroPAIFrame& frame, LightZeroPAIFrameAnalysis& analysis) = 0;
};

// Analysis, the light denoiser and synthesis, and the quality and voice-activity scores of the
// unprocessed stream 1. The front end's past survives Reset.
class LightZeroPAINetworkAnalyser final : public LightZeroPAIAnalyser {
 public:
  LightZeroPAINetworkAnalyser() { front_end_.Init(); }

  void Build(CpuFeatureLevel level) override;
  void Reset() override;
  void Analyse(const LightZeroPAIFrame& frame, LightZeroPAIFrameAnalysis& analysis) override;

 private:
  StftFrontEnd front_end_;
  webrtc::DenoiseCalculateLightZeroPAI denoiser_;
  LightZeroPAIDetectorNet detector_;
  std::array<SplitSpectrum, 3> spectra_{};
};

}  // namespace quorvelex
