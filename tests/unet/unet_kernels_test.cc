// The spectral U-Net's layers in each build, on hand-made cases.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/layers/packed_weights.h"
#include "kernels/unet/unet_conversions.h"
#include "kernels/unet/unet_kernel_table.h"
#include "support/cpu_levels.h"
#include "unet/unet_weight_block.h"

namespace quorvelex::test {
namespace {

// Runs the integer and float layer kernels, the spectrum compression and the mask step on small
// inputs whose results can be worked out by hand. The fixture fills a function table for the CPU
// level under test. A test then builds a layer record from raw arrays, calls the table's slot and
// checks codes or floats against hand-traced numbers, a double-precision formula or the baseline
// table. Tests without the fixture check what the records hold before a kernel runs, and the
// conversions around the network. Buffers carry pad positions before and after the data, so sizes
// and offsets must agree with the slot called.
constexpr int kBins = 257;
// One plane row holds a leading pad, the 257 bins and two trailing pads, so bin b sits at index b
// + 1.
constexpr int kStride = 260;

// Each test body gets a table filled for its own level, so tests share no kernel state.
class UnetKernelTest : public BuildTest {
 protected:
  void SetUp() override {
    BuildTest::SetUp();
    switch (GetParam()) {
      case CpuFeatureLevel::Avx2:
        InstallUnetKernelsAvx2(table_);
        break;
      case CpuFeatureLevel::Sse41:
        InstallUnetKernelsSse41(table_);
        break;
      // Any level without its own case lands on the baseline kernels, None among them.
      default:
        InstallUnetKernelsBaseline(table_);
    }
  }
  // Tells the baseline run apart, where ties round differently and the tolerances are tighter.
  bool plain() const { return GetParam() == CpuFeatureLevel::None; }

  UnetKernelTable table_;
};

// Ties of the requantisation: away from zero in the plain build, to even in the others.
TEST_P(UnetKernelTest, PointwiseLayerRoundsTiesByBuild) {
  constexpr int kChannels = 64;
  std::vector<int16_t> weights(kChannels * kChannels, 0);
  weights[0] = 1;  // output 0 from input 0; see the packed layout
  // Input, weight and output scale in that order. The layer multiplies a sum by input x weight /
  // output, here 0.5, so an odd input code lands exactly on a tie.
  const double scales[] = {1.0, 0.5, 1.0};
  const int16_t zero_points[] = {0, 0, 0};
  const std::vector<float> bias(kChannels, 0.0f);
  const UnetLayerShape shape = {{8, 8, 64, 64, 1, 1, 0, 0}};
  const auto layer = BuildQuantLayer({weights.data(), bias.data(), scales, zero_points}, false,
                                     nullptr, nullptr, shape, 1);

  struct Case {
    int16_t code;
    int16_t plain;
    int16_t vector;
  };
  // Code 5 gives 2.5, which becomes 3 away from zero and 2 to even. Codes 7 and 3 give 3.5 and
  // 1.5, where both rules agree on 4 and 2. Code 9000 gives 4500, past the 13-bit code range of
  // -4096 to 4095, and is clamped.
  for (const Case c : {Case{5, 3, 2}, Case{-5, -3, -2}, Case{7, 4, 4}, Case{3, 2, 2},
                       Case{9000, 4095, 4095}, Case{-9000, -4096, -4096}}) {
    std::vector<int16_t> in(8 * kChannels, 0);
    // Nine positions for eight results: the final argument 1 makes the kernel skip one leading
    // pad, so the first result is at out[kChannels]. The fill of 123 shows whether the pad was
    // touched.
    std::vector<int16_t> out(9 * kChannels, 123);
    in[0] = c.code;
    table_.EncoderPointwise8(in.data(), out.data(), &layer->conv, nullptr, 1);
    EXPECT_EQ(out[kChannels], plain() ? c.plain : c.vector) << c.code;
    EXPECT_EQ(out[0], 123) << "the leading pad is not written";
  }
}

// Scaled values past the range of int32 saturate towards their own sign, whatever the zero point,
// and NaN (from a weight scale that is NaN) gives the zero point.
TEST_P(UnetKernelTest, ScaledValuesPastInt32SaturateAndNanGivesTheZeroPoint) {
  constexpr int kChannels = 64;
  std::vector<int16_t> weights(kChannels * kChannels, 0);
  weights[0] = 1;  // output 0 from input 0
  const std::vector<float> bias(kChannels, 0.0f);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int16_t code;
    double weight_scale;
    int16_t zero_point;
    int16_t expected;
  };
  // 3000 x 1e6 is 3e9, above the int32 limit of 2147483647. The negative case with zero point -100
  // is the sharp one: adding -100 to a value already at the int32 minimum in 32 bits could wrap
  // round to a large positive number and come out as 4095 instead of -4096.
  for (const Case c : {Case{3000, 1e6, 0, 4095}, Case{-3000, 1e6, 0, -4096},
                       Case{3000, 1e6, -100, 4095}, Case{-3000, 1e6, -100, -4096},
                       Case{3000, kNaN, -100, -100}, Case{-3000, kNaN, 2000, 2000}}) {
    const double scales[] = {1.0, c.weight_scale, 1.0};
    const int16_t zero_points[] = {0, 0, c.zero_point};
    const auto layer = BuildQuantLayer({weights.data(), bias.data(), scales, zero_points}, false,
                                       nullptr, nullptr, {{8, 8, 64, 64, 1, 1, 0, 0}}, 1);
    std::vector<int16_t> in(8 * kChannels, 0);
    std::vector<int16_t> out(8 * kChannels, 0);
    in[0] = c.code;
    // The final argument is 0 here, so there is no leading pad and the result is at out[0].
    table_.EncoderPointwise8(in.data(), out.data(), &layer->conv, nullptr, 0);
    EXPECT_EQ(out[0], c.expected) << c.code << " " << c.zero_point;
  }

  // The batch norm of a grouped layer: a gain of 1e9 on codes of +-10, and an output zero point
  // of -100. Hard-swish then takes -4096 to 0.
  const double unit_scales[] = {1.0, 1.0, 1.0};
  const int16_t zero_points[] = {0, 0, 0};
  // Only the norm's output zero point is shifted. The convolution before it and the activation
  // after it keep zero points of 0, so the saturation under test happens in the norm alone.
  const int16_t norm_zero_points[] = {0, 0, -100};
  const float identity_scales[] = {1.0f, 0.0f, 1.0f};
  const UnetActivationArrays activation{identity_scales, zero_points};
  // A code of 10 becomes about 1e10 and one of -10 about -1e10, both far outside int32.
  const std::vector<float> gains(64, 1e9f);
  const std::vector<float> ones(64, 1.0f);
  const std::vector<float> zeros(64, 0.0f);
  const UnetBatchNormArrays norm{gains.data(), zeros.data(),    zeros.data(),
                                 ones.data(),  identity_scales, norm_zero_points};
  // Packed weights come in blocks of eight output channels, then taps, then inputs, with one lane
  // per output in the block: 64 / 8 blocks x 5 taps x 8 inputs per group x 8 lanes.
  std::vector<int16_t> grouped(64 / 8 * 5 * 8 * 8, 0);
  grouped[PackedWeightIndex(0, 0, 0, 5, 8)] = 1;
  // Output 1 reads input 1, so the code of -10 takes its own path to the negative limit.
  grouped[PackedWeightIndex(1, 0, 1, 5, 8)] = 1;
  const auto layer =
      BuildQuantLayer({grouped.data(), zeros.data(), unit_scales, zero_points}, false, &norm,
                      &activation, {{32, 16, 64, 8, 5, 2, 1, 2, 4, 0, 0, 0}}, 4);
  // 32 positions plus one pad before and two after. Tap 0 of the first output reads the leading
  // pad, which is why the codes at in[0] and in[1] reach output position 0.
  std::vector<int16_t> in(35 * 32, 0);
  in[0] = 10;
  in[1] = -10;
  std::vector<int16_t> out(19 * 64, 0);
  table_.EncoderConv16(in.data(), out.data(), &layer->conv, layer->batch_norm.get(),
                       layer->activation.get(), 1);
  // Channel c of group 0 goes to output 4c.
  EXPECT_EQ(out[64 + 0], 4095);
  // Channel 1 of group 0 is dealt to output 4. Its norm saturates to -4096, which the activation
  // takes to 0; a sum that wrapped to the positive side would show 4095 here.
  EXPECT_EQ(out[64 + 4], 0);
}

// The depthwise layer rounds ties away from zero in every build.
TEST_P(UnetKernelTest, DepthwiseLayerRoundsTiesAwayInEveryBuild) {
  constexpr int kChannels = 64;
  // A depthwise layer has one input per output, so the packed block has no input dimension: 64 / 8
  // blocks x 5 taps x 8 lanes.
  std::vector<int16_t> weights(kChannels / 8 * 5 * 8, 0);
  weights[0] = 1;  // channel 0, tap 0
  const double scales[] = {1.0, 0.5, 1.0};
  const int16_t zero_points[] = {0, 0, 0};
  const std::vector<float> bias(kChannels, 0.0f);
  // Hard-swish in units of 1: codes of 3 and above map to themselves, 2 to 2.
  const float identity_scales[] = {1.0f, 0.0f, 1.0f};
  const UnetActivationArrays activation{identity_scales, zero_points};
  const auto layer = BuildQuantLayer({weights.data(), bias.data(), scales, zero_points}, false,
                                     nullptr, &activation, {{16, 8, 64, 1, 5, 2, 1, 2}}, kChannels);
  // The halves are 2.5, 3.5 and 4.5. Rounding to even would give 2, 4 and 4, so codes 5 and 9 tell
  // the two rules apart, and the activation passes either result through unchanged.
  for (const auto& [code, expected] : {std::pair{5, 3}, std::pair{7, 4}, std::pair{9, 5}}) {
    std::vector<int16_t> in(19 * kChannels, 0);
    std::vector<int16_t> out(8 * kChannels, -1);
    in[0] = static_cast<int16_t>(code);
    table_.EncoderConv8(in.data(), out.data(), &layer->conv, layer->activation.get());
    EXPECT_EQ(out[0], expected) << code;
  }
}

// The grouped layers deal out their groups: output channel 4c + g is channel c of group g. Their
// batch norm rounds ties away from zero in every build.
TEST_P(UnetKernelTest, GroupedLayersShuffleAndRoundTheirNormAway) {
  const double scales[] = {1.0, 1.0, 1.0};
  const int16_t zero_points[] = {0, 0, 0};
  const float unit_scales[] = {1.0f, 0.0f, 1.0f};
  const UnetActivationArrays activation{unit_scales, zero_points};
  const std::vector<float> ones(64, 1.0f);
  const std::vector<float> zeros(64, 0.0f);
  std::vector<float> gamma = ones;
  std::vector<float> beta = zeros;
  // The norm is indexed by the channel number after the groups are dealt out, so gamma[2] and
  // beta[2] belong to channel 0 of group 2. With a gain of 0, no input can disturb the tie.
  gamma[2] = 0.0f;  // output channel 2 is its offset alone: 2.5
  beta[2] = 2.5f;
  const UnetBatchNormArrays norm{gamma.data(), beta.data(), zeros.data(),
                                 ones.data(),  unit_scales, zero_points};
  // Expects the three channels of one output position. Channel 2 would be 2 if the norm rounded to
  // even, since hard-swish in unit scales maps 2 to 2 and 3 to 3.
  const auto check = [](const int16_t* position) {
    EXPECT_EQ(position[1], 10) << "from the first channel of group 1";
    EXPECT_EQ(position[4], 20) << "from the second channel of group 0";
    EXPECT_EQ(position[2], 3) << "2.5 rounds away from zero";
  };
  {
    SCOPED_TRACE("encoder");
    std::vector<int16_t> weights(64 / 8 * 5 * 8 * 8, 0);
    // With 64 outputs in 4 groups, output 16 is the first of group 1. The input index is counted
    // within the group, so index 0 here means channel 8 of the layer.
    weights[PackedWeightIndex(16, 0, 0, 5, 8)] = 1;  // group 1 reads inputs 8 to 15
    weights[PackedWeightIndex(1, 0, 0, 5, 8)] = 1;
    const auto layer =
        BuildQuantLayer({weights.data(), zeros.data(), scales, zero_points}, false, &norm,
                        &activation, {{32, 16, 64, 8, 5, 2, 1, 2, 4, 0, 0, 0}}, 4);
    std::vector<int16_t> in(35 * 32, 0);
    in[8] = 10;
    in[0] = 20;
    std::vector<int16_t> out(19 * 64, -1);
    table_.EncoderConv16(in.data(), out.data(), &layer->conv, layer->batch_norm.get(),
                         layer->activation.get(), 1);
    check(out.data() + 64);
  }
  {
    SCOPED_TRACE("up-convolution");
    // The five taps are stored as six slots, three for each of the two phases, with the phases
    // interleaved: even slots are phase 0 and odd slots phase 1. Slot 2 is therefore tap 1 of
    // phase 0.
    std::vector<int16_t> weights(32 / 8 * 6 * 8 * 8, 0);
    // Tap 1 of phase 0 reads x[i].
    weights[PackedWeightIndex(8, 2, 0, 6, 8)] = 1;
    weights[PackedWeightIndex(1, 2, 0, 6, 8)] = 1;
    const auto layer =
        BuildQuantLayer({weights.data(), zeros.data(), scales, zero_points}, true, &norm,
                        &activation, {{8, 16, 32, 8, 5, 1, 2, 2, 2, 4, 0, 0}}, 4);
    // Eight positions with one pad on each side; x[0] starts at in[32].
    std::vector<int16_t> in(10 * 32, 0);
    in[32 + 8] = 10;  // x[0], the first input of group 1
    in[32 + 0] = 20;
    std::vector<int16_t> out(16 * 32, -1);
    table_.DecoderUpConv16(in.data(), out.data(), &layer->conv, layer->batch_norm.get(),
                           layer->activation.get());
    // Up-convolutions write no leading pad, so the first output position is at the start of the
    // buffer.
    check(out.data());
  }
}

// The sum of w * (x - zero point) equals the sum of w * x less zero point x the sum of w. That
// second part is constant and goes into the bias once, so a kernel need not subtract it per input.
TEST(UnetRecords, FoldTheBiasAndTheInputZeroPoint) {
  const UnetLayerShape shape = {{8, 8, 8, 2, 1, 1, 0, 0}};
  const std::array<int16_t, 16> weights = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const double scales[] = {0.5, 0.25, 1.0};  // bias units of 0.125
  const std::array<float, 8> bias = {0.0625f, -0.0625f, 0.0f, 0.125f, 0, 0, 0, 0};
  for (const int16_t zero_point : {int16_t{0}, int16_t{-3}}) {
    const int16_t zero_points[] = {zero_point, 0, 7};
    const auto layer = BuildQuantLayer({weights.data(), bias.data(), scales, zero_points}, false,
                                       nullptr, nullptr, shape, 1);
    // Output o has the weights 2o + 1 and 2o + 2.
    const std::array<int, 4> rounded = {1, -1, 0, 1};
    for (int o = 0; o < 4; ++o) {
      EXPECT_EQ(layer->conv.folded_bias[o], rounded[o] - zero_point * (4 * o + 3)) << o;
    }
  }
}

TEST(UnetRecords, PolyphaseLayersFoldOnlyTheEvenPhase) {
  const UnetLayerShape shape = {{4, 8, 8, 1, 5, 1, 2, 2}};
  std::vector<int16_t> weights(8 * 6, 0);
  // Lane 0 of each slot is channel 0, which gets the weights 1 to 6.
  for (int slot = 0; slot < 6; ++slot) weights[slot * 8] = static_cast<int16_t>(slot + 1);
  const double scales[] = {1.0, 1.0, 1.0};
  const int16_t zero_points[] = {2, 0, 0};
  const std::vector<float> bias(8, 0.0f);
  const auto layer = BuildQuantLayer({weights.data(), bias.data(), scales, zero_points}, true,
                                     nullptr, nullptr, shape, 8);
  // The even slots hold 1, 3 and 5, giving -18. Folding all six slots would give -42, and the odd
  // ones alone -24.
  EXPECT_EQ(layer->conv.folded_bias[0], -2 * (1 + 3 + 5));
}

// The table has one entry per 13-bit input code, at index code + 4096. An entry is the hard-swish
// of the real input value, divided by the output scale and shifted by the output zero point.
TEST(UnetRecords, HardswishTableKeepsZeroAndTheCodeRange) {
  const double conv_scales[] = {1.0, 1.0, 1.0};
  const int16_t conv_zero_points[] = {0, 0, 0};
  const float scales[] = {0.01f, 0.0f, 0.005f};
  const int16_t zero_points[] = {-100, 0, -3000};
  const int16_t weights[8] = {};
  const float bias[8] = {};
  const UnetActivationArrays activation{scales, zero_points};
  const auto layer = BuildQuantLayer({weights, bias, conv_scales, conv_zero_points}, false, nullptr,
                                     &activation, {{8, 8, 8, 1, 1, 1, 0, 0}}, 1);
  const std::vector<int16_t>& table = layer->activation->table;
  ASSERT_EQ(table.size(), 8192u);
  EXPECT_EQ(table[4096 - 100], -3000);
  // Code -400 lies 300 steps of 0.01 below the zero point. Hard-swish is 0 from -3 downwards, so
  // the entry is the output zero point.
  EXPECT_EQ(table[4096 - 100 - 300], -3000) << "an input of -3";
  for (const int16_t code : table) EXPECT_TRUE(code >= -4096 && code <= 4095);
  EXPECT_EQ(table[8191], 4095) << "40.9 would take code 5180";

  // An output scale so fine that the top codes lie past the range of int32.
  const float fine_scales[] = {1.0f, 0.0f, 1e-6f};
  const UnetActivationArrays fine{fine_scales, zero_points};
  const auto fine_layer = BuildQuantLayer({weights, bias, conv_scales, conv_zero_points}, false,
                                          nullptr, &fine, {{8, 8, 8, 1, 1, 1, 0, 0}}, 1);
  EXPECT_EQ(fine_layer->activation->table[8191], 4095);
  // A real value of 3000 divided by 1e-6 is 3e9, so the entry must be clamped before or while it
  // becomes an integer.
  EXPECT_EQ(fine_layer->activation->table[4096 - 100 + 3000], 4095) << "3e9 units";

  // An output scale of 0 makes the steps of real 0 and below NaN; they take the zero point.
  const float no_scales[] = {0.01f, 0.0f, 0.0f};
  const UnetActivationArrays none{no_scales, zero_points};
  const auto none_layer = BuildQuantLayer({weights, bias, conv_scales, conv_zero_points}, false,
                                          nullptr, &none, {{8, 8, 8, 1, 1, 1, 0, 0}}, 1);
  // Hard-swish gives 0 here and 0 / 0 is NaN. Positive values divide to infinity instead, which is
  // why the last entry still takes 4095.
  EXPECT_EQ(none_layer->activation->table[4096 - 100], -3000) << "real 0";
  EXPECT_EQ(none_layer->activation->table[0], -3000) << "real -40";
  EXPECT_EQ(none_layer->activation->table[8191], 4095);
}

// Codes at the input zero point everywhere give one code per channel at every output position:
// the two phases' weights have the same sum.
TEST_P(UnetKernelTest, UpConvolutionsOfAFlatInputAreFlat) {
  const UnetWeightBlock& weights = *UnetWeightsFor(1);
  const UnetShapes& shapes = *UnetShapesFor(1);
  struct Case {
    int layer;
    int in_positions;
    int in_channels;
    int out_positions;
    int out_channels;
  };
  // Layer 10 is the one with a batch norm slot. Layer 18 makes 255 positions from 128, one short
  // of double, so its last position belongs to the even phase.
  for (const Case c : {Case{8, 4, 32, 8, 64}, Case{12, 16, 32, 32, 32}, Case{18, 128, 16, 255, 8},
                       Case{10, 8, 32, 16, 32}}) {
    SCOPED_TRACE(c.layer);
    const UnetQuantLayerArrays& a = weights.layers[c.layer];
    // A null gamma marks a layer without a batch norm; the builder then gets no norm arrays at
    // all.
    const auto layer =
        BuildQuantLayer(a.conv, true, a.norm.gamma ? &a.norm : nullptr, &a.activation,
                        shapes[UnetQuantShapeIndex(c.layer)], a.groups);
    // The three extra positions are pads. They take the zero point too, since pads holding any
    // other code would bend the output at the edges.
    std::vector<int16_t> in((c.in_positions + 3) * c.in_channels, a.conv.zero_points[0]);
    std::vector<int16_t> out(c.out_positions * c.out_channels, -9999);
    const auto* l = layer.get();
    switch (c.layer) {
      case 8:
        table_.DecoderUpConv8(in.data(), out.data(), &l->conv, l->activation.get());
        break;
      case 10:
        table_.DecoderUpConv16(in.data(), out.data(), &l->conv, l->batch_norm.get(),
                               l->activation.get());
        break;
      case 12:
        table_.DecoderUpConv32(in.data(), out.data(), &l->conv, l->activation.get());
        break;
      default:
        table_.DecoderUpConv255(in.data(), out.data(), &l->conv, l->activation.get());
    }
    // Position 0 is the reference. Odd positions come from the other phase, so they match only if
    // the bias folded from the even phase also suits the odd one.
    for (int p = 1; p < c.out_positions; ++p) {
      for (int o = 0; o < c.out_channels; ++o) {
        ASSERT_EQ(out[p * c.out_channels + o], out[o]) << p << " " << o;
      }
    }
  }
}

// The engine is taken by reference and moves on with each call, so adding or reordering calls
// changes the values every later call gets.
std::vector<float> Uniform(std::mt19937& random, int count, float low, float high) {
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> values(count);
  for (float& v : values) v = value(random);
  return values;
}

// The float layers in every build against the formula summed in double precision. A sum of at
// most 90 products of order 1 rounds within 90 x 6e-8 in single precision; the vector builds'
// exponential and reciprocal of 6 add about one unit in the last place.
TEST_P(UnetKernelTest, FloatConvolutionsFollowTheirFormula) {
  // Describes a layer's buffers besides its shape. in_row is the input bins plus their pads, 257 +
  // 3 or 255 + 6. An out_offset of 0 also marks the output layer, which has its own slot and
  // activation.
  struct Case {
    const char* name;
    UnetLayerShape shape;
    int frames;
    int in_row;
    int in_pad;
    int out_stride;
    int out_offset;
  };
  const Case cases[] = {
      {"one frame", {{257, 256, 8, 6, 5, 1, 1, 2}}, 1, 260, 1, 259, 1},
      {"three frames", {{257, 256, 8, 6, 5, 3, 1, 1, 2, 0, 0, 0}}, 3, 260, 1, 259, 1},
      {"output", {{255, 257, 2, 8, 5, 1, 3, 3}}, 1, 261, 3, 257, 0},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bins_in = c.shape.fields[0];
    const int bins_out = c.shape.fields[1];
    const int outs = c.shape.fields[2];
    const int ins = c.shape.fields[3];
    const std::vector<float> weights = Uniform(random, outs * c.frames * ins * 5, -0.5f, 0.5f);
    const std::vector<float> bias = Uniform(random, outs, -1.0f, 1.0f);
    const std::vector<float> gamma = Uniform(random, outs, 0.5f, 1.5f);
    const std::vector<float> beta = Uniform(random, outs, -1.0f, 1.0f);
    const std::vector<float> mean = Uniform(random, outs, -0.5f, 0.5f);
    const std::vector<float> var = Uniform(random, outs, 0.5f, 2.0f);
    const auto layer = BuildFloatConvBn(
        {weights.data(), bias.data(), gamma.data(), beta.data(), mean.data(), var.data()}, c.shape);
    std::vector<float> in(c.frames * ins * c.in_row, 0.0f);
    for (int row = 0; row < c.frames * ins; ++row) {
      const std::vector<float> bins = Uniform(random, bins_in, -2.0f, 2.0f);
      std::copy(bins.begin(), bins.end(), in.begin() + row * c.in_row + c.in_pad);
    }
    // The fill of 99 proves that the kernel writes zeros into the output's pads itself.
    std::vector<float> out(outs * c.out_stride, 99.0f);
    if (c.out_offset == 0) {
      table_.OutputConv(in.data(), out.data(), layer.get(), &c.shape);
    } else {
      (c.frames == 3 ? table_.InputConv3Frame : table_.InputConv1Frame)(
          in.data(), out.data(), layer.get(), &c.shape, c.out_stride, c.out_offset);
    }
    for (int o = 0; o < outs; ++o) {
      // The batch norm reduces to one gain and one offset per output channel, with 1e-5 added to
      // the variance before the root.
      const double scale = gamma[o] / std::sqrt(static_cast<double>(var[o]) + 1e-5);
      const double shift = beta[o] - scale * mean[o];
      for (int j = 0; j < c.out_stride; ++j) {
        const int at = j - c.out_offset;
        if (at < 0 || at >= bins_out) {
          ASSERT_EQ(out[o * c.out_stride + j], 0.0f) << "pad " << j;
          continue;
        }
        double sum = bias[o];
        for (int t = 0; t < c.frames; ++t) {
          for (int i = 0; i < ins; ++i) {
            for (int k = 0; k < 5; ++k) {
              // Weights run by output, frame, input and tap, and input rows by frame and then
              // channel. Output bin `at` starts reading at index `at` of the row, which is still
              // inside the leading pad for the first bins.
              sum += static_cast<double>(weights[((o * c.frames + t) * ins + i) * 5 + k]) *
                     in[(t * ins + i) * c.in_row + at + k];
            }
          }
        }
        const double y = sum * scale + shift;
        // The output layer uses ELU, so -1 gives about -0.632. The input layers use hard-swish, so
        // 1 gives 4 x 1 / 6, about 0.667.
        const double expected = c.out_offset == 0 ? (y > 0 ? y : std::expm1(y))
                                                  : std::clamp(y + 3.0, 0.0, 6.0) * y / 6.0;
        ASSERT_NEAR(out[o * c.out_stride + j], expected, 1e-5) << o << " " << at;
      }
    }
  }
}

// Layer k of the network through its slot of `table`; inputs are read from their first position.
void RunQuantLayer(const UnetKernelTable& table, int k, const UnetQuantLayer& layer,
                   const int16_t* in, int16_t* out) {
  const UnetQuantConv* conv = &layer.conv;
  const UnetActivationTable* act = layer.activation.get();
  const UnetQuantBatchNorm* norm = layer.batch_norm.get();
  // The trailing 1 or 0 is the number of leading pad positions in the output. Only layers 3, 10
  // and 14 are handed a norm, and layer 5 has no activation. A layer whose norm or activation
  // changes must change here as well as in its arrays.
  switch (k) {
    case 0:
      return table.EncoderConv128(in, out, conv, act, 1);
    case 1:
      return table.EncoderConv64(in, out, conv, act, 1);
    case 2:
      return table.EncoderConv32(in, out, conv, act, 1);
    case 3:
      return table.EncoderConv16(in, out, conv, norm, act, 1);
    case 4:
      return table.EncoderConv8(in, out, conv, act);
    case 5:
      return table.EncoderPointwise8(in, out, conv, nullptr, 1);
    case 6:
      return table.EncoderConv4(in, out, conv, act, 0);
    case 7:
      return table.DecoderMix4(in, out, conv, act, 1);
    case 8:
      return table.DecoderUpConv8(in, out, conv, act);
    case 9:
      return table.DecoderMix8(in, out, conv, act, 1);
    case 10:
      return table.DecoderUpConv16(in, out, conv, norm, act);
    case 11:
      return table.DecoderMix16(in, out, conv, act, 1);
    case 12:
      return table.DecoderUpConv32(in, out, conv, act);
    case 13:
      return table.DecoderMix32(in, out, conv, act, 1);
    case 14:
      return table.DecoderUpConv64(in, out, conv, norm, act);
    case 15:
      return table.DecoderMix64(in, out, conv, act, 1);
    case 16:
      return table.DecoderUpConv128(in, out, conv, act);
    case 17:
      return table.DecoderMix128(in, out, conv, act, 1);
    default:
      return table.DecoderUpConv255(in, out, conv, act);
  }
}

// Every integer layer with the network's weights gives the plain build's codes in every build:
// sums wrap alike, and only exact ties, which these inputs do not meet, may round apart.
TEST_P(UnetKernelTest, IntegerLayersGiveThePlainCodes) {
  UnetKernelTable plain_table;
  InstallUnetKernelsBaseline(plain_table);
  const UnetWeightBlock& weights = *UnetWeightsFor(1);
  const UnetShapes& shapes = *UnetShapesFor(1);
  // Both buffers have this fixed size for every layer, so it must cover the largest input and
  // output, pads included.
  constexpr int kCodes = 6144;
  std::mt19937 random(5);
  for (int k = 0; k < kUnetQuantLayers; ++k) {
    SCOPED_TRACE(k);
    const UnetQuantLayerArrays& a = weights.layers[k];
    const auto layer = BuildQuantLayer(a.conv, a.polyphase, a.norm.gamma ? &a.norm : nullptr,
                                       a.activation.scales ? &a.activation : nullptr,
                                       shapes[UnetQuantShapeIndex(k)], a.groups);
    // Codes stay within 400 of the input zero point, which keeps the real inputs small enough that
    // outputs spread out instead of piling up at the limits.
    std::uniform_int_distribution<int> code(a.conv.zero_points[0] - 400,
                                            a.conv.zero_points[0] + 400);
    std::vector<int16_t> in(kCodes);
    for (int16_t& c : in) c = static_cast<int16_t>(code(random));
    std::vector<int16_t> expected(kCodes, -9999);
    std::vector<int16_t> got(kCodes, -9999);
    RunQuantLayer(plain_table, k, *layer, in.data(), expected.data());
    RunQuantLayer(table_, k, *layer, in.data(), got.data());
    // The whole buffers are compared, so the -9999 fill also shows a build that writes more or
    // fewer positions than the baseline.
    ASSERT_EQ(got, expected);
    // Equal outputs would prove little if nearly all were clamped, so more than 20 distinct codes
    // are required.
    EXPECT_GT(std::set<int16_t>(expected.begin(), expected.end()).size(), 20u) << "not clamped";
  }
}

// Builds three spectra as six planes, real then imaginary for each, zero except for the same value
// in bin 10 of each spectrum.
std::vector<float> Planes(float re, float im) {
  std::vector<float> planes(6 * kStride, 0.0f);
  for (int p = 0; p < 6; p += 2) {
    planes[p * kStride + 1 + 10] = re;
    planes[(p + 1) * kStride + 1 + 10] = im;
  }
  return planes;
}

TEST_P(UnetKernelTest, CompressionAndMaskUndoEachOther) {
  std::vector<float> planes = Planes(3.0f, 4.0f);
  // Compression works in place and raises the magnitude to the power 0.6 while keeping the phase:
  // 3 + 4i has magnitude 5, which becomes about 2.6265, so the real part is 0.6 x 2.6265 = 1.5759.
  table_.CompressInput(planes.data(), 6, kStride, 0);
  const float* re = planes.data() + 2 * kStride + 1;
  const float* im = planes.data() + 3 * kStride + 1;
  // Eight digits, and the C library's power, leave one unit in the last place.
  EXPECT_NEAR(re[10], 1.5759167f, plain() ? 2e-7f : 1e-6f);
  EXPECT_NEAR(im[10], 2.1012223f, plain() ? 3e-7f : 1e-6f);
  // A silent bin must stay 0; dividing by its magnitude would give NaN.
  EXPECT_EQ(re[0], 0.0f);
  EXPECT_EQ(planes[2 * kStride], 0.0f) << "padding stays zero";

  std::vector<float> mask_re(kBins, 1.0f);
  std::vector<float> mask_im(kBins, 0.5f);
  // Bin 10 gets the mask 1 + 0i, which leaves it as it is, so undoing the compression must bring
  // back 3 and 4. The output interleaves real and imaginary parts, which puts the bin at out[20]
  // and out[21].
  mask_im[10] = 0.0f;
  std::vector<float> out(2 * kBins, -1.0f);
  std::vector<float> aux(kBins, -1.0f);
  table_.ApplyMask(re, im, out.data(), mask_re.data(), mask_im.data(), aux.data(), 0);
  EXPECT_NEAR(out[20], 3.0f, plain() ? 1e-6f : 2e-3f);
  EXPECT_NEAR(out[21], 4.0f, plain() ? 1e-6f : 2e-3f);
  EXPECT_EQ(out[0], 0.0f);
  // The mask is changed in place: the first and last bins lose their imaginary part, which was 0.5
  // on entry.
  EXPECT_EQ(mask_im[0], 0.0f);
  EXPECT_EQ(mask_im[256], 0.0f);
  for (const float v : aux) EXPECT_EQ(v, 0.0f);
}

// A louder spectrum 2 becomes spectrum 1 in mode 1 only; one just as loud stays.
TEST_P(UnetKernelTest, ReplacingModeCopiesTheLouderSpectrum) {
  for (const uint32_t mode : {0u, 1u, 3u}) {
    std::vector<float> planes = Planes(1.0f, 0.0f);
    // Plane 4 is the real part of spectrum 2, now at magnitude 5 against 1 in spectrum 1. Without
    // the copy the compressed values stay apart, about 2.63 against 1.
    planes[4 * kStride + 1 + 10] = 5.0f;
    table_.CompressInput(planes.data(), 6, kStride, mode);
    EXPECT_EQ(planes[4 * kStride + 11] == planes[2 * kStride + 11], mode == 1) << mode;
  }
  // Equal loudness keeps spectrum 2: 4 + 3i against 3 + 4i.
  std::vector<float> planes = Planes(3.0f, 4.0f);
  // Both magnitudes are 5, so the comparison must be strict. A copy would make the two real parts
  // equal, where they should be about 2.10 and 1.58.
  planes[4 * kStride + 11] = 4.0f;
  planes[5 * kStride + 11] = 3.0f;
  table_.CompressInput(planes.data(), 6, kStride, 1);
  EXPECT_NE(planes[4 * kStride + 11], planes[2 * kStride + 11]);
}

TEST_P(UnetKernelTest, WarpsTheMaskByMode) {
  // One mask value and what the warp turns it into. In mode 0, 1 and -1 stay put while 0.5 drops
  // to about 0.15. In mode 1 an input of 2 gives different results in the plain and vector builds,
  // so its expectation depends on the build.
  struct Case {
    uint32_t mode;
    float in;
    float out;
  };
  for (const Case c :
       {Case{0, 0.5f, 0.1545085f}, Case{0, 0.7f, 0.29804549f}, Case{0, 1.0f, 1.0f},
        Case{0, -1.0f, -1.0f}, Case{3, 0.1f, 0.021814324f}, Case{3, 0.5f, 0.36567685f},
        Case{3, 1.0f, 1.0f}, Case{1, 2.0f, plain() ? -1.6180336f : 0.0f}}) {
    std::vector<float> x_re(kBins, 1.0f);
    std::vector<float> x_im(kBins, 0.0f);
    std::vector<float> mask_re(kBins, c.in);
    std::vector<float> mask_im(kBins, 0.0f);
    std::vector<float> out(2 * kBins);
    std::vector<float> aux(kBins);
    table_.ApplyMask(x_re.data(), x_im.data(), out.data(), mask_re.data(), mask_im.data(),
                     aux.data(), c.mode);
    // The warped value is read back from the mask, which ApplyMask overwrites.
    EXPECT_NEAR(mask_re[5], c.out, 2e-6f) << c.mode << " " << c.in;
  }
}

// A part above 1.8e19 squares to infinity in single precision; such a bin takes the plain way.
TEST_P(UnetKernelTest, HugeAndInfiniteBinsComeBack) {
  UnetKernelTable plain_table;
  InstallUnetKernelsBaseline(plain_table);
  for (const float part : {3e19f, std::numeric_limits<float>::infinity()}) {
    std::vector<float> planes = Planes(part, 1.0f);
    // The copy must be taken before the first call, since compression overwrites its input.
    std::vector<float> expected = planes;
    table_.CompressInput(planes.data(), 6, kStride, 1);
    plain_table.CompressInput(expected.data(), 6, kStride, 1);
    const float got = planes[2 * kStride + 11];
    const float want = expected[2 * kStride + 11];
    // NaN never equals itself, so it needs its own check; other results must match the baseline
    // exactly.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

// A level added here needs its own case in SetUp, or its tests would run on the baseline kernels.
INSTANTIATE_TEST_SUITE_P(, UnetKernelTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse41,
                                         CpuFeatureLevel::Avx2),
                         LevelName);

// A level takes the best build it can run, so Avx shares the SSE4.1 build and Sse2 the baseline.
// Levels the processor lacks are passed over, so an older machine checks fewer rows.
TEST(UnetKernelTable, LevelsChooseTheirBuild) {
  const std::pair<CpuFeatureLevel, UnetKernelBuild> cases[] = {
      {CpuFeatureLevel::Avx2, UnetKernelBuild::kAvx2},
      {CpuFeatureLevel::Avx, UnetKernelBuild::kSse41},
      {CpuFeatureLevel::Sse41, UnetKernelBuild::kSse41},
      {CpuFeatureLevel::Sse2, UnetKernelBuild::kBaseline},
      {CpuFeatureLevel::None, UnetKernelBuild::kBaseline}};
  for (const auto& [level, build] : cases) {
    if (!ProcessorHas(level)) continue;
    EXPECT_EQ(UnetKernelBuildFor(static_cast<uint32_t>(level)), build);
  }
}

// A value is divided by the scale of 0.5 and shifted by -7: 1.0 gives 2 - 7 = -5, and 2.5 gives 5
// - 7 = -2. The limits here are those of int16, not the 13-bit range the layers clamp to.
TEST(UnetConversions, SaturateAndMapNanToTheZeroPoint) {
  const float in[] = {0.0f, 1.0f, 1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(), 2.5f};
  int16_t out[6];
  QuantizeUnetInput(in, out, 1, 6, -7, 0.5f);
  EXPECT_EQ(out[0], -7);
  EXPECT_EQ(out[1], -5);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], -32768);
  EXPECT_EQ(out[4], -7);
  EXPECT_EQ(out[5], -2);
}

// With equal scales and zero points on both inputs and the output, codes pass through without
// rescaling. Each output position takes two skip channels and then one up channel, and the pad's
// 99s must not appear.
TEST(UnetConversions, ConcatWithEqualParametersCopies) {
  const int16_t skip[] = {99, 99, 1, 2, 3, 4};  // the first position is the pad
  const int16_t up[] = {-5, 6};
  int16_t out[6];
  ConcatUnetSkip(skip, up, out, 2, 1, 2, 10, 10, 10, 1, 0.25f, 0.25f, 0.25f);
  EXPECT_EQ((std::vector<int16_t>(out, out + 6)), (std::vector<int16_t>{1, 2, -5, 3, 4, 6}));
}

}  // namespace
}  // namespace quorvelex::test
