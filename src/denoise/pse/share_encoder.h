#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "denoise/denoise_calculate.h"
#include "denoise/pse/share_encoder_weights.h"
#include "kernels/aligned.h"
#include "kernels/share_encoder/kernel_table.h"
#include "quorvelex/denoise.h"

namespace quorvelex::webrtc {

using FeatureFrame = Aligned<float, kEncoderFeatures>;

// Turns each frame's stream-1 spectrum into four frames of speaker features, f0 to f3, each the
// output of one causal temporal block over the one before it.
//
// Each encoder has temporal histories of its own, which start from the stored ones when it is
// built and only ever move on: Init and Release leave them alone. It serves one thread at a time,
// except `SetFeatureSink`.
class JointPSEShareEncoder {
 public:
  JointPSEShareEncoder();
  ~JointPSEShareEncoder();
  JointPSEShareEncoder(const JointPSEShareEncoder&) = delete;
  JointPSEShareEncoder& operator=(const JointPSEShareEncoder&) = delete;

  // Installs the kernels for `level`, restarts the magnitude mean, and allocates the work buffers
  // unless they are there. Returns 0; throws if memory is short.
  int32_t Init(CpuFeatureLevel level);

  // Frees the work buffers. Returns true.
  bool Release();

  bool bound() const { return bound_ != nullptr; }

  // Only while bound. Reads the stream-1 spectrum alone, and hands the features to the sink.
  void Process(const DenoiseCalcInput& input);

  // Copies f3 unless `out` is null, and sets `count` to its size unless that is null.
  void GetLastFeatureFrame(float* out, uint32_t* count) const;

  // Copies each frame whose destination is not null.
  void GetFeatureFrames(float* f0, float* f1, float* f2, float* f3) const;

  // Null removes the sink. Any thread may call it; the sink is called on the one that processes.
  int32_t SetFeatureSink(IDenoiseFeatureSink* sink);

 private:
  struct Bound;

  void NormalizeMagnitude(const float* spectrum, BinValues& normalized);

  const ShareEncoderKernelTable* kernels_ = nullptr;
  std::unique_ptr<Bound> bound_;
  std::array<Aligned<float, pse::kLongestHistory * kTemporalChannels>, pse::kTemporalBlocks>
      histories_;
  std::atomic<IDenoiseFeatureSink*> feature_sink_ = nullptr;
};

}  // namespace quorvelex::webrtc
