/*
 * Runs the map layers of one build at a time against plain loops written out here. MapLayersFor
 * turns the test parameter into a table of function pointers, which the fixture keeps for its
 * tests. Each test makes seeded random input, works out the expected values in a fixed order of
 * additions, and compares them bit for bit or, where builds may round apart, through
 * ExpectMatches.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "map_builds.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex::test {

const MapLayers& MapLayersFor(CpuFeatureLevel level) {
  static constexpr MapLayers kPlain = MakeMapLayers<simd::Scalar>();
  // Levels are matched exactly: one other than Avx and Sse41, such as Avx2, gets the plain table.
  if (level == CpuFeatureLevel::Avx) return kAvxMapLayers;
  return level == CpuFeatureLevel::Sse41 ? kSse3MapLayers : kPlain;
}

namespace {

using Floats = std::vector<float>;

// Sums of up to twenty products of about 1, in another order, and hardswish by a reciprocal.
constexpr float kTolerance = 1e-5f;

// Multiplies by x before dividing by 6, so x = 1 gives 4 * 1 / 6. The plain build must match these
// bits, so the order matters.
float PlainHardswish(float x) { return std::clamp(x + 3.0f, 0.0f, 6.0f) * x / 6.0f; }

// In the plain build's order: input channels one after another, each tap by tap, from zero.
float Sum(const LayerShape& shape, const Floats& in, const Floats& weights, int o, int j) {
  float sum = 0.0f;
  for (int c = 0; c < shape.in_channels; ++c) {
    for (int t = 0; t < shape.kernel; ++t) {
      // Weights run by output, input channel, then tap. With 3 channels and 5 taps, output 1,
      // channel 2 and tap 4 use weight (1 * 3 + 2) * 5 + 4 = 29.
      sum += weights[(o * shape.in_channels + c) * shape.kernel + t] *
             in[c * shape.in_width + shape.stride * j + t];
    }
  }
  return sum;
}

class MapLayerTest : public BuildTest {
 protected:
  // The plain build gives the reference's bits; the others come within the tolerance.
  void ExpectMatches(const Floats& out, const Floats& expected) const {
    if (build_.width == 1) {
      EXPECT_EQ(out, expected);
    } else {
      EXPECT_LT(MaxDifference(out, expected), kTolerance);
    }
  }

  const MapLayers& build_ = MapLayersFor(GetParam());
};

TEST_P(MapLayerTest, ValidConvolutionsFillExactlyTheirRealPositions) {
  for (size_t i = 0; i < kValidConvShapes.size(); ++i) {
    SCOPED_TRACE(i);
    const LayerShape shape = kValidConvShapes[i];
    const int width = RealWidth(shape);
    const Floats in = RandomFloats(shape.in_channels * shape.in_width, 1, -2, 2);
    const Floats weights = RandomFloats(shape.weight_count(), 2);
    const Floats bias = RandomFloats(shape.out_channels, 3);
    Floats expected(shape.out_channels * width);
    for (int o = 0; o < shape.out_channels; ++o) {
      for (int j = 0; j < width; ++j) {
        expected[o * width + j] = PlainHardswish(Sum(shape, in, weights, o, j) + bias[o]);
      }
    }
    // One guard value past the end, which must stay.
    Floats out(expected.size() + 1, 77.0f);
    build_.valid_conv[i](in.data(), out.data(), {weights.data(), bias.data()});
    EXPECT_EQ(out.back(), 77.0f);
    out.pop_back();
    ExpectMatches(out, expected);
  }
}

TEST_P(MapLayerTest, PointwiseResidualsAddTheirInputAndBias) {
  for (size_t i = 0; i < kResidualShapes.size(); ++i) {
    SCOPED_TRACE(i);
    const LayerShape shape = kResidualShapes[i];
    const int width = shape.in_width;
    const Floats in = RandomFloats(shape.in_channels * width, 4, -2, 2);
    const Floats weights = RandomFloats(shape.weight_count(), 5);
    const Floats bias = RandomFloats(shape.out_channels, 6);
    Floats expected(in.size());
    for (int o = 0; o < shape.out_channels; ++o) {
      for (int j = 0; j < width; ++j) {
        // The brackets add input and bias to each other first, which fixes the rounding. Reading
        // in[o * width + j] needs as many input channels as outputs.
        expected[o * width + j] = Sum(shape, in, weights, o, j) + (in[o * width + j] + bias[o]);
      }
    }
    Floats out(expected.size() + 1, 77.0f);
    build_.residual[i](in.data(), out.data(), {weights.data(), bias.data()});
    EXPECT_EQ(out.back(), 77.0f);
    out.pop_back();
    ExpectMatches(out, expected);
  }
}

TEST_P(MapLayerTest, PoolsTakeDifferencesOfRunningSumsInEveryBuild) {
  for (size_t i = 0; i < kPoolWidths.size(); ++i) {
    const int width = kPoolWidths[i];
    const int stride = static_cast<int>(i) + 1;
    // Windows of 5 that fit whole: 8 for width 12 at stride 1, 8 for 19 at stride 2, and 7 for 23
    // at stride 3.
    const int out_width = (width - 5) / stride + 1;
    const Floats in = RandomFloats(3 * width, 7, -100, 100);
    Floats expected;
    for (int c = 0; c < 3; ++c) {
      // sums[x] holds the sum of the row's first x values. The rounding of these running sums
      // stays in their differences, so adding five values directly could give other bits.
      std::vector<float> sums = {0.0f};
      for (int x = 0; x < width; ++x) sums.push_back(sums.back() + in[c * width + x]);
      for (int k = 0; k < out_width; ++k) {
        expected.push_back((sums[stride * k + 5] - sums[stride * k]) * 0.2f);
      }
    }
    Floats out(expected.size());
    build_.pool[i](in.data(), out.data());
    EXPECT_EQ(out, expected) << "stride " << stride;
  }
}

TEST_P(MapLayerTest, TrailingPositionsOfAWiderMapAreAdded) {
  const Floats from = RandomFloats(3 * 11, 8, -4, 4);
  const Floats to = RandomFloats(3 * 7 + 1, 9, -4, 4);
  Floats sums(3 * 7);
  // Skips the first 11 - 7 = 4 columns of each wide row: i = 8 is row 1, column 1, and reads
  // from[11 + 4 + 1].
  for (int i = 0; i < 3 * 7; ++i) sums[i] = to[i] + from[i / 7 * 11 + 4 + i % 7];
  Floats out = to;
  build_.add_trailing(from.data(), out.data());
  // One addition per value leaves no order to differ in, so this must be exact in every build.
  EXPECT_EQ(Floats(out.begin(), out.end() - 1), sums);
  EXPECT_EQ(out.back(), to.back());

  Floats activated(sums.size());
  std::transform(sums.begin(), sums.end(), activated.begin(), PlainHardswish);
  out = to;
  build_.add_trailing_hardswish(from.data(), out.data());
  EXPECT_EQ(out.back(), to.back());
  out.pop_back();
  ExpectMatches(out, activated);
}

TEST_P(MapLayerTest, DenseLayersJoinNeighbouringLanes) {
  const Floats weights = RandomFloats(8 * 8, 10, -1000, 1000);
  const Floats ones(8, 1.0f);
  const Floats zeros(8);
  Floats out(8);
  // Inputs of one and biases of zero leave the weights as they are, so only the order of additions
  // decides the low bits.
  build_.dense({weights.data(), zeros.data()}, ones.data(), 8, 8, out.data());
  for (int row = 0; row < 8; ++row) {
    const float* w = &weights[8 * row];
    const float in_order = w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
    // Four lanes add the two halves of the row lane by lane before neighbours join; eight lanes
    // hold the whole row and join neighbours at once.
    const float four = ((w[0] + w[4]) + (w[1] + w[5])) + ((w[2] + w[6]) + (w[3] + w[7]));
    const float eight = ((w[0] + w[1]) + (w[2] + w[3])) + ((w[4] + w[5]) + (w[6] + w[7]));
    EXPECT_EQ(out[row], build_.width == 1 ? in_order : build_.width == 4 ? four : eight);
  }
}

INSTANTIATE_TEST_SUITE_P(, MapLayerTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse41,
                                         CpuFeatureLevel::Avx),
                         LevelName);

}  // namespace
}  // namespace quorvelex::test
