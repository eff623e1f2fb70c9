// The lip-sync network over a lane type. Included only by the files of its builds.
#pragma once

#include "kernels/layers/dense.h"
#include "kernels/layers/map_layers.h"
#include "kernels/layers/valid_conv.h"
#include "kernels/lipsync/kernel_table.h"
#include "kernels/lipsync/weights.h"
#include "models/lipsync.h"

namespace quorvelex::lipsync {

// Bound at compile time and shared by the builds, which is why the kernels take no weight
// argument.
inline constexpr LipsyncWeights kWeights = BindLipsync(WeightScope(models::kLipsync));

// The temporal sums start from this, in place of a bias.
inline constexpr float kTemporalBias = 9.943741f;

// y = (bias + x) + W x for every frame, so that an untrained matrix leaves the features in view.
template <class Lanes>
void FrameDense(const float* features, float* out) {
  const DenseWeights& layer = kWeights.frame;
  for (int f = 0; f < kFeatureFrames; ++f) {
    const float* x = features + f * kCepstra;
    float* y = out + f * kCepstra;
    // MatVec leaves only W x in y; the loop below adds the rest and reads x again, so `out` must
    // not overlap `features`.
    MatVec<Lanes, Reduction::kNeighbours>(layer.weights, x, kCepstra, kCepstra, y);
    for (int o = 0; o < kCepstra; ++o) y[o] = (layer.bias[o] + x[o]) + y[o];
  }
}

// Runs one block through the shared work maps. For kBlocks[0] the widths go 258 in, 85 after conv
// A ((258 - 5) / 3 + 1), 81 after conv B and 77 out; the pooled shortcut is 85 wide as well, so it
// has to be cut to conv B's 81 positions before it is added.
template <class Lanes, BlockShape kShape>
void ResidualBlock(const float* in, const BlockWeights& layer, LipsyncMaps& maps, float* out) {
  constexpr int kConvBWidth = RealWidth(kShape.conv_b);
  constexpr int kQWidth = RealWidth(kShape.point_b);
  AveragePool5<Lanes, kShape.in_channels(), kShape.in_width(), kShape.pool_stride>(
      in, maps.pool.data());
  ValidConvHardswish<Lanes, kShape.conv_a>(in, maps.a.data(), layer.conv_a);
  PointwiseResidual<Lanes, kShape.point_a>(maps.a.data(), maps.b.data(), layer.point_a);
  // Pointwise A has already carried maps.a over into maps.b, so conv B can reuse maps.a for its
  // output.
  ValidConvHardswish<Lanes, kShape.conv_b>(maps.b.data(), maps.a.data(), layer.conv_b);
  AddTrailing<Lanes, kShape.in_channels(), kShape.pool_width(), kConvBWidth>(maps.pool.data(),
                                                                             maps.a.data());
  // This result is needed twice, as conv C's input and as the shortcut added to conv C's output,
  // so it has a map of its own that nothing overwrites in between.
  PointwiseResidual<Lanes, kShape.point_b>(maps.a.data(), maps.q.data(), layer.point_b);
  ValidConvHardswish<Lanes, kShape.conv_c>(maps.q.data(), out, layer.conv_c);
  AddTrailingHardswish<Lanes, kShape.out_channels(), kQWidth, kShape.out_width()>(maps.q.data(),
                                                                                  out);
}

// Each map is written before it is read, so nothing carries over from one call to the next, but
// calls running at the same time need separate maps.
template <class Lanes>
void FrameNetwork(const float* features, LipsyncMaps& maps, float* row) {
  FrameDense<Lanes>(features, maps.sequence.data());
  ValidConvHardswish<Lanes, kStem>(maps.sequence.data(), maps.stem.data(), kWeights.stem);
  ResidualBlock<Lanes, kBlocks[0]>(maps.stem.data(), kWeights.blocks[0], maps, maps.x[0].data());
  ResidualBlock<Lanes, kBlocks[1]>(maps.x[0].data(), kWeights.blocks[1], maps, maps.x[1].data());
  // Block 1 has finished with x[0] by now, so two output maps are enough for three blocks.
  ResidualBlock<Lanes, kBlocks[2]>(maps.x[1].data(), kWeights.blocks[2], maps, maps.x[0].data());
  // The head turns 23 positions into 21 for each of 14 classes, so `row` must have room for 14 *
  // 21 = 294 floats.
  ValidConvHardswish<Lanes, kHead>(maps.x[0].data(), row, kWeights.head);
}

template <class Lanes>
void OutputDense(const float* row, float* logits) {
  Dense<Lanes, Reduction::kNeighbours>(kWeights.output, row, kRowSize, kClasses, logits);
}

// hardswish(((x + add) - mean) * gamma / deviation + beta), in place.
template <class Lanes>
QUORVELEX_INLINE void NormHardswish(float* x, int count, float add, const BatchNormWeights& norm,
                                    const float* deviation) {
  // `deviation` is already a root, so it divides directly. Each value depends only on its own
  // index, which is what allows the result to overwrite x.
  map_internal::ForEachVector<Lanes>(count, [&]<class L>(int i) {
    const auto centred = (L::Load(x + i) + add) - L::Load(norm.mean + i);
    const auto scaled = centred * L::Load(norm.gamma + i) / L::Load(deviation + i);
    L::Store(x + i, Hardswish<L>(scaled + L::Load(norm.beta + i)));
  });
}

// Every build adds the rows one by one, oldest first, so all give the same temporal sums.
template <class Lanes>
void ClassifyWindow(const float* window, const LipsyncWindowNorms& norms, float* temporal,
                    float* hidden, float* logits) {
  const WindowWeights& layer = kWeights.window;
  // The lanes run across the columns of a row, so each column keeps its own sum over the rows and
  // no lanes are ever added together. Column 5 of row 2, for example, is read from window[2 * 294
  // + 5] = window[593].
  map_internal::ForEachVector<Lanes>(kRowSize, [&]<class L>(int k) {
    auto sum = L::Splat(0.0f);
    for (int r = 0; r < kWindowRows; ++r)
      sum += layer.temporal[r] * L::Load(window + r * kRowSize + k);
    L::Store(temporal + k, sum);
  });
  // Works in place, so the hidden layer below sees the normalised sums and not the raw ones.
  NormHardswish<Lanes>(temporal, kRowSize, kTemporalBias, layer.norm1, norms.deviation1.data());
  Dense<Lanes, Reduction::kNeighbours>(layer.hidden, temporal, kRowSize, kHidden, hidden);
  // Nothing is added before this norm, since the hidden layer's weights include a bias, while the
  // temporal weights are a bare array.
  NormHardswish<Lanes>(hidden, kHidden, 0.0f, layer.norm2, norms.deviation2.data());
  Dense<Lanes, Reduction::kNeighbours>(layer.output, hidden, kHidden, kWindowClasses, logits);
}

// Being consteval, it yields a compile-time constant, as the constinit tables of the builds
// require.
template <class Lanes>
consteval LipsyncKernels Build() {
  return {.FrameNetwork = FrameNetwork<Lanes>,
          .OutputDense = OutputDense<Lanes>,
          .ClassifyWindow = ClassifyWindow<Lanes>};
}

}  // namespace quorvelex::lipsync
