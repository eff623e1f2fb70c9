#include "kernels/layers/quant_bytes.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each row's codes in the four ways of quantising, for scale 0.5 and zero point 10.
TEST(QuantizeBytes, RoundsAsAskedAndClampsFarValuesOnlyWhenLimited) {
  const struct {
    float in;
    int half_away, half_even;  // unlimited
    int limited_away, limited_even;
  } cases[] = {
      {1.25f, 13, 12, 13, 12},  // 2.5 steps: a tie
      {-1.25f, 7, 8, 7, 8},
      {0.0f, 10, 10, 10, 10},
      {200.0f, 255, 255, 255, 255},
      {-200.0f, 0, 0, 0, 0},
      {-kInfinity, 0, 0, 0, 0},
      {kNaN, 0, 0, 0, 0},
      // Beyond what the rounding can represent, unlimited steps wrap to the bottom.
      {3e9f, 0, 0, 255, 255},
      {kInfinity, 0, 0, 255, 255},
  };
  constexpr QuantParams kParams = {.scale = 0.5f, .zero_point = 10};
  using Plain = simd::Scalar;
  for (const auto& c : cases) {
    uint8_t away;
    uint8_t even;
    int16_t limited_away;
    int16_t limited_even;
    QuantizeBytes<Plain, ByteRounding::kQuotientHalfAway>(&c.in, 1, kParams, &away);
    QuantizeBytes<Plain, ByteRounding::kReciprocalHalfEven>(&c.in, 1, kParams, &even);
    QuantizeBytes<Plain, ByteRounding::kQuotientHalfAway, StepRange::kLimited>(&c.in, 1, kParams,
                                                                               &limited_away);
    QuantizeBytes<Plain, ByteRounding::kReciprocalHalfEven, StepRange::kLimited>(&c.in, 1, kParams,
                                                                                 &limited_even);
    EXPECT_EQ(away, c.half_away) << c.in;
    EXPECT_EQ(even, c.half_even) << c.in;
    EXPECT_EQ(limited_away, c.limited_away) << c.in;
    EXPECT_EQ(limited_even, c.limited_even) << c.in;
  }
}

}  // namespace
}  // namespace quorvelex
