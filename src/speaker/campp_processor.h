#pragma once

#include <memory>
#include <vector>

#include "quorvelex/cpu_feature_level.h"
#include "speaker/campp_extractor.h"

namespace quorvelex {

// An extractor with the buffers for one whole window. Its owner initialises and sizes them.
struct CamppProcessor {
  bool ready = false;  // the extractor's `Init` has succeeded, and the buffers have their sizes
  std::unique_ptr<CamppExtractor> extractor;
  std::vector<float> pcm;    // kSpeakerWindowSamples once ready
  std::vector<float> fbank;  // kSpeakerWindowFbankSize once ready
  CpuFeatureLevel cpu_level = CpuFeatureLevel::None;
};

// Gives a processor without an extractor one for its level from `factory`, not yet initialised, and
// keeps one that it already has. Null does nothing. Throws what the factory throws: std::bad_alloc.
inline void EnsureCamppExtractor(CamppProcessor* processor,
                                 const CamppExtractorFactory& factory = CreateCamppExtractor) {
  if (processor != nullptr && !processor->extractor) {
    processor->extractor = factory(processor->cpu_level);
  }
}

}  // namespace quorvelex
