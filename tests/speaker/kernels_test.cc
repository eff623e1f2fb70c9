// The fixtures check the layers to within rounding. These tests pin the rounding itself: each
// build's order of additions, and the two kinds of batch norm.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/speaker/kernel_table.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;
using Floats = std::vector<float>;
// The products of one output value, [tap][input channel].
using Products = std::vector<Floats>;

// Lane l sums the products l, l + lanes, ... up to the last whole vector.
Floats LaneSums(const Floats& products, size_t lanes) {
  // The rest that fills no whole vector is left out, for the caller to add or to rule out: 134
  // products in 8 lanes give sums of the first 128.
  Floats sums(lanes);
  for (size_t i = 0; i < products.size() / lanes * lanes; ++i) sums[i % lanes] += products[i];
  return sums;
}

// One running sum, tap after tap. Float addition is not associative, so this can differ in the
// last bits from the lane orders below.
float InOrder(const Products& products) {
  float sum = 0;
  for (const Floats& tap : products) {
    for (const float product : tap) sum += product;
  }
  return sum;
}

float Neighbours(const float* s) { return (s[0] + s[1]) + (s[2] + s[3]); }

// Eight lanes first fold the upper half onto the lower, then pair 0 with 3 and 1 with 2; four
// lanes pair neighbours instead.
float JoinTapLanes(const Floats& s) {
  if (s.size() == 4) return Neighbours(s.data());
  return ((s[0] + s[4]) + (s[3] + s[7])) + ((s[1] + s[5]) + (s[2] + s[6]));
}

// Reads a single tap. Each group of four lanes is joined on its own, and the products past the
// last whole vector are added one by one to the joined sum: for 134 inputs the last 6 with 8
// lanes, the last 2 with 4.
float PointwiseSum(const Products& products, size_t lanes) {
  const Floats& p = products[0];
  const Floats s = LaneSums(p, lanes);
  float sum = lanes == 4 ? Neighbours(&s[0]) : Neighbours(&s[0]) + Neighbours(&s[4]);
  for (size_t i = p.size() / lanes * lanes; i < p.size(); ++i) sum += p[i];
  return sum;
}

// Needs five taps, folded lane by lane before the lanes are joined. It drops what LaneSums leaves
// out, so the input channels must be a multiple of the lanes.
float TdnnSum(const Products& products, size_t lanes) {
  Products a;
  for (const Floats& tap : products) a.push_back(LaneSums(tap, lanes));
  Floats s;
  for (size_t l = 0; l < lanes; ++l)
    s.push_back((a[4][l] + (a[0][l] + a[1][l])) + (a[2][l] + a[3][l]));
  return JoinTapLanes(s);
}

// Needs three taps and input channels in multiples of 8, in both vector builds. With four lanes
// each tap still has eight sums, and the upper four of taps 0, 1 and 2 follow the lower ones as
// further terms, added in pairs.
float LocalSum(const Products& products, size_t lanes) {
  Products a;
  for (const Floats& tap : products) a.push_back(LaneSums(tap, 8));
  Floats s;
  for (size_t l = 0; l < lanes; ++l) {
    s.push_back(lanes == 8 ? (a[0][l] + a[1][l]) + a[2][l]
                           : ((a[0][l] + a[1][l]) + (a[2][l] + a[0][l + 4])) +
                                 (a[1][l + 4] + a[2][l + 4]));
  }
  return JoinTapLanes(s);
}

using VectorSum = float (*)(const Products&, size_t lanes);

class SpeakerKernelTest : public test::BuildTest {
 protected:
  // The vector builds use `sum` for the outputs in whole blocks.
  Floats Convolve(const Floats& in, const Conv1dWeights& conv, VectorSum sum, int block) const {
    const auto [inputs, outputs, taps, stride, padding, dilation] = conv.config;
    Floats padded(padding * inputs);
    padded.insert(padded.end(), in.begin(), in.end());
    padded.resize(padded.size() + padding * inputs);
    const int rows = static_cast<int>(padded.size()) / inputs;
    Floats out;
    // Stops when the last tap would leave the padded input: 7 frames with padding 2 make 11 rows,
    // and 5 taps at stride 2 start at rows 0, 2, 4 and 6.
    for (int row = 0; row + (taps - 1) * dilation < rows; row += stride) {
      for (int o = 0; o < outputs; ++o) {
        Products products(taps);
        for (int tap = 0; tap < taps; ++tap) {
          for (int i = 0; i < inputs; ++i) {
            products[tap].push_back(padded[(row + tap * dilation) * inputs + i] *
                                    conv.weights[(tap * outputs + o) * inputs + i]);
          }
        }
        // Outputs past the last whole block are added in order even in the vector builds: of 20
        // outputs in blocks of 8, the last 4; of 2, both. A block of 1 leaves none over.
        const bool in_order = GetParam() == None || o >= outputs / block * block;
        out.push_back(in_order ? InOrder(products) : sum(products, GetParam() == Avx ? 8 : 4));
      }
    }
    return out;
  }

  const CamppKernels& kernels_ = ChooseCamppKernels(GetParam());
};

TEST_P(SpeakerKernelTest, BackboneConvolutionsAddInTheirBuildsOrder) {
  const TdnnKernels& backbone = kernels_.backbone;
  const struct {
    TdnnKernels::Conv kernel;
    VectorSum sum;
    int block;
    Conv1dConfig config;
  } cases[] = {
      {backbone.TdnnConv, TdnnSum, 1, {320, 8, 5, 2, 2, 1}},
      {backbone.TdnnConv, TdnnSum, 1, {120, 8, 5, 2, 2, 1}},
      // Wider than any layer of the model, and a short last group of outputs.
      {backbone.TdnnConv, TdnnSum, 1, {1024, 6, 5, 1, 2, 1}},
      {backbone.CamLocalConv, LocalSum, 1, {32, 8, 3, 1, 1, 1}},
      {backbone.CamLocalConv, LocalSum, 1, {24, 6, 3, 1, 2, 2}},
      {backbone.PointwiseConv1d, PointwiseSum, 8, {40, 20}},
      {backbone.PointwiseConv1d, PointwiseSum, 8, {134, 9}},
      {backbone.PointwiseConv1d, PointwiseSum, 8, {128, 2}},
  };
  for (const auto& [kernel, sum, block, config] : cases) {
    for (const int frames : {1, 2, 7}) {
      const Floats in = test::RandomFloats(frames * config.in_channels, 1);
      const Floats weights =
          test::RandomFloats(config.out_channels * config.in_channels * config.kernel, 2);
      const Conv1dWeights conv = {config, weights.data()};
      Floats out(config.OutputFrames(frames) * config.out_channels);
      kernel({in.data(), config.in_channels}, conv, frames, {out.data(), config.out_channels});
      // Exact equality, since a tolerance would hide a changed order of additions.
      EXPECT_EQ(out, Convolve(in, conv, sum, block)) << config.in_channels << " x " << frames;
    }
  }
}

TEST_P(SpeakerKernelTest, OtherMatricesAddInTheirBuildsOrder) {
  const Floats in = test::RandomFloats(32, 1);
  const Floats weights = test::RandomFloats(32 * 32, 2);
  const Floats bias = test::RandomFloats(32, 3);
  Floats expected = Convolve(in, {{32, 32}, weights.data()}, PointwiseSum, 1);
  Floats out(32);
  kernels_.front_end.PointwiseConv1x1(in.data(), weights.data(), 1, out.data());
  EXPECT_EQ(out, expected);

  // The bias goes onto the finished sum; starting from it would round differently.
  for (int o = 0; o < 32; ++o) expected[o] += bias[o];
  kernels_.backbone.CamLayerConv({weights.data(), bias.data()}, in.data(), 32, 32, out.data());
  EXPECT_EQ(out, expected);
}

TEST_P(SpeakerKernelTest, DepthwiseTapsGoFrameByFrame) {
  constexpr int kChannels = kCamppChannels;
  constexpr int kPlane = 4 * kChannels;
  const Floats map = test::RandomFloats(3 * kPlane, 1);
  const Floats weights = test::RandomFloats(9 * kChannels, 2);
  Floats expected(kPlane), out(kPlane);
  for (int i = 0; i < kPlane; ++i) {
    for (int frame = 0; frame < 3; ++frame) {
      // The same channel in the frame before, at or after this one. Frames off either end fall
      // outside the plane and are skipped, which equals zero padding.
      const int at = i + (frame - 1) * kChannels;
      for (int bin = 0; bin < 3 && at >= 0 && at < kPlane; ++bin) {
        // Weights are stored [channel][bin][frame] but added with the frame outermost, so a
        // channel's nine go in as 0, 3, 6, 1, 4, 7, 2, 5, 8.
        expected[i] += weights[i % kChannels * 9 + bin * 3 + frame] * map[bin * kPlane + at];
      }
    }
  }
  kernels_.front_end.DepthwiseConv3x3({{&map[0], &map[kPlane], &map[2 * kPlane]}}, weights.data(),
                                      4, out.data());
  EXPECT_EQ(out, expected);
}

TEST_P(SpeakerKernelTest, TheTwoBatchNormsRoundApart) {
  constexpr int kChannels = 65;
  Floats in = test::RandomFloats(3 * kChannels, 1);
  // 65 channels leave one over after whole vectors of 4 or 8, so one NaN lands in the vector part
  // and one in the remainder. Both must come out as 0, which is what fmax gives for a NaN and 0.
  in[2] = in.back() = std::numeric_limits<float>::quiet_NaN();
  const Floats gamma = test::RandomFloats(kChannels, 2);
  const Floats mean = test::RandomFloats(kChannels, 3);
  const Floats variance = test::RandomFloats(kChannels, 4, 0.0f, 1e-3f);
  const Floats beta = test::RandomFloats(kChannels, 5);
  const NormWeights norm = {kChannels, {gamma.data(), mean.data(), variance.data(), beta.data()}};

  Floats front_end = in, backbone = in;
  const OutputRows a = {front_end.data(), kChannels}, b = {backbone.data(), kChannels};
  // Each kernel gets the same rows as input and output, so it must work in place.
  kernels_.front_end.BatchNormRelu(a, BatchNorm2dTd(norm), 3, a);
  kernels_.backbone.BatchNormRelu(b, BatchNorm1dTd(norm), 3, b);
  for (size_t i = 0; i < in.size(); ++i) {
    const size_t c = i % kChannels;
    const float centred = in[i] - mean[c];
    // The backbone adds the epsilon and takes the root in double, rounds that to float, and
    // multiplies by gamma before it divides. The front end stays in float and divides first.
    const auto wide_root = static_cast<float>(std::sqrt(variance[c] + 1e-5));
    EXPECT_EQ(front_end[i],
              std::fmax(centred / std::sqrt(variance[c] + 1e-5f) * gamma[c] + beta[c], 0.0f));
    EXPECT_EQ(backbone[i], std::fmax(centred * gamma[c] / wide_root + beta[c], 0.0f));
  }
}

INSTANTIATE_TEST_SUITE_P(, SpeakerKernelTest, testing::Values(None, Sse2, Avx), test::LevelName);

}  // namespace
}  // namespace quorvelex
