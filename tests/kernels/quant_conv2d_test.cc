/*
 * Checks the sound detector's quantized kernels, build by build, against slow scalar arithmetic.
 * RandomConv draws the codes, weights and biases of one case, hands them to the kernels through
 * Layer, and works out the expected codes in Reference, with pair sums exact or saturated as the
 * build has them. Further tests pin rounding ties, far and non-finite values, and the constants
 * that a layer works out when it is constructed.
 */
#include "kernels/layers/quant_conv2d.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernels/sound_detector/kernel_table.h"
#include "support/cpu_levels.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;
using testing::ElementsAreArray;

// A level other than Avx2 and Sse41, Avx included, gets the plain build.
const SoundNetKernels& KernelsOf(CpuFeatureLevel level) {
  if (level == Avx2) return kSoundNetKernelsAvx2;
  return SoundNetKernelsOf(level == Sse41 ? SoundNetBuild::kSse41 : SoundNetBuild::kPlain);
}

struct ConvCase {
  QuantConvShape shape;
  int rows;
  int columns;
  int zero_point;
};

constexpr ConvCase kCases[] = {
    {{1, 8, 3, 2, 1, QuantConvLayout::kPlain}, 8, 12, 119},
    {{8, 8, 3, 2, 2, QuantConvLayout::kBlocked8x4}, 6, 10, 0},
    {{8, 16, 3, 1, 1, QuantConvLayout::kBlocked8x4}, 5, 7, 115},
    {{16, 16, 1, 2, 2, QuantConvLayout::kBlocked8x4}, 4, 6, 109},
    {{32, 32, 3, 1, 2, QuantConvLayout::kBlocked8x4}, 3, 8, 114},
};

// Random codes and weights, a quarter of them at the extremes, so that pairs saturate.
struct RandomConv {
  explicit RandomConv(const ConvCase& test_case, unsigned seed) : c(test_case) {
    std::mt19937 random(seed);
    codes.resize(c.rows * c.columns * c.shape.in_channels);
    for (uint8_t& code : codes) code = random() % 4 == 0 ? 255 : random() % 256;
    weights.resize(c.shape.weight_count());
    for (int8_t& w : weights) {
      const int sign = random() % 2 ? 1 : -1;
      // Weights stay within -127 to 127. The cast to int comes before the subtraction, which would
      // otherwise be unsigned and wrap below zero.
      w = static_cast<int8_t>(random() % 4 == 0 ? 127 * sign
                                                : static_cast<int>(random() % 255) - 127);
    }
    bias.resize(c.shape.out_channels);
    for (float& b : bias) b = std::uniform_real_distribution<float>(-3.0f, 3.0f)(random);
  }

  // The scales 0.09 and 0.004 and the output zero point 20 are written again in Reference, and
  // must change in both places.
  QuantConvLayer Layer() const {
    return {weights.data(), bias.data(), c.shape, {0.09f, static_cast<int16_t>(c.zero_point)},
            0.004f,         {0.05f, 20}};
  }

  // Real arithmetic: M times the sum of the products less the zero point's, plus the bias in
  // units of the sums, rounded half up.
  std::vector<uint8_t> Reference(PairSums pairs) const {
    const QuantConvLayer layer = Layer();
    const QuantConvShape& s = c.shape;
    // Uses the layer's own fixed-point ratio, multiplier / 2^(31 + shift), so that both sides
    // share its rounding. QuantConvLayerTest pins the ratio itself.
    const double ratio = std::ldexp(double(layer.ratio.multiplier), -31 - layer.ratio.shift);
    const float sum_scale = 0.09f * 0.004f;
    const int out_rows = c.rows / s.row_stride;
    const int out_columns = c.columns / s.column_stride;
    std::vector<uint8_t> out;
    for (int r = 0; r < out_rows; ++r) {
      for (int col = 0; col < out_columns; ++col) {
        for (int o = 0; o < s.out_channels; ++o) {
          int64_t sum = 0;
          int64_t weight_sum = 0;
          for (int t = 0; t < s.taps(); ++t) {
            // Taps run row by row around the centre: with kernel 3, tap 5 is row offset 5 / 3 - 1
            // = 0 and column offset 5 % 3 - 1 = 1.
            const int row = r * s.row_stride + t / s.kernel - s.kernel / 2;
            const int column = col * s.column_stride + t % s.kernel - s.kernel / 2;
            const bool inside = row >= 0 && row < c.rows && column >= 0 && column < c.columns;
            for (int i = 0; i < s.in_channels; i += 2) {
              int64_t pair = 0;
              // A lone input channel makes a pair of one, whose product, at most 255 * 127 =
              // 32385, fits in 16 bits.
              for (int k = i; k < std::min(i + 2, s.in_channels); ++k) {
                const int w = weights[QuantConvWeightIndex(s, o, k, t)];
                const int code =
                    inside ? codes[(row * c.columns + column) * s.in_channels + k] : c.zero_point;
                pair += w * code;
                weight_sum += w;
              }
              // Two products can reach 2 * 32385 = 64770, which saturates to 32767. The clamp
              // applies to each pair, before the wider sum.
              if (pairs == PairSums::kSaturated16) pair = std::clamp<int64_t>(pair, -32768, 32767);
              sum += pair;
            }
          }
          // The zero point's share comes off only now, because the pairs saturate on raw codes.
          // weight_sum counts taps outside the map too, so that padded cells cancel to zero.
          const double steps = std::round(bias[o] / sum_scale) - c.zero_point * weight_sum + sum;
          // Half up differs from half away below zero: -2.5 gives floor(-2.0) = -2.
          const double v = std::floor(ratio * steps + 0.5) + 20;
          out.push_back(static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)));
        }
      }
    }
    return out;
  }

  ConvCase c;
  std::vector<uint8_t> codes;
  std::vector<int8_t> weights;
  std::vector<float> bias;
};

class QuantConv2dTest : public test::BuildTest {};

TEST_P(QuantConv2dTest, MatchesRealArithmeticInAnyRowsOfTheMap) {
  const SoundNetKernels& kernels = KernelsOf(GetParam());
  const PairSums pairs = GetParam() == None ? PairSums::kExact : PairSums::kSaturated16;
  for (const ConvCase& test_case : kCases) {
    const RandomConv conv(test_case, 11);
    const QuantConvLayer layer = conv.Layer();
    const std::vector<uint8_t> expected = conv.Reference(pairs);
    if (test_case.shape.in_channels > 1) {
      // Makes sure that the data tells the two kinds of pair sum apart, or the comparison below
      // would not test saturation.
      EXPECT_NE(conv.Reference(PairSums::kExact), conv.Reference(PairSums::kSaturated16))
          << "no pair saturates";
    }
    const int out_rows = test_case.rows / test_case.shape.row_stride;
    // The fields are the data, the first row it holds, how many rows it holds, and the rows and
    // columns of the whole map.
    const CodeRows all = {conv.codes.data(), 0, test_case.rows, test_case.rows, test_case.columns};
    std::vector<uint8_t> out(expected.size(), 77);
    kernels.Conv(layer, all, 0, out_rows, out.data());
    EXPECT_THAT(out, ElementsAreArray(expected)) << test_case.shape.in_channels;

    // The last output row, from only the input rows that it reads.
    const QuantConvShape& s = test_case.shape;
    // With 6 rows, stride 2 and kernel 3, the last output row is 2 and reads from row 2 * 2 - 1 =
    // 3. The data pointer moves by as many rows, while row numbers stay those of the whole map.
    const int first_in = std::max(0, (out_rows - 1) * s.row_stride - s.kernel / 2);
    const int row_bytes = test_case.columns * s.in_channels;
    const CodeRows some = {conv.codes.data() + first_in * row_bytes, first_in,
                           test_case.rows - first_in, test_case.rows, test_case.columns};
    const int out_row = static_cast<int>(expected.size()) / out_rows;
    std::vector<uint8_t> last(out_row);
    kernels.Conv(layer, some, out_rows - 1, out_rows, last.data());
    EXPECT_THAT(last, ElementsAreArray(expected.end() - out_row, expected.end()));
  }
}

TEST_P(QuantConv2dTest, RoundsTiesAsItsBuild) {
  const SoundNetKernels& kernels = KernelsOf(GetParam());
  const bool even = GetParam() != None;
  // 1.25 / 0.5 is exactly 2.5, and so is 1.25 * 2.
  const float values[] = {1.25f, -1.25f, 0.0f, 300.0f, -300.0f};
  uint8_t codes[5];
  kernels.QuantizeWindow(values, 5, {0.5f, 100}, codes);
  // 2.5 steps above 100 is a tie: 102 to even, 103 away from zero. 300 is 600 steps, past the last
  // code.
  EXPECT_THAT(codes, ElementsAreArray<uint8_t>(
                         {uint8_t(even ? 102 : 103), uint8_t(even ? 98 : 97), 100, 255, 0}));

  // Real sums 1.25, -0.5 and 0, in steps of 0.5 above the zero point 10.
  const ResidualJoin join = {{0.25f, 4}, {0.25f, 0}, {0.5f, 10}};
  const uint8_t first[] = {9, 2, 4};
  const uint8_t second[] = {0, 0, 0};
  uint8_t sums[3];
  kernels.Residual(join, first, second, 3, sums);
  // The real sum -0.5 is one step below the zero point, yet 10 is expected and not 9: the join
  // holds negative sums at the output's zero point.
  EXPECT_THAT(sums, ElementsAreArray<uint8_t>({uint8_t(even ? 12 : 13), 10, 10}));
}

// The window of any build: steps past the codes, however far, give the end of their sign, and NaN
// gives the zero point.
TEST_P(QuantConv2dTest, QuantizesFarAndNonFiniteValuesToTheirEnds) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float in;  // in steps of 0.5 above the zero point 100
    uint8_t code;
  } cases[] = {
      {1e30f, 255},          {-1e30f, 0},  {kInfinity, 255},
      {-kInfinity, 0},       {kNaN, 100},  {0x1p30f, 255},  // 2^31 steps, the first past int32
      {-0x1.000002p30f, 0},                                 // the first below -2^31
      {0x1.fffffep29f, 255},                                // the last within int32
      {200.0f, 255},         {-200.0f, 0},
  };
  const SoundNetKernels& kernels = KernelsOf(GetParam());
  for (const auto& c : cases) {
    uint8_t code = 77;
    kernels.QuantizeWindow(&c.in, 1, {0.5f, 100}, &code);
    EXPECT_EQ(code, c.code) << c.in;
  }
}

INSTANTIATE_TEST_SUITE_P(, QuantConv2dTest, testing::Values(None, Sse41, Avx2), test::LevelName);

TEST(QuantConvLayerTest, FoldsTheBiasAndTheInputZeroPoint) {
  const int8_t weights[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // plain 1 by 1: one weight per output
  const float bias[8] = {2.5f, -2.5f, 0, 0, 0, 0, 0, 0};
  const QuantConvShape shape = {1, 8, 1, 1, 1, QuantConvLayout::kPlain};
  const QuantConvLayer stem(weights, bias, shape, {0.0950825289f, 119}, 0.00431331014f,
                            {0.0342281908f, 0});
  // The real ratio is about 0.011982. Times 2^6 it is 0.766845, which lies between a half and one,
  // and the multiplier is that times 2^31.
  EXPECT_EQ(stem.ratio.multiplier, 0x6227F800);
  EXPECT_EQ(stem.ratio.shift, 6);
  const int64_t m = stem.ratio.multiplier;
  // Output 2 has weight 3 and no bias, so what remains is the input zero point's share and 2^(30 +
  // 6), the half that makes a later shift by 31 + 6 round half up.
  EXPECT_EQ(stem.folded_bias[2], (int64_t{1} << 36) - m * 119 * 3);

  const QuantConvLayer unit(weights, bias, shape, {1.0f, 0}, 1.0f, {2.0f, 0});
  const int64_t half = int64_t{1} << (30 + unit.ratio.shift);
  // At a sum scale of 1 the biases 2.5 and -2.5 become 3 and -3, so they round half away from zero
  // before the multiplier applies.
  EXPECT_EQ(unit.folded_bias[0], unit.ratio.multiplier * int64_t{3} + half);
  EXPECT_EQ(unit.folded_bias[1], unit.ratio.multiplier * int64_t{-3} + half);
}

}  // namespace
}  // namespace quorvelex
