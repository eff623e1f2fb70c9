/*
 * Compares the kernels of each CPU level with plain reference formulas summed in double precision,
 * and checks the scalar sigmoid and resampler directly. The parameterised tests fetch the kernel
 * table for their level, run one kernel on random weights and inputs, and recompute each output in
 * the test. That recomputation also fixes the layout of the weights, such as the order of rows and
 * of time steps. Some kernels write over their input or state, so those tests keep a copy of the
 * original values for the reference.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernels/layers/activations.h"
#include "kernels/light_zero_pai/kernel_table.h"
#include "kernels/light_zero_pai/scalar_layers.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using light_zero_pai::TemporalConvWeights;
using Floats = std::vector<float>;

// Sums of up to 200 products of about 1 in another order, and one normalisation.
constexpr float kTolerance = 2e-5f;

class LightZeroPaiKernelTest : public test::BuildTest {
 protected:
  // Looks up the table for the level under test on every call, so a test body can use it without
  // any setup of its own.
  const LightZeroPaiKernelTable& kernels() { return InstallLightZeroPaiKernels(GetParam()); }
};

TEST_P(LightZeroPaiKernelTest, DenseAndPreluMatchPlainSums) {
  // The sizes include multiples of 8, very few outputs, and 13 by 7, which doesn't divide into
  // blocks of 4 or 8 and so leaves a remainder both ways.
  for (const auto& [inputs, outputs] : {std::pair{80, 64}, {88, 96}, {64, 3}, {64, 1}, {13, 7}}) {
    SCOPED_TRACE(testing::Message() << inputs << " x " << outputs);
    const Floats weights = test::RandomFloats(inputs * outputs, 1);
    const Floats bias = test::RandomFloats(outputs, 2);
    const Floats x = test::RandomFloats(inputs, 3);
    Floats y(outputs);
    kernels().Dense({weights.data(), bias.data()}, x.data(), inputs, outputs, y.data());
    Floats slopes = test::RandomFloats(outputs, 4, 0.0f, 0.5f);
    // Either one slope per output or a single slope shared by all. Prelu works in place, so each
    // count starts from a new copy of y.
    for (const int slope_count : {outputs, 1}) {
      Floats z = y;
      kernels().Prelu(z.data(), outputs, slopes.data(), slope_count);
      for (int o = 0; o < outputs; ++o) {
        double sum = bias[o];
        // Weights are stored by output: those of output o start at o * inputs. Widening one factor
        // to double keeps the reference's own rounding far below the tolerance.
        for (int i = 0; i < inputs; ++i) sum += double{weights[o * inputs + i]} * x[i];
        const double slope = slope_count == 1 ? slopes[0] : slopes[o];
        EXPECT_NEAR(y[o], sum, kTolerance) << o;
        // A sum close to 0 may come out with the other sign in single precision. That does no
        // harm, as both branches approach 0 there.
        EXPECT_NEAR(z[o], sum < 0 ? sum * slope : sum, kTolerance) << o;
      }
    }
  }
}

TEST_P(LightZeroPaiKernelTest, LayerNormCentresAndScales) {
  // 9 leaves one value over after a block of eight, and a single value has no variance, so only
  // the 1e-5 under the root keeps its division finite.
  for (const int n : {96, 9, 1}) {
    Floats x = test::RandomFloats(n, 5, -3.0f, 5.0f);
    const Floats gamma = test::RandomFloats(n, 6);
    const Floats beta = test::RandomFloats(n, 7);
    const Floats original = x;
    kernels().LayerNorm(x.data(), n, gamma.data(), beta.data());
    double mean = 0.0;
    for (const float v : original) mean += v / n;
    double variance = 0.0;
    // Divides by n, not n - 1, so n = 1 works and gives 0.
    for (const float v : original) variance += (v - mean) * (v - mean) / n;
    for (int i = 0; i < n; ++i) {
      const double expected =
          (original[i] - mean) / std::sqrt(variance + 1e-5) * gamma[i] + beta[i];
      EXPECT_NEAR(x[i], expected, kTolerance) << i;
    }
  }
  // A constant vector gives beta.
  Floats constant(8, 2.5f);
  const Floats gamma(8, 3.0f);
  const Floats beta = test::RandomFloats(8, 8);
  kernels().LayerNorm(constant.data(), 8, gamma.data(), beta.data());
  // The mean of eight values of 2.5 is exact, so each difference is exactly 0 and gamma has no
  // effect; the comparison can therefore be exact.
  EXPECT_EQ(constant, beta);
}

// Three frames through a layer, each output against a plain sum over the frames it sees.
TEST_P(LightZeroPaiKernelTest, TemporalConvSeesTwoEarlierFrames) {
  constexpr int kIn = 21;
  constexpr int kOut = 11;
  // Stored by output, then by input channel, with the three time steps side by side, the oldest
  // first.
  const Floats weights = test::RandomFloats(kOut * 3 * kIn, 9);
  const Floats bias = test::RandomFloats(kOut, 10);
  const Floats gamma = test::RandomFloats(kOut, 11, 0.5f, 1.5f);
  const Floats beta = test::RandomFloats(kOut, 12);
  const Floats slopes = test::RandomFloats(kOut, 13, 0.0f, 0.5f);
  const TemporalConvWeights layer = {kIn,          kOut,        {weights.data(), bias.data()},
                                     gamma.data(), beta.data(), slopes.data()};
  const std::vector<Floats> frames = {test::RandomFloats(kIn, 14), test::RandomFloats(kIn, 15),
                                      test::RandomFloats(kIn, 16)};
  // Zeros stand for the two frames before the first. The kernel has to move the history on itself,
  // since the test only passes the same buffer again.
  Floats history(2 * kIn, 0.0f);
  for (int t = 0; t < 3; ++t) {
    Floats y(kOut);
    kernels().TemporalConvRmsNormPrelu(frames[t].data(), history.data(), layer, y.data());
    std::vector<double> sums(kOut);
    double mean_square = 0.0;
    for (int o = 0; o < kOut; ++o) {
      sums[o] = bias[o];
      for (int c = 0; c < kIn; ++c) {
        // At t = 0 only k = 2, the current frame, contributes; at t = 2 the weights 0, 1 and 2
        // meet frames 0, 1 and 2.
        for (int k = 0; k < 3; ++k) {
          const int frame = t - 2 + k;  // before the first, zeros
          if (frame >= 0) sums[o] += double{weights[(o * kIn + c) * 3 + k]} * frames[frame][c];
        }
      }
      // The normalisation divides by the root of the mean square over the outputs and, unlike
      // LayerNorm, subtracts no mean.
      mean_square += sums[o] * sums[o] / kOut;
    }
    for (int o = 0; o < kOut; ++o) {
      const double z = sums[o] / std::sqrt(mean_square + 1e-5) * gamma[o] + beta[o];
      EXPECT_NEAR(y[o], z < 0 ? z * slopes[o] : z, kTolerance) << t << ", " << o;
    }
  }
}

// Reset first: rows in the order reset, update, candidate.
TEST_P(LightZeroPaiKernelTest, GruCellTakesTheResetRowsFirst) {
  constexpr int kIn = 10;
  constexpr int kUnits = 12;
  const Floats w_ih = test::RandomFloats(3 * kUnits * kIn, 17);
  const Floats w_hh = test::RandomFloats(3 * kUnits * kUnits, 18);
  const Floats b_ih = test::RandomFloats(3 * kUnits, 19);
  const Floats b_hh = test::RandomFloats(3 * kUnits, 20);
  const Floats x = test::RandomFloats(kIn, 21);
  const Floats h = test::RandomFloats(kUnits, 22);
  const GruWeights layer = {kIn, kUnits, {w_ih.data(), b_ih.data()}, {w_hh.data(), b_hh.data()}};
  // The cell overwrites its state, while every row of the reference needs the old one, so h stays
  // untouched.
  Floats state = h;
  kernels().GruCell(x.data(), state.data(), layer);

  // One row of a matrix product plus its bias. Rows 0 to 11 belong to the reset gate, 12 to 23 to
  // the update gate and 24 to 35 to the candidate.
  const auto row = [](const Floats& w, const Floats& b, const Floats& v, int r) {
    double sum = b[r];
    for (size_t i = 0; i < v.size(); ++i) sum += double{w[r * v.size() + i]} * v[i];
    return sum;
  };
  const auto sigmoid = [](double v) { return 1 / (1 + std::exp(-v)); };
  for (int k = 0; k < kUnits; ++k) {
    const double reset = sigmoid(row(w_ih, b_ih, x, k) + row(w_hh, b_hh, h, k));
    const double update = sigmoid(row(w_ih, b_ih, x, kUnits + k) + row(w_hh, b_hh, h, kUnits + k));
    // The reset gate scales the finished recurrent sum, bias included, and not the state before
    // the product.
    const double candidate =
        std::tanh(row(w_ih, b_ih, x, 2 * kUnits + k) + reset * row(w_hh, b_hh, h, 2 * kUnits + k));
    // The update gate weights the old state: at 1 the state stays as it was, at 0 the candidate
    // replaces it.
    EXPECT_NEAR(state[k], (1 - update) * candidate + update * h[k], kTolerance) << k;
  }

  // All zero: both gates at one half, the candidate 0.
  const Floats zeros(3 * kUnits * kUnits, 0.0f);
  state = h;
  kernels().GruCell(x.data(), state.data(),
                    {kIn, kUnits, {zeros.data(), zeros.data()}, {zeros.data(), zeros.data()}});
  // 0.5 * 0 + 0.5 * h: half of the old state remains.
  for (int k = 0; k < kUnits; ++k) EXPECT_FLOAT_EQ(state[k], 0.5f * h[k]);
}

// Runs each kernel test once per level; the scalar tests below take no level and run once.
INSTANTIATE_TEST_SUITE_P(, LightZeroPaiKernelTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse2,
                                         CpuFeatureLevel::Avx),
                         test::LevelName);

TEST(LightZeroPaiScalarLayers, SigmoidStaysFinite) {
  EXPECT_EQ(StableSigmoid(0.0f), 0.5f);
  // e^-100 is about 4e-44, which a float holds only as a subnormal. Computed as 1 / (1 + e^100),
  // the result would be 0, because e^100 overflows a float.
  EXPECT_GT(StableSigmoid(-100.0f), 0.0f);
  EXPECT_LT(StableSigmoid(-100.0f), 1e-40f);
  EXPECT_EQ(StableSigmoid(100.0f), 1.0f);
  EXPECT_NEAR(StableSigmoid(-2.0f), 1 / (1 + std::exp(2.0)), 1e-7);
}

// Output `j` of `outputs`, found on its own.
float LinearResample(const float* in, int inputs, int j, int outputs) {
  // Single precision and this order of operations matter, since the test compares the results bit
  // for bit.
  const float p =
      static_cast<float>(inputs) * (static_cast<float>(j) + 0.5f) / static_cast<float>(outputs) -
      0.5f;
  // Without this, a negative p would be rounded down to index -1.
  if (p <= 0.0f) return in[0];
  const int i0 = std::min(inputs - 1, static_cast<int>(std::floor(p)));
  // At the end both indices are the last input, whatever t is: for 32 inputs and 257 outputs, j =
  // 256 gives p = 31.44 and i1 is held at 31.
  const int i1 = std::min(inputs - 1, i0 + 1);
  const float t = p - static_cast<float>(i0);
  return (1.0f - t) * in[i0] + t * in[i1];
}

TEST(LightZeroPaiScalarLayers, LinearResamplerMapsCellCentres) {
  Floats in(257);
  // Squares don't lie on a line, so interpolating between the wrong pair of inputs gives a wrong
  // value. Up to 256 * 256 they are exact in a float.
  for (int i = 0; i < 257; ++i) in[i] = static_cast<float>(i * i);
  Floats down(64), up(257), pair(4);
  light_zero_pai::LinearResampler<257, 64>()(in.data(), down.data());
  light_zero_pai::LinearResampler<32, 257>()(in.data(), up.data());
  light_zero_pai::LinearResampler<2, 4>()(in.data(), pair.data());
  // p = 257 * 0.5 / 64 - 0.5 = 1.5078125
  EXPECT_FLOAT_EQ(down[0], (1 - 0.5078125f) * 1 + 0.5078125f * 4);
  // Upwards the first centres fall before the first input, the last ones after the last.
  EXPECT_EQ(up[0], in[0]);
  EXPECT_EQ(up[256], in[31]);
  // p = 2 * 1.5 / 4 - 0.5 = 0.25, a quarter of the way from in[0] = 0 to in[1] = 1.
  EXPECT_FLOAT_EQ(pair[1], 0.25f);

  // Every output as if it were found on its own, to the bit.
  for (int j = 0; j < 64; ++j) EXPECT_EQ(down[j], LinearResample(in.data(), 257, j, 64)) << j;
  for (int j = 0; j < 257; ++j) EXPECT_EQ(up[j], LinearResample(in.data(), 32, j, 257)) << j;
}

}  // namespace
}  // namespace quorvelex
