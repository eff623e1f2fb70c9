#include "kernels/layers/softmax.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Probabilities are compared with the shifted softmax in double precision; single precision
// leaves a few units in the last place of values at most 1.
constexpr float kTolerance = 1e-6f;

TEST(Softmax, ShiftsAsAskedAndGivesInfiniteLogitsTheirShare) {
  const struct {
    std::vector<float> logits;
    SoftmaxShift shift;
    std::vector<float> expected;  // NaN where the unshifted sum breaks down
  } cases[] = {
      {{0.0f, 0.0f}, SoftmaxShift::kWhereNeeded, {0.5f, 0.5f}},
      {{0.0f, 0.0f}, SoftmaxShift::kNever, {0.5f, 0.5f}},
      {{1.5f, -2.0f, 0.25f}, SoftmaxShift::kNever, {}},
      {{1.5f, -2.0f, 0.25f}, SoftmaxShift::kWhereNeeded, {}},
      {{7.0f}, SoftmaxShift::kWhereNeeded, {1.0f}},
      {{-kInfinity, 0.0f}, SoftmaxShift::kNever, {0.0f, 1.0f}},
      // e^1000 overflows, and e^-1000 vanishes.
      {{1000.0f, 0.0f, 999.0f}, SoftmaxShift::kWhereNeeded, {}},
      {{1000.0f, 0.0f}, SoftmaxShift::kNever, {kNaN, 0.0f}},
      {{-1000.0f, -1000.0f, -1000.0f, -1000.0f}, SoftmaxShift::kWhereNeeded, {}},
      {{-1000.0f, -1000.0f}, SoftmaxShift::kNever, {kNaN, kNaN}},
      // Two equal largest values, the second of them last.
      {{500.0f, 0.0f, 500.0f, 0.0f}, SoftmaxShift::kWhereNeeded, {0.5f, 0.0f, 0.5f, 0.0f}},
      {{kInfinity, 1.0f, kInfinity}, SoftmaxShift::kWhereNeeded, {0.5f, 0.0f, 0.5f}},
      // Shifted from the start.
      {{1.5f, -2.0f, 0.25f}, SoftmaxShift::kAlways, {}},
      {{200.0f, 201.0f}, SoftmaxShift::kAlways, {}},
      {{1000.0f, 0.0f, 999.0f}, SoftmaxShift::kAlways, {}},
      {{-1000.0f, -1000.0f, -1000.0f, -1000.0f}, SoftmaxShift::kAlways, {}},
      {{kInfinity, 0.0f}, SoftmaxShift::kAlways, {1.0f, 0.0f}},
      {{kInfinity, kInfinity}, SoftmaxShift::kAlways, {0.5f, 0.5f}},
      {{-kInfinity, -kInfinity}, SoftmaxShift::kAlways, {0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    std::vector<float> expected = c.expected;
    if (expected.empty()) {
      double largest = c.logits[0];
      for (const float z : c.logits) largest = std::max<double>(largest, z);
      double sum = 0.0;
      for (const float z : c.logits) sum += std::exp(z - largest);
      for (const float z : c.logits)
        expected.push_back(static_cast<float>(std::exp(z - largest) / sum));
    }
    std::vector<float> out(c.logits.size(), -1.0f);
    Softmax(c.logits, out, c.shift);
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::isnan(expected[i])) {
        EXPECT_TRUE(std::isnan(out[i])) << "logit " << c.logits[i];
      } else {
        EXPECT_NEAR(out[i], expected[i], kTolerance) << "logit " << c.logits[i];
      }
    }
  }
}

}  // namespace
}  // namespace quorvelex
