// Runs the LightZeroPAI detector's two networks on a recording, for the evaluation of their
// weights:
//   quorvelex-light-zero-pai-frames IN OUT
// IN holds 16 kHz 16-bit samples; OUT gets for each whole frame of kFrameSamples the scores sig,
// bak, ovr and vad, then the frame as the light denoiser leaves it on the 16-bit scale, all as
// 32-bit floats in the machine's order.
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>

#include "light_zero_pai/frame_analyser.h"
#include "platform/cpu_features.h"

namespace {

using quorvelex::kFrameSamples;

int Run(const char* input_path, const char* output_path) {
  std::ifstream input(input_path, std::ios::binary);
  std::ofstream output(output_path, std::ios::binary);
  if (!input || !output) {
    std::cerr << "quorvelex-light-zero-pai-frames: cannot open "
              << (input ? output_path : input_path) << '\n';
    return 1;
  }
  quorvelex::LightZeroPAINetworkAnalyser analyser;
  analyser.Build(quorvelex::DetectCpuFeatureLevel());
  quorvelex::LightZeroPAIFrame frame;
  quorvelex::LightZeroPAIFrameAnalysis analysis;
  std::array<float, 4 + kFrameSamples> result{};
  while (input.read(reinterpret_cast<char*>(frame.streams[0].data()), kFrameSamples * 2)) {
    analyser.Analyse(frame, analysis);
    const quorvelex::LightZeroPAIScores& scores = analysis.scores;
    result[0] = scores.sig;
    result[1] = scores.bak;
    result[2] = scores.ovr;
    result[3] = scores.vad;
    for (int i = 0; i < kFrameSamples; ++i) result[4 + i] = analysis.denoised[i];
    output.write(reinterpret_cast<const char*>(result.data()), sizeof(result));
  }
  return output ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quorvelex-light-zero-pai-frames IN OUT\n";
    return 2;
  }
  return Run(argv[1], argv[2]);
}
