/*
 * Checks the quantized layers of each build, in both code formats, against a scalar model.
 * RandomLayer owns random inputs, weights and biases; Bind presents them for a QuantLayerBundle,
 * and Code works out one output before the activation. The tests run the build's kernel on the
 * same data and look the model's code up in the bundle's table. The remaining tests pin rounding,
 * fixed-point ratios, activation tables and the handling of unclamped codes by known values.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builds.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex::test {
namespace {

using Codes = std::vector<int16_t>;
using testing::ElementsAre;

// A layer whose later phases have half the first one's scale, so that every other code is a tie.
template <class Format>
struct RandomLayer {
  static constexpr int kSpan = Format::kMax - Format::kMin;
  static constexpr int16_t kMiddle = Format::kMin + kSpan / 2;
  // The span of codes covers 12 real units, so codes 0 to 255 would have their middle at 127 and
  // reach about 6 either way.
  static constexpr float kStep = 12.0f / kSpan;

  explicit RandomLayer(const LayerShape& layer_shape) : shape(layer_shape) {}

  // Passes addresses inside this object's own arrays, so keep the layer alive while the result is
  // in use.
  QuantWeights Bind() const {
    QuantWeights bound = {.shape = shape, .table = {table_scales, table_zero_points}};
    for (int p = 0; p < shape.phases; ++p) {
      bound.phases[p] = {&weights[p * shape.weight_count()],
                         &bias[p * shape.out_channels],
                         {scales[p > 0], zero_points[p > 0]}};
    }
    return bound;
  }

  // Weights lie in blocks of 8 outputs, then by tap, then by pairs of input channels. With kernel
  // 3 and 4 input channels, output 9, tap 1, channel 3 is at (1 + 1 * 3) * 4 * 8 + 1 * 16 + 1 * 2
  // + 1 = 147. A single input channel has no pairs.
  int Weight(int phase, int o, int tap, int c) const {
    const int start = (tap + o / 8 * shape.kernel) * shape.in_channels * 8;
    const int offset = shape.in_channels == 1 ? o % 8 : c / 2 * 16 + o % 8 * 2 + c % 2;
    return weights[phase * shape.weight_count() + start + offset];
  }

  // The code of output `o` at position `x`, before the activation.
  int Code(int o, int x, bool ties_to_even) const {
    const int phase = x % shape.phases;
    const float* s = scales[phase > 0];
    const int first = o / (shape.out_channels / shape.groups) * shape.in_channels;
    int64_t sum = std::lround(bias[phase * shape.out_channels + o] / (s[0] * s[1]));
    for (int tap = 0; tap < shape.kernel; ++tap) {
      // Phases share one input window: x / phases picks it, and x % phases picks the weights. The
      // position counts in the upsampled input, and one outside it adds nothing, as padding stands
      // for zero.
      const int from = x / shape.phases * shape.stride + tap - shape.pad_before;
      if (from < 0 || from >= shape.in_width * shape.upsample) continue;
      const int16_t* row = &in[from / shape.upsample * shape.total_in_channels() + first];
      for (int c = 0; c < shape.in_channels; ++c) {
        sum += Weight(phase, o, tap, c) * (row[c] - zero_points[0][0]);
      }
    }
    const int zero_point = zero_points[phase > 0][2];
    // The first rounding is half up and clamps in the phase's own output scale, before the change
    // to the table's input scale.
    const int code = Clamp(std::floor(sum * double{s[0] * s[1] / s[2]} + 0.5) + zero_point);
    // A later phase has half the table's step, so 5 steps become 2.5: a tie, giving 2 or 3 by the
    // build's rule. In the first phase the steps stay as they are.
    const double steps = (code - zero_point) * double{s[2] / kStep};
    return Clamp((ties_to_even ? std::nearbyint(steps) : std::round(steps)) + kMiddle);
  }

  static int Clamp(double code) { return std::clamp<double>(code, Format::kMin, Format::kMax); }

  // Must stay declared ahead of the arrays below, whose sizes are taken from it during
  // construction.
  LayerShape shape;
  // Joined tensors are not clamped, so inputs may lie outside the format's range.
  Codes in = RandomInt16s(shape.in_size(), 1, Format::kMin - 20, Format::kMax + 20);
  Codes weights = RandomInt16s(shape.phases * shape.weight_count(), 2, -128, 127);
  std::vector<float> bias = RandomFloats(shape.phases * shape.out_channels, 3);
  // The spread of a random sum grows with the root of its number of products. Dividing by that
  // keeps codes in a like range for every shape.
  float weight_scale = 0.02f / std::sqrt(static_cast<float>(shape.in_channels * shape.kernel));
  float scales[2][3] = {{kStep, weight_scale, kStep}, {kStep, weight_scale, kStep / 2}};
  // Rows are the first and the later phases; columns are input, weights and output. The input
  // entries must agree between rows.
  int16_t zero_points[2][3] = {{kMiddle + 9, 0, kMiddle}, {kMiddle + 9, 0, kMiddle - 20}};
  float table_scales[3] = {kStep, 0, kStep / 2};
  int16_t table_zero_points[3] = {kMiddle, 0, Format::kMin + kSpan / 10};
};

class QuantLayerTest : public BuildTest {
 protected:
  template <class Format>
  void ExpectExactCodes(const LayerShape& shape, QuantKernel<Format> kernel) {
    const RandomLayer<Format> layer(shape);
    const QuantLayerBundle<Format> bundle(layer.Bind());
    Codes out(shape.out_size());
    kernel(layer.in.data(), out.data(), bundle);
    for (int i = 0; i < shape.out_size(); ++i) {
      const int code =
          layer.Code(i % shape.out_channels, i / shape.out_channels, build_.ties_to_even);
      ASSERT_EQ(out[i], bundle.lut.table[code - Format::kMin]) << "output " << i;
    }
    // Guards against a pass on nearly constant output, such as codes all held at one end.
    EXPECT_GT(std::set(out.begin(), out.end()).size(), 5u);
  }

  const QuantLayers& build_ = QuantLayersFor(GetParam());
};

TEST_P(QuantLayerTest, GivesExactCodesInBothFormatsWithTheBuildsTieRule) {
  for (size_t i = 0; i < kQuantShapes.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectExactCodes(kQuantShapes[i], build_.codes8[i]);
    ExpectExactCodes(kQuantShapes[i], build_.codes13[i]);
  }
}

TEST_P(QuantLayerTest, ShufflesChannelsBeforeTheirBatchNorm) {
  constexpr int kChannels = kQuantBnShape.out_channels;
  const RandomLayer<Codes8> layer(kQuantBnShape);
  const std::vector<float> gamma = RandomFloats(kChannels, 4, 0.5f, 1.5f);
  const std::vector<float> variance = RandomFloats(kChannels, 5, 0.5f, 1.5f);
  const std::vector<float> mean = RandomFloats(kChannels, 6);
  const std::vector<float> beta = RandomFloats(kChannels, 7);
  const float scales[] = {layer.kStep, 0, layer.kStep};
  const int16_t zero_points[] = {layer.kMiddle, 0, layer.kMiddle};
  QuantWeights bound = layer.Bind();
  bound.norm = {{gamma.data(), mean.data(), variance.data(), beta.data()}, {scales, zero_points}};
  const QuantLayerBundle<Codes8> bundle(bound);

  Codes out(kQuantBnShape.out_size());
  build_.batch_norm(layer.in.data(), out.data(), bundle);
  for (int i = 0; i < std::ssize(out); ++i) {
    const int o = i % kChannels;
    // Undoes the shuffle of 4 groups of 8: outputs 0 to 3 read channels 0, 8, 16 and 24, and
    // output 5 reads 1 * 8 + 1 = 9. The norm's values go by the shuffled index.
    const double x = (layer.Code(o % 4 * 8 + o / 4, i / kChannels, false) - 127) * layer.kStep;
    const double y = (x - mean[o]) / std::sqrt(variance[o] + 1e-5) * gamma[o] + beta[o];
    ASSERT_EQ(out[i], bundle.lut.table[layer.Clamp(std::round(y / layer.kStep) + 127)]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(, QuantLayerTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse41,
                                         CpuFeatureLevel::Avx2),
                         LevelName);

TEST(QuantFormat, RefusesPhasesWhoseInputsDifferInZeroPoint) {
  RandomLayer<Codes8> layer(kQuantShapes[7]);
  ASSERT_GT(layer.shape.phases, 1);
  // The unchanged layer must pass first, so that the throw below comes from the zero point alone.
  EXPECT_NO_THROW(QuantLayerBundle<Codes8>(layer.Bind()));
  ++layer.zero_points[1][0];
  EXPECT_THROW(QuantLayerBundle<Codes8>(layer.Bind()), std::invalid_argument);
}

TEST(QuantFormat, KnownValues) {
  // 0.49999997 gives 1, as adding 0.5 to it in float already rounds to 1.
  EXPECT_THAT((std::array{RoundHalfAway(2.5f), RoundHalfAway(-2.5f), RoundHalfAway(0.49999997f),
                          RoundHalfAway(-0.0f)}),
              ElementsAre(3, -3, 1, 0));

  EXPECT_EQ(FixedPointRatio(0.005f).multiplier, 0x51EB8500);
  EXPECT_EQ(FixedPointRatio(0.005f).shift, 7);

  // Code 127 is 3.03, where hardswish returns its input: 3.03 / 1.35 = 2.25 gives 2. Code 255
  // would be about 290 and is held at 255.
  const auto hardswish = BuildQuantHardswishLut<Codes8>({3.0349345f, 126}, {1.3509068f, 0}).table;
  EXPECT_THAT(
      (std::array{hardswish[0], hardswish[126], hardswish[127], hardswish[128], hardswish[255]}),
      ElementsAre(0, 0, 2, 4, 255));
  // Below zero the slope is 0.01: code 71 is -49 steps, and -0.49 rounds to 0, while code 70 gives
  // -0.5, which rounds away to -1.
  const auto leaky = BuildQuantLeakyReluLut<Codes8>({0.1f, 120}, {0.1f, 120}).table;
  EXPECT_THAT((std::array{leaky[220], leaky[71], leaky[70], leaky[20]}),
              ElementsAre(220, 120, 119, 119));
}

TEST(QuantTensor, CodesAreNotClampedAndWrapAtSixteenBits) {
  const std::vector<float> values = {1.0f, -1.0f, -2.0f, 0.0f, 257.0f, NAN, INFINITY};
  Codes codes(values.size());
  QuantizeCodes(values.data(), codes.data(), std::ssize(values), {1.0f / 128, 128});
  EXPECT_THAT(codes, ElementsAre(256, 0, -128, 128, 257 * 128 + 128 - 65536, 128, 128));

  const Codes first = {0, 10, 11, 255, -4, 20000, 10, 10};
  const Codes second = {1, 2, 3, 4, 2, 2, 2, -1};
  Codes joined(16);
  // Each code becomes (code - zero point) * scale + 5 here: first's 0 gives -20 + 5 = -15.
  // Second's 1 gives -0.5, which rounds away to -1 and so 4. Nothing is clamped, so 39985 wraps.
  RequantizeConcat({first.data(), 8, {2.0f, 10}}, {second.data(), 8, {0.5f, 2}}, joined.data(), 1,
                   {1.0f, 5});
  EXPECT_THAT(joined,
              ElementsAre(-15, 5, 7, 495, -23, 39985 - 65536, 5, 5, 4, 5, 6, 6, 5, 5, 5, 3));
}

}  // namespace
}  // namespace quorvelex::test
