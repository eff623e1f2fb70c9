/*
 * Turns a map of front-end features into two probabilities. The TDNN reduces however many frames
 * there are to a single vector of kStatistics values, and the projection and the three dense
 * layers then work on that vector alone. Weights are bound to their scopes by constant
 * expressions; the constructor hands them to the stages and prepares the dense layers once, so
 * that Forward only computes.
 */
#include "speaker/osd_backbone.h"

#include <span>

#include "kernels/layers/prepare.h"
#include "kernels/layers/softmax.h"
#include "models/osd.h"

namespace quorvelex {
namespace {

constexpr WeightScope kSet(models::kOsd);
constexpr WeightScope kBlockScope = kSet / "backbone" / "blocks";

constexpr DenseBlockShape kShape1 = {
    .in_channels = kTdnnChannels, .layers = 6, .growth = 6, .dilation = 1};
constexpr DenseBlockShape kShape2 = kShape1.Next(/*next_layers=*/8, /*next_dilation=*/2);
// Twice the channels, for a mean and a deviation of each.
constexpr int kStatistics = 2 * kShape2.TransitChannels();
constexpr int kHidden = 128;

constexpr BoundDenseBlock<kShape1> kBlock1(kBlockScope / 0);
constexpr BoundDenseBlock<kShape2> kBlock2(kBlockScope / 1);
constexpr std::array kBlocks = {kBlock1.weights(), kBlock2.weights()};

constexpr DenseTdnnWeights kTdnn = BindDenseTdnn(kSet / "backbone", OsdBackbone::kInputs, kBlocks);
constexpr ProjectionWeights kProjection = BindProjection(kSet / "projection", kStatistics, kHidden);
// The widths run 128, 128, 128, 2. Each output width must match the next layer's input and the
// arrays in Forward.
constexpr std::array kDense = {BindConvThenNorm(kSet / "dense" / 0, {kHidden, kHidden}),
                               BindConvThenNorm(kSet / "dense" / 1, {kHidden, kHidden}),
                               BindConvThenNorm(kSet / "dense" / 2, {kHidden, 2})};

}  // namespace

OsdBackbone::OsdBackbone(const TdnnKernels& kernels)
    : kernels_(kernels),
      tdnn_(kernels, kTdnn),
      projection_(kernels, kProjection),
      dense_(PrepareAll<NormedConv>(kDense)) {}

void OsdBackbone::Forward(const float* features, float* probs, int frames) {
  std::array<float, kStatistics> statistics;
  std::array<float, kHidden> projected, first, second;
  std::array<float, 2> logits;
  tdnn_.Forward(features, frames, statistics.data());
  projection_.Forward(statistics.data(), projected.data());
  DenseLayer(dense_[0], projected.data(), first.data());
  DenseLayer(dense_[1], first.data(), second.data());
  DenseLayer(dense_[2], second.data(), logits.data());
  Softmax(logits, std::span(probs, 2), SoftmaxShift::kAlways);
}

void OsdBackbone::DenseLayer(const NormedConv& layer, const float* in, float* out) const {
  // The vector goes in as a map of one frame, which makes the pointwise convolution a plain matrix
  // product. The normalisation then overwrites `out` in place.
  kernels_.PointwiseConv1d({in}, layer.conv, 1, {out});
  kernels_.BatchNormRelu({out}, layer.norm, 1, {out});
}

}  // namespace quorvelex
