// Runs the library's speaker networks on windows of speech, for the evaluation of their weights:
//   quorvelex-speaker-windows IN OUT
// IN holds windows of kSpeakerWindowSamples 16-bit samples, one after another; OUT gets for each
// the kCamppEmbeddingSize floats of its embedding and the kOsdClasses probabilities of the overlap
// detector, as 32-bit floats in the machine's order.
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

#include "platform/cpu_features.h"
#include "speaker/campp_extractor.h"
#include "speaker/osd_detector.h"
#include "speaker/window.h"

namespace {

using quorvelex::kCamppEmbeddingSize;
using quorvelex::kOsdClasses;
using quorvelex::kSpeakerWindowFbankSize;
using quorvelex::kSpeakerWindowSamples;

int Run(const char* input_path, const char* output_path) {
  std::ifstream input(input_path, std::ios::binary);
  std::ofstream output(output_path, std::ios::binary);
  if (!input || !output) {
    std::cerr << "quorvelex-speaker-windows: cannot open " << (input ? output_path : input_path)
              << '\n';
    return 1;
  }
  const quorvelex::CpuFeatureLevel level = quorvelex::DetectCpuFeatureLevel();
  const auto extractor = quorvelex::CreateCamppExtractor(level);
  const auto detector = quorvelex::CreateOsdDetector(level);
  if (!extractor->Init() || !detector->Init()) return 1;
  std::vector<int16_t> codes(kSpeakerWindowSamples);
  std::vector<float> pcm(kSpeakerWindowSamples);
  std::vector<float> fbank(kSpeakerWindowFbankSize);
  std::array<float, kCamppEmbeddingSize + kOsdClasses> result{};
  while (input.read(reinterpret_cast<char*>(codes.data()), kSpeakerWindowSamples * 2)) {
    for (int i = 0; i < kSpeakerWindowSamples; ++i) pcm[i] = codes[i] / 32768.0f;
    extractor->ExtractEmbedding(pcm.data(), result.data(), kSpeakerWindowSamples, fbank.data(),
                                false);
    detector->Detect(pcm.data(), result.data() + kCamppEmbeddingSize, kSpeakerWindowSamples,
                     fbank.data(), false);
    output.write(reinterpret_cast<const char*>(result.data()), sizeof(result));
  }
  return output ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quorvelex-speaker-windows IN OUT\n";
    return 2;
  }
  return Run(argv[1], argv[2]);
}
