// Speaker enrolment: ModuleKind::OpenMicSpeakerEmb turns about 1.55 s of the speaker's features
// into one embedding of kSpeakerEmbeddingSize floats, which a host passes to the personalised
// denoise modes with IDenoiseProcessing::SetSpeakerEmbedding.
//
// Inline, everything runs on the caller's thread: either ProcessAudio for every frame and Flush
// whenever an embedding is wanted, or PushFeatures with histories gathered elsewhere (from a
// denoise module's IDenoiseFeatureSink, say). Otherwise PushFeatures queues its histories for a
// worker thread, which computes one embedding for each.
#pragma once

#include <cstdint>

#include "quorvelex/denoise.h"

namespace quorvelex {

// One history of feature frames: kFeatureHistoryFrames frames of kFeatureFrameSize floats, the
// oldest first. History k holds the features f<k> of IDenoiseFeatureSink, and its first and last
// kFeatureHistoryMargins[k] frames are zero.
inline constexpr int kFeatureHistoryFrames = 155;
inline constexpr int kFeatureFrameSize = 160;
inline constexpr uint32_t kFeatureHistorySize = kFeatureHistoryFrames * kFeatureFrameSize;
inline constexpr int kFeatureHistoryMargins[4] = {0, 2, 6, 14};

class OpenMicSpeakerEmbCallback {
 public:
  // Slot 0. The embedding is valid only during the call. It is null if the module was stopped
  // before it came to a queued request.
  virtual void OnSpeakerEmbedding(const float* embedding) = 0;

 protected:
  ~OpenMicSpeakerEmbCallback() = default;
};

// The callback runs on the worker thread, or inline on the caller's. It may call Start and Stop.
class IOpenMicSpeakerEmb {
 public:
  // Slot 0. Empties the queue and, in worker mode, starts the worker if it does not run. While
  // started, it changes nothing and returns true. Returns false if the thread is refused.
  virtual bool Start(OpenMicSpeakerEmbCallback* callback, bool inline_mode) = 0;

  // Slot 1. Empties the queue; requests queued later are reported with a null embedding. The
  // worker lives on. Returns true.
  virtual bool Stop() = 0;

  // Slot 2. While started, Flush(nullptr, 0) computes an embedding of the last 155 frames that
  // ProcessAudio has seen; other arguments do nothing. Returns 0.
  virtual int32_t Flush(const void* data, int32_t length) = 0;

  // Slot 3. Four histories of `count` floats, which must be kFeatureHistorySize. Inline, the
  // embedding comes at once. A request that is refused, or finds 19 waiting, is dropped.
  virtual void PushFeatures(const float* h0, const float* h1, const float* h2, const float* h3,
                            uint32_t count) = 0;

  // Slot 4. Inline only: one frame of kFrameSamples samples of each of the three streams, none of
  // which may be null. Only the first is heard. Allocates on the first call.
  virtual void ProcessAudio(const int16_t* s1, const int16_t* s2, const int16_t* s3) = 0;

  // Slots 5 and 6. Hosts destroy modules through IQuorvelExtension::DestroyModule.
 protected:
  virtual ~IOpenMicSpeakerEmb() = default;
};

}  // namespace quorvelex
