// From a map of at least one frame to one vector. Every sum runs in frame order.
#pragma once

#include <vector>

#include "kernels/speaker/kernel_table.h"

namespace quorvelex {

void ChannelMeans(InputRows in, int channels, int frames, float* means);

// Writes the means, then the unbiased standard deviations, which are 0 for a single frame.
void PoolStatistics(InputRows in, int channels, int frames, float* statistics);

struct ProjectionWeights {
  Conv1dWeights conv;
  const float* mean;
  const float* variance;
};

constexpr ProjectionWeights BindProjection(const WeightScope& layer, int inputs, int outputs) {
  return {BindConv1d(layer / "conv", {inputs, outputs}), layer.Floats("norm.running_mean", outputs),
          layer.Floats("norm.running_var", outputs)};
}

// The layer after the pooling: a matrix, and a normalisation without scale or shift.
class PooledProjection {
 public:
  PooledProjection(const TdnnKernels& kernels, const ProjectionWeights& weights);

  void Forward(const float* statistics, float* out) const;

 private:
  const TdnnKernels& kernels_;
  ProjectionWeights weights_;
  std::vector<float> deviations_;
};

}  // namespace quorvelex
