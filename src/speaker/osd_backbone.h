#pragma once

#include <array>

#include "speaker/dense_tdnn.h"
#include "speaker/statistics_pooling.h"

namespace quorvelex {

// From the front end's output to the probabilities of one talker and of overlap.
class OsdBackbone {
 public:
  static constexpr int kInputs = 120;

  explicit OsdBackbone(const TdnnKernels& kernels);

  // Reads [frames][kInputs], for 1 to kSpeakerWindowFrames frames.
  void Forward(const float* features, float* probs, int frames);

 private:
  void DenseLayer(const NormedConv& layer, const float* in, float* out) const;

  const TdnnKernels& kernels_;
  DenseTdnn tdnn_;
  PooledProjection projection_;
  std::array<NormedConv, 3> dense_;
};

}  // namespace quorvelex
