#pragma once

#include <memory>

#include "kernels/pse_speaker/kernel_table.h"
#include "quorvelex/denoise.h"

namespace quorvelex::webrtc {

// 155 frames of 160 floats, the oldest first: one of the encoder's four feature streams.
inline constexpr int kFeatureHistorySize = kHistoryFrames * kHistoryFeatures;

// Turns four feature histories into a speaker embedding: the frames' features are fused, weighed
// by an attention over the frames, pooled, projected and standardised. The embedding does not
// have unit length. It serves one thread at a time.
class JointPSESpeakerHeader {
 public:
  JointPSESpeakerHeader();
  ~JointPSESpeakerHeader();
  JointPSESpeakerHeader(const JointPSESpeakerHeader&) = delete;
  JointPSESpeakerHeader& operator=(const JointPSESpeakerHeader&) = delete;

  // Installs the kernels for `level`, and allocates the work buffers unless they are there. Throws
  // if memory is short.
  void Init(CpuFeatureLevel level);

  // Frees the work buffers.
  void Release();

  bool bound() const { return bound_ != nullptr; }

  // Only while bound. Each history has kFeatureHistorySize floats. Returns kSpeakerEmbeddingSize
  // floats, which the next call overwrites. Depends on nothing but the histories.
  const float* Compute(const float* h0, const float* h1, const float* h2, const float* h3);

 private:
  struct Bound;

  const PseSpeakerKernelTable* kernels_ = nullptr;
  std::unique_ptr<Bound> bound_;
};

}  // namespace quorvelex::webrtc
