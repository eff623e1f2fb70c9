/*
 * Takes one frame through spectral analysis, the denoiser, the scoring network and synthesis, in
 * that order. The spectra live in a member array that both networks read. A stream that did not
 * come keeps its previous spectrum there, so only its present flag tells the denoiser that the
 * slot is stale.
 */
#include "light_zero_pai/frame_analyser.h"

namespace quorvelex {

void LightZeroPAINetworkAnalyser::Build(CpuFeatureLevel level) {
  denoiser_.Init(level, nullptr);
  detector_.Init(level);
}

void LightZeroPAINetworkAnalyser::Reset() {
  // The denoiser is cleared only once Init has given it kernels.
  if (denoiser_.initialised()) denoiser_.ClearState();
  detector_.Reset();
}

void LightZeroPAINetworkAnalyser::Analyse(const LightZeroPAIFrame& frame,
                                          LightZeroPAIFrameAnalysis& analysis) {
  const bool present[] = {true, frame.stream2_present, frame.stream3_present};
  for (int s = 0; s < 3; ++s) {
    // Slots count from 0 and front-end streams from 1, so slot 2 is analysed as stream 3.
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
  // The denoiser leaves the input spectra as they were.
  analysis.scores = detector_.ready() ? detector_.Forward(spectra_[0]) : LightZeroPAIScores{};

  analysis.denoised = front_end_.Synthesize(output.spectrum1, 1, frame.low_latency);
  // The other streams are not measured; their synthesis keeps them in step.
  if (output.stream2_present) front_end_.Synthesize(output.spectrum2, 2, frame.low_latency);
  if (output.stream3_present) front_end_.Synthesize(output.spectrum3, 3, frame.low_latency);
}

}  // namespace quorvelex
