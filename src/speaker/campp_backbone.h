#pragma once

#include <array>

#include "speaker/dense_tdnn.h"
#include "speaker/statistics_pooling.h"
#include "speaker/window.h"

namespace quorvelex {

// From the front end's output to the speaker embedding.
class CamppBackbone {
 public:
  static constexpr int kInputs = 320;

  explicit CamppBackbone(const TdnnKernels& kernels);

  // Reads [frames][kInputs], for 1 to kSpeakerWindowFrames frames.
  void Forward(const float* in, float* embedding_out, int frames);

  const float* pooled_stats() const { return pooled_stats_.data(); }
  void ClearPooledStats() { pooled_stats_.fill(0.0f); }

 private:
  DenseTdnn tdnn_;
  PooledProjection projection_;
  std::array<float, kCamppStatisticsSize> pooled_stats_{};
};

}  // namespace quorvelex
