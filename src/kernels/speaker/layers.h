// The layers of the speaker networks, as their kernels take them. All maps are made of rows: the
// channels of one frame, side by side.
#pragma once

#include <type_traits>
#include <vector>

#include "kernels/layers/float_weights.h"
#include "kernels/simd/scalar.h"
#include "kernels/weight_scope.h"

namespace quorvelex {

// Rows that lie `stride` floats apart, so that a layer can read or write a part of a wider map.
template <class T>
struct StridedRows {
  QUORVELEX_INLINE T* Row(int frame) const { return data + frame * stride; }
  // NOLINTNEXTLINE(google-explicit-constructor): as a pointer becomes a pointer to const.
  QUORVELEX_INLINE operator StridedRows<const float>() const requires(!std::is_const_v<T>) {
    return {data, stride};
  }

  T* data;
  int stride = 0;  // a single row needs none
};
using InputRows = StridedRows<const float>;
using OutputRows = StridedRows<float>;

struct Conv1dConfig {
  int in_channels;
  int out_channels;
  int kernel = 1;
  int stride = 1;
  int padding = 0;  // zero frames at each end
  int dilation = 1;

  constexpr int OutputFrames(int frames) const {
    return (frames + 2 * padding - dilation * (kernel - 1) - 1) / stride + 1;
  }
};

// A convolution along the frames, without a bias.
struct Conv1dWeights {
  Conv1dConfig config;
  const float* weights;  // [kernel][out][in]: a matrix per tap
};

// An archive keeps a convolution's weights [out][in][kernel]. Those of several taps are embedded
// tap by tap, under another name (see BY_TAP in src/speaker/CMakeLists.txt); one tap needs no
// change.
constexpr Conv1dWeights BindConv1d(const WeightScope& conv, const Conv1dConfig& config) {
  return {config, conv.Floats(config.kernel == 1 ? "weight" : "weight_by_tap",
                              config.out_channels * config.in_channels * config.kernel)};
}

struct NormWeights {
  int channels;
  BatchNormWeights arrays;
};

constexpr NormWeights BindNorm(const WeightScope& norm, int channels) {
  return {channels, BindBatchNorm(norm, channels)};
}

// The two halves of a network round their batch norms differently.
enum class NormRounding {
  kFrontEnd,  // (x - mean) / deviation * gamma + beta, with a single-precision root
  kBackbone,  // (x - mean) * gamma / deviation + beta, with a double-precision root
};

// A batch norm with its roots taken.
template <NormRounding kRounding>
struct NormLayer : NormWeights {
  explicit NormLayer(const NormWeights& bound) : NormWeights(bound), deviations(channels) {
    constexpr BatchNormRoot kRoot =
        kRounding == NormRounding::kFrontEnd ? BatchNormRoot::kSingle : BatchNormRoot::kDouble;
    for (int c = 0; c < channels; ++c)
      deviations[c] = BatchNormDeviation(arrays.variance[c], kRoot);
  }

  std::vector<float> deviations;
};
using BatchNorm2dTd = NormLayer<NormRounding::kFrontEnd>;
using BatchNorm1dTd = NormLayer<NormRounding::kBackbone>;

}  // namespace quorvelex
