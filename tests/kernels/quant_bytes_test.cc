#include "kernels/layers/quant_bytes.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each row's codes in the two roundings, for scale 0.5 and zero point 10. Both limits hold far
// steps at the end of their sign, and NaN at the zero point.
TEST(QuantizeBytes, RoundsAsAskedAndHoldsFarValuesAtTheirEnds) {
  const struct {
    float in;
    int half_away, half_even;
  } cases[] = {
      {1.25f, 13, 12},  // 2.5 steps: a tie
      {-1.25f, 7, 8},   {0.0f, 10, 10},        {200.0f, 255, 255}, {-200.0f, 0, 0},
      {3e9f, 255, 255},  // beyond what int32 can represent
      {-3e9f, 0, 0},    {kInfinity, 255, 255}, {-kInfinity, 0, 0}, {kNaN, 10, 10},
  };
  constexpr QuantParams kParams = {.scale = 0.5f, .zero_point = 10};
  using Plain = simd::Scalar;
  constexpr auto kBytes = RoundingLimit::kByteCodes;
  constexpr auto kWhole = RoundingLimit::kWholeFloats;
  for (const auto& c : cases) {
    uint8_t away, even;
    int16_t whole_away, whole_even;
    QuantizeBytes<Plain, kBytes, ByteRounding::kQuotientHalfAway>(&c.in, 1, kParams, &away);
    QuantizeBytes<Plain, kBytes, ByteRounding::kReciprocalHalfEven>(&c.in, 1, kParams, &even);
    QuantizeBytes<Plain, kWhole, ByteRounding::kQuotientHalfAway>(&c.in, 1, kParams, &whole_away);
    QuantizeBytes<Plain, kWhole, ByteRounding::kReciprocalHalfEven>(&c.in, 1, kParams, &whole_even);
    EXPECT_EQ(away, c.half_away) << c.in;
    EXPECT_EQ(even, c.half_even) << c.in;
    EXPECT_EQ(whole_away, c.half_away) << c.in;
    EXPECT_EQ(whole_even, c.half_even) << c.in;
  }
}

}  // namespace
}  // namespace quorvelex
