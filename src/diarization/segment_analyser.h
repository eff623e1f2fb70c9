// Turns the audio of one segment into its speaker embedding and overlap decision.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "diarization/model_bridge.h"
#include "quorvelex/cpu_feature_level.h"
#include "quorvelex/diarization.h"
#include "speaker/campp_extractor.h"
#include "speaker/osd_detector.h"

namespace quorvelex {

struct SegmentFeatures {
  std::array<float, kDiarizationEmbeddingSize> embedding;
  float one_talker;
  float overlap;
  // The pooled statistics of the back end that computed the embedding; null when it has none.
  const float* statistics;
};

// For thread 1 alone. Only Init and the compiled models' load allocate much.
class SegmentAnalyser {
 public:
  virtual ~SegmentAnalyser() = default;

  virtual bool Init() = 0;
  // Loads the compiled models once when the module was asked to use them; nothing otherwise.
  virtual std::optional<ModelBridge::LoadResult> LoadModels(
      const std::function<bool()>& stop_requested) = 0;
  // Whether the compiled embedding model now computes the embeddings.
  virtual bool compiled_embedding_ready() const = 0;
  // Reads up to kMaxAnalysisSamples of audio in [-1, 1), which it may scale in place.
  virtual void Analyse(std::span<float> pcm, SegmentFeatures& out) = 0;
};

using SegmentAnalyserFactory =
    std::function<std::unique_ptr<SegmentAnalyser>(CpuFeatureLevel level, bool use_coreml)>;

// The speaker networks on the CPU, with the compiled models in their place where these load.
std::unique_ptr<SegmentAnalyser> CreateNetworkAnalyser(
    CpuFeatureLevel level, bool use_coreml,
    const CamppExtractorFactory& make_extractor = CreateCamppExtractor,
    const OsdDetectorFactory& make_detector = CreateOsdDetector);

}  // namespace quorvelex
