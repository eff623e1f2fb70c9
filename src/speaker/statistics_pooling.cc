/*
 * Reduces a map of frames to the mean and deviation of each channel, then projects that vector and
 * normalises it. PooledProjection works out its deviations once, so that Forward only subtracts
 * and divides.
 */
#include "speaker/statistics_pooling.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {

void ChannelMeans(InputRows in, int channels, int frames, float* means) {
  std::fill_n(means, channels, 0.0f);
  for (int t = 0; t < frames; ++t) {
    for (int c = 0; c < channels; ++c) means[c] += in.Row(t)[c];
  }
  for (int c = 0; c < channels; ++c) means[c] /= static_cast<float>(frames);
}

void PoolStatistics(InputRows in, int channels, int frames, float* statistics) {
  // The means fill the first half of `statistics` and must be complete before the second pass
  // reads them.
  const float* means = statistics;
  float* deviations = statistics + channels;
  ChannelMeans(in, channels, frames, statistics);
  std::fill_n(deviations, channels, 0.0f);
  // The divisor below would be 0; the deviations are already filled with 0.
  if (frames == 1) return;
  for (int t = 0; t < frames; ++t) {
    for (int c = 0; c < channels; ++c) {
      const float difference = in.Row(t)[c] - means[c];
      deviations[c] += difference * difference;
    }
  }
  for (int c = 0; c < channels; ++c) {
    // For the values 1 and 3 the mean is 2, the squares add up to 2, and the deviation is sqrt(2 /
    // 1), about 1.41.
    deviations[c] = std::sqrt(deviations[c] / static_cast<float>(frames - 1));
  }
}

PooledProjection::PooledProjection(const TdnnKernels& kernels, const ProjectionWeights& weights)
    : kernels_(kernels), weights_(weights), deviations_(weights.conv.config.out_channels) {
  for (size_t c = 0; c < deviations_.size(); ++c) {
    deviations_[c] = BatchNormDeviation(weights.variance[c], BatchNormRoot::kDouble);
  }
}

void PooledProjection::Forward(const float* statistics, float* out) const {
  kernels_.PointwiseConv1d({statistics}, weights_.conv, 1, {out});
  for (size_t c = 0; c < deviations_.size(); ++c) {
    out[c] = (out[c] - weights_.mean[c]) / deviations_[c];
  }
}

}  // namespace quorvelex
