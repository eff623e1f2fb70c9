/*
 * Checks each build's float layers against slow models written out here. RandomConv holds a
 * layer's input and weights and repeats the order of additions that a vector width implies, so
 * most convolutions can be compared bit for bit. Affine works in double, for results that are
 * compared within a tolerance. FloatLayerTest takes its table from the test's CPU level, and the
 * tests run once for each level listed at the end.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "builds.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex::test {
namespace {

using Floats = std::vector<float>;

// Sums of up to a hundred terms of about 1, in another order.
constexpr float kTolerance = 2e-5f;

// A single lane bends at 1e-14. Four lanes take max(y, 1e-14) + 0.01 min(y, 1e-14), which is
// off by about 1e-14 below the knee; eight take the same form about 0.
float LeakyRelu(float y, int lanes) {
  constexpr float kKnee = 1e-14f;
  if (lanes == 1) return y < kKnee ? 0.01f * y : y;
  // For y = -5e-15, four lanes give 1e-14 - 5e-17, while one lane and eight lanes both give
  // -5e-17.
  const float knee = lanes == 8 ? 0.0f : kKnee;
  return std::max(y, knee) + 0.01f * std::min(y, knee);
}

struct RandomConv {
  explicit RandomConv(const LayerShape& layer_shape) : shape(layer_shape) {}

  // Tests that set their own weights, gamma or beta do so before this call.
  ConvBnLayer Prepare() const {
    return ConvBnLayer({shape.out_channels,
                        {weights.data(), bias.data()},
                        {gamma.data(), mean.data(), variance.data(), beta.data()},
                        BatchNormRoot::kDouble});
  }

  // One output, with every rounding of the build: `width` lanes, of which it may fall outside.
  float Output(int channel, int x, const ConvBnPolicy& policy, int width,
               float residual = 0) const {
    // Positions below `whole` are computed in full vectors and the rest one at a time: of 33
    // positions with 4 lanes, 0 to 31 and then 32.
    const int whole = width == 1 ? 0 : shape.out_width / width * width;
    // The last full vector may add its taps in the single-lane order, yet it is still normalised
    // as a vector, which is why Finish is given `whole` and not `paired`.
    const bool paired = x < whole - (policy.order.last_vector_as_single ? width : 0);
    const int per_group = shape.out_channels / shape.groups;
    // A shuffle interleaves the groups. With 12 channels in 4 groups of 3, output 5 comes from
    // filter 5 % 4 * 3 + 5 / 4 = 4. Weights and bias go by the filter, but the batch norm goes by
    // the output channel.
    const int source =
        policy.shuffle ? channel % shape.groups * per_group + channel / shape.groups : channel;
    // Shuffled layers start from the bias and the others add it last, which rounds differently.
    float sum = policy.shuffle ? bias[source] : 0.0f;
    for (int c = 0; c < shape.in_channels; ++c) {
      Floats t;
      for (int tap = 0; tap < shape.kernel; ++tap) {
        t.push_back(weights[(source * shape.in_channels + c) * shape.kernel + tap] *
                    Input(source / per_group * shape.in_channels + c, x * shape.stride + tap));
      }
      // Shorter kernels are filled up with zeros, so that one formula serves them all; no kernel
      // may have more than five taps.
      t.resize(5);
      if (paired) {
        sum = ((sum + t[0]) + (t[1] + t[2])) + (t[3] + t[4]);
      } else if (policy.order.single == TapOrder::kSubtotal) {
        // The three taps are summed by themselves before they join the running sum, so this order
        // suits kernels of up to three taps.
        sum += t[0] + t[1] + t[2];
      } else {
        sum = sum + t[0] + t[1] + t[2] + t[3] + t[4];
      }
    }
    if (!policy.shuffle) sum += bias[channel];
    return Finish(sum + residual - mean[channel], channel, policy, x < whole ? width : 1);
  }

  // Outputs are channel-major, [channel][position], and so is the residual; an empty residual
  // counts as zero.
  Floats Outputs(const ConvBnPolicy& policy, int width, const Floats& residual = {}) const {
    Floats out(shape.out_size());
    for (int i = 0; i < shape.out_size(); ++i) {
      out[i] = Output(i / shape.out_width, i % shape.out_width, policy, width,
                      residual.empty() ? 0 : residual[i]);
    }
    return out;
  }

  // The input as the kernel sees it: each sample repeated `upsample` times, with zeros on both
  // sides. With pad_before 2 and upsample 2, padded position 5 reads sample (5 - 2) / 2 = 1.
  float Input(int channel, int padded_x) const {
    const int x = padded_x - shape.pad_before;
    if (x < 0 || x >= shape.in_width * shape.upsample) return 0.0f;
    return in[channel * shape.in_width + x / shape.upsample];
  }

  // `lanes` is the width of the vector that computes the value: 1 for a single lane.
  float Finish(float centred, int c, const ConvBnPolicy& policy, int lanes) const {
    const bool in_vector = lanes > 1;
    const double root = std::sqrt(variance[c] + 1e-5);
    const auto deviation = static_cast<float>(root);
    // Vectors multiply by a rounded reciprocal where a single lane divides, so the last bit can
    // differ.
    float y = (in_vector ? centred * (1 / deviation) : centred / deviation) * gamma[c] + beta[c];
    // The wide form divides by the root in double and adds the shift before it rounds to float;
    // only single lanes use it.
    if (policy.wide_norm && !in_vector) y = static_cast<float>(beta[c] + centred * gamma[c] / root);
    if (policy.activation == Activation::kLeakyRelu) return LeakyRelu(y, lanes);
    // Hard swish: zero up to -3, y itself from 3 on, and y (y + 3) / 6 between, so 1 gives 4 / 6.
    // The vector form multiplies by a rounded sixth instead of dividing.
    const float gate = std::clamp(y + 3, 0.0f, 6.0f);
    return in_vector ? gate * 0.16666667f * y : gate * y / 6;
  }

  // Must stay the first field, as the sizes of the arrays below are taken from it while they are
  // initialised.
  LayerShape shape;
  Floats in = RandomFloats(shape.in_size(), 1);
  Floats weights = RandomFloats(shape.weight_count(), 2);
  Floats bias = RandomFloats(shape.out_channels, 3);
  Floats gamma = RandomFloats(shape.out_channels, 4, 0.5f, 2.0f);
  Floats mean = RandomFloats(shape.out_channels, 5);
  Floats variance = RandomFloats(shape.out_channels, 6, 0.5f, 2.0f);
  Floats beta = RandomFloats(shape.out_channels, 7);
};

// [rows][columns] to [columns][rows].
Floats Transposed(std::span<const float> in, int rows) {
  Floats out(in.size());
  const size_t columns = in.size() / rows;
  for (size_t i = 0; i < in.size(); ++i) out[i % columns * rows + i / columns] = in[i];
  return out;
}

// bias + weights * x in double, with the weights stored row by row, x.size() to a row.
std::vector<double> Affine(const DenseWeights& layer, const Floats& x, int rows) {
  std::vector<double> out(layer.bias, layer.bias + rows);
  for (size_t i = 0; i < rows * x.size(); ++i) {
    out[i / x.size()] += double{layer.weights[i]} * x[i % x.size()];
  }
  return out;
}

class FloatLayerTest : public BuildTest {
 protected:
  // Case i of kConvCases on the inputs of `conv`, split in two where the shape says.
  Floats Convolve(size_t i, const RandomConv& conv) const {
    const LayerShape& shape = kConvCases[i].shape;
    const Floats second(conv.in.begin() + shape.first_channels * shape.in_width, conv.in.end());
    Floats first = conv.in;
    if (shape.first_channels > 0) first.resize(shape.first_channels * shape.in_width);
    // Gives up the spare capacity, so that a memory checker can notice a read past the end of the
    // first input.
    first.shrink_to_fit();
    Floats out(shape.out_size());
    build_.conv[i](first.data(), second.data(), out.data(), conv.Prepare());
    return out;
  }

  const FloatLayers& build_ = FloatLayersFor(GetParam());
};

TEST_P(FloatLayerTest, ConvolutionsRoundExactlyAsTheirBuildShould) {
  for (size_t i = 0; i < kConvCases.size(); ++i) {
    const RandomConv conv(kConvCases[i].shape);
    EXPECT_EQ(Convolve(i, conv), conv.Outputs(kConvCases[i].policy, build_.width)) << "case " << i;
  }
}

// Without a gain a batch norm gives its shift exactly, so each channel below holds one value
// about the knees at every position, where the three builds part ways.
TEST_P(FloatLayerTest, LeakyReluBendsAtTheKneeOfItsBuild) {
  constexpr size_t kCase = 9;
  static_assert(kConvCases[kCase].policy.activation == Activation::kLeakyRelu);
  constexpr std::array kNearTheKnees = {5e-15f, 0.0f, -5e-15f, 3e-14f};
  static_assert(kConvCases[kCase].shape.out_channels == kNearTheKnees.size());
  RandomConv conv(kConvCases[kCase].shape);
  for (size_t c = 0; c < kNearTheKnees.size(); ++c) {
    conv.gamma[c] = 0.0f;
    conv.beta[c] = kNearTheKnees[c];
  }
  const Floats out = Convolve(kCase, conv);
  EXPECT_EQ(out, conv.Outputs(kConvCases[kCase].policy, build_.width));
  // Position 0 of 5e-15 lies in a vector in every build.
  const float bent = 0.01f * 5e-15f;
  EXPECT_EQ(out[0], build_.width == 1 ? bent : build_.width == 4 ? 1e-14f + bent : 5e-15f);
}

TEST_P(FloatLayerTest, TheTapMajorConvolutionIsTheSameInEveryBuild) {
  RandomConv conv(kTapMajorShape);
  const Floats expected = conv.Outputs({}, 1);
  const Floats filters = conv.weights;
  const auto [outputs, inputs, taps] = std::array{24, 3, 5};
  for (int i = 0; i < std::ssize(filters); ++i) {
    // Turns [output][input][tap] into [tap][input][output]. Output 1, input 2, tap 3 moves from (1
    // * 3 + 2) * 5 + 3 = 28 to (3 * 3 + 2) * 24 + 1 = 265.
    conv.weights[(i % taps * inputs + i / taps % inputs) * outputs + i / taps / inputs] =
        filters[i];
  }
  Floats out(expected.size());
  Floats plain(expected.size());
  build_.tap_major(conv.in.data(), out.data(), conv.Prepare());
  FloatLayersFor(CpuFeatureLevel::None).tap_major(conv.in.data(), plain.data(), conv.Prepare());
  // The model adds in another order, so it is matched only within the tolerance; the plain build
  // must be matched exactly.
  EXPECT_LT(MaxDifference(out, expected), kTolerance);
  EXPECT_EQ(out, plain);
}

TEST_P(FloatLayerTest, JoinsAddTheirResidualInEitherLayout) {
  constexpr LayerShape kShape = kResidualShape;
  const RandomConv conv(kShape);
  const Floats residual = RandomFloats(kShape.out_size(), 8);
  const Floats expected = conv.Outputs({}, build_.width, residual);
  const auto first = std::span(conv.in).first(kShape.first_channels * kShape.in_width);
  const auto second = std::span(conv.in).subspan(first.size());

  Floats out(expected.size());
  build_.residual(first.data(), second.data(), residual.data(), out.data(), conv.Prepare());
  EXPECT_EQ(out, expected);
  // Only the two inputs change layout here; the residual and the output stay channel-major.
  build_.position_major_residual(Transposed(first, 32).data(), Transposed(second, 64).data(),
                                 residual.data(), out.data(), conv.Prepare());
  EXPECT_LT(MaxDifference(out, expected), kTolerance);
}

TEST_P(FloatLayerTest, DenseLayersUseEveryInputAndFillEveryRow) {
  // Sizes below, at and between multiples of 4 and 8 reach both whole vectors and leftovers.
  for (const int inputs : {1, 3, 4, 8, 12, 17, 64}) {
    for (const int outputs : {1, 4, 6, 8, 13}) {
      const Floats weights = RandomFloats(inputs * outputs, 1);
      const Floats bias = RandomFloats(outputs, 2);
      const Floats in = RandomFloats(inputs, 3);
      Floats out(outputs);
      build_.dense({weights.data(), bias.data()}, in.data(), inputs, outputs, out.data());
      const std::vector<double> expected = Affine({weights.data(), bias.data()}, in, outputs);
      EXPECT_LT(MaxDifference(out, Floats(expected.begin(), expected.end())), kTolerance);
    }
  }
}

// Stored input by input, every output sums its inputs in order in every build.
TEST_P(FloatLayerTest, InputMajorDenseLayersGiveTheSameBitsInEveryBuild) {
  for (const int inputs : {1, 3, 17}) {
    for (const int outputs : {1, 7, 15, 16, 31, 32, 33, 514}) {
      const Floats weights = RandomFloats(inputs * outputs, 1);
      const Floats bias = RandomFloats(outputs, 2);
      const Floats in = RandomFloats(inputs, 3);
      Floats out(outputs);
      build_.input_major_dense({weights.data(), bias.data()}, in.data(), inputs, outputs,
                               out.data());
      for (int o = 0; o < outputs; ++o) {
        float sum = 0.0f;
        for (int i = 0; i < inputs; ++i) sum += weights[i * outputs + o] * in[i];
        ASSERT_EQ(out[o], sum + bias[o]) << inputs << " " << outputs << " " << o;
      }
    }
  }
}

TEST_P(FloatLayerTest, DenseLayersAddTheirLanesInTheBuildsOrder) {
  // With inputs of one and no bias, each output is the bare sum of its row's eight weights, and
  // weights up to 1000 make the order of additions show in the rounding.
  const Floats weights = RandomFloats(8 * 16, 1, -1000, 1000);
  const Floats ones(8, 1.0f);
  const Floats zeros(16);
  Floats out(16);
  build_.dense({weights.data(), zeros.data()}, ones.data(), 8, 16, out.data());
  for (int row = 0; row < 16; ++row) {
    const float* w = &weights[8 * row];
    const float in_order = w[0] + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
    // Two vectors of four are added lane by lane, then lanes 0 and 2, 1 and 3, and last the two
    // halves.
    const float four = ((w[0] + w[4]) + (w[2] + w[6])) + ((w[1] + w[5]) + (w[3] + w[7]));
    const float eight = ((w[0] + w[1]) + (w[2] + w[3])) + ((w[4] + w[5]) + (w[6] + w[7]));
    EXPECT_EQ(out[row], build_.width == 1 ? in_order : build_.width == 4 ? four : eight);
  }
}

TEST_P(FloatLayerTest, TheGruFollowsItsEquationsEvenWithSaturatedGates) {
  const auto sigmoid = [](double x) { return 1 / (1 + std::exp(-x)); };
  for (const int units : {3, 8, 21}) {
    // Biases up to 300 drive the gates to 0 or 1, through exponentials that a float cannot hold.
    for (const float bias_range : {1.0f, 300.0f}) {
      const Floats in = RandomFloats(10, 1);
      const Floats before = RandomFloats(units, 2);
      // One array holds the input weights, 3 * units rows of 10, followed by the recurrent
      // weights, 3 * units rows of `units`.
      const Floats w = RandomFloats(3 * units * (10 + units), 3);
      const Floats bias = RandomFloats(3 * units, 4, -bias_range, bias_range);
      const Floats recurrent_bias = RandomFloats(3 * units, 5);
      const GruWeights layer = {
          10, units, {w.data(), bias.data()}, {&w[3 * units * 10], recurrent_bias.data()}};
      const std::vector<double> a = Affine(layer.input, in, 3 * units);
      const std::vector<double> b = Affine(layer.recurrent, before, 3 * units);
      // Serves both as the index of the cell in the table and as the block of rows that holds the
      // update gate. The reset gate has the other block, and the candidate has block 2 in both.
      for (const int update_block : {0, 1}) {
        // The cell overwrites its state, so each variant starts from a fresh copy.
        Floats state = before;
        build_.gru[update_block](in.data(), state.data(), layer);
        for (int u = 0; u < units; ++u) {
          const int z = update_block * units + u;
          const int r = (1 - update_block) * units + u;
          // The reset gate scales the recurrent product with its bias already added, not the state
          // that goes into it.
          const double n = std::tanh(a[2 * units + u] + sigmoid(a[r] + b[r]) * b[2 * units + u]);
          // An update gate of 1 keeps the old state, and 0 replaces it with the candidate.
          EXPECT_NEAR(state[u], std::lerp(n, double{before[u]}, sigmoid(a[z] + b[z])), 2e-6);
        }
      }
    }
  }
}

// These are the levels for which FloatLayersFor has distinct tables.
INSTANTIATE_TEST_SUITE_P(, FloatLayerTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse41,
                                         CpuFeatureLevel::Avx),
                         LevelName);

}  // namespace
}  // namespace quorvelex::test
