#pragma once

#include <functional>
#include <memory>

#include "quorvelex/cpu_feature_level.h"
#include "speaker/window.h"

namespace quorvelex {

// Turns up to 3 s of speech into a speaker embedding. For one thread at a time; extractors share
// nothing that changes. Only `Init` allocates.
class CamppExtractor {
 public:
  virtual ~CamppExtractor() = default;

  // Builds the network. Returns false if memory runs out, and may then be tried again. Once it has
  // succeeded, further calls do nothing.
  virtual bool Init() = 0;

  // Reads `samples` of 16 kHz audio with full scale at 1, and writes their filterbank to
  // `fbank_out` as [kFbankBins][FbankFrameCount(samples)]. Unless `features_only`, also writes
  // kCamppEmbeddingSize floats to `embedding_out`, not scaled to unit length, and renews the pooled
  // statistics. A window too short for a frame gives zeros for both. Does nothing before `Init`.
  virtual void ExtractEmbedding(const float* pcm, float* embedding_out, int samples,
                                float* fbank_out, bool features_only) = 0;

  // The kCamppStatisticsSize floats that the latest embedding was made from: 140 channel means,
  // then their standard deviations. Null before `Init`, then always the same address, with zeros
  // until the first embedding.
  virtual const float* GetPooledStatistics() const = 0;
};

// The AVX, SSE or generic build, not yet initialised. Throws std::bad_alloc.
std::unique_ptr<CamppExtractor> CreateCamppExtractor(CpuFeatureLevel level);

// How a module makes its extractor: CreateCamppExtractor, or in a test one that makes a scripted
// extractor.
using CamppExtractorFactory = std::function<std::unique_ptr<CamppExtractor>(CpuFeatureLevel)>;

}  // namespace quorvelex
