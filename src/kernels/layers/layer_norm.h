// A norm over the channels of one position, with a scale and a shift per channel.
#pragma once

#include <cmath>

#include "kernels/simd/scalar.h"

namespace quorvelex {

struct LayerNormWeights {
  const float* gamma;
  const float* beta;
};

// In place, over `channels` values. Sums in order, so that every build gives the same bits;
// `Lanes` only ties the code to its build.
template <class Lanes>
QUORVELEX_INLINE void LayerNorm(float* values, int channels, const LayerNormWeights& norm) {
  float sum = 0.0f;
  for (int c = 0; c < channels; ++c) sum += values[c];
  const float mean = sum / static_cast<float>(channels);
  float squares = 0.0f;
  for (int c = 0; c < channels; ++c) {
    const float deviation = values[c] - mean;
    squares += deviation * deviation;
  }
  const float root = std::sqrt(squares / static_cast<float>(channels) + 1e-5f);
  for (int c = 0; c < channels; ++c) {
    values[c] = (values[c] - mean) * norm.gamma[c] / root + norm.beta[c];
  }
}

}  // namespace quorvelex
