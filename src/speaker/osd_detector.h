#pragma once

#include <functional>
#include <memory>

#include "quorvelex/cpu_feature_level.h"
#include "speaker/window.h"

namespace quorvelex {

// Positions in the detector's answer.
inline constexpr int kOsdOneTalker = 0;
inline constexpr int kOsdOverlap = 1;
inline constexpr int kOsdClasses = 2;

// Tells whether up to 3 s of speech hold more than one talker. For one thread at a time; detectors
// share nothing that changes. Only `Init` allocates.
class OsdDetector {
 public:
  virtual ~OsdDetector() = default;

  // Builds the network. Returns false if memory runs out, and may then be tried again. Once it has
  // succeeded, further calls do nothing.
  virtual bool Init() = 0;

  // Divides `samples` of 16 kHz audio by their peak, in place, and writes their filterbank to
  // `fbank_out` as [kFbankBins][FbankFrameCount(samples)]. Unless `features_only`, also writes
  // kOsdClasses probabilities to `probs`. A window too short for a frame is one talker for certain.
  // Does nothing before `Init`.
  virtual void Detect(float* pcm, float* probs, int samples, float* fbank_out,
                      bool features_only) = 0;
};

// The SSE or generic build, not yet initialised. Throws std::bad_alloc.
std::unique_ptr<OsdDetector> CreateOsdDetector(CpuFeatureLevel level);

// How a module makes its detector: CreateOsdDetector, or in a test one that makes a scripted
// detector.
using OsdDetectorFactory = std::function<std::unique_ptr<OsdDetector>(CpuFeatureLevel)>;

}  // namespace quorvelex
