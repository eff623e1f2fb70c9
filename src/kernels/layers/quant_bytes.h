// Floats to 8-bit codes, and the residual join of two code maps, in the two roundings of the
// 8-bit convolution stacks: the plain build divides and rounds ties away from zero, the vector
// builds multiply by a reciprocal and round ties to even.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/layers/quant_tensor.h"
#include "kernels/layers/rounding.h"

namespace quorvelex {

enum class ByteRounding {
  kQuotientHalfAway,    // x / scale, then half away from zero
  kReciprocalHalfEven,  // x * (1 / scale), then half to even
};

template <class Lanes>
inline constexpr ByteRounding kUsualByteRounding =
    Lanes::kWidth == 1 ? ByteRounding::kQuotientHalfAway : ByteRounding::kReciprocalHalfEven;

// code = clamp(round(x / scale) + zero_point, 0, 255), stored as `Code`. Steps past the limit
// give the end of their sign, and NaN the zero point.
template <class Lanes, RoundingLimit kLimit, ByteRounding kRounding = kUsualByteRounding<Lanes>,
          class Code>
void QuantizeBytes(const float* in, int count, QuantParams params, Code* out) {
  using One = typename Lanes::Tail;
  const float reciprocal = 1.0f / params.scale;
  for (int i = 0; i < count; ++i) {
    const float steps = HeldToRound<One, kLimit>(
        kRounding == ByteRounding::kQuotientHalfAway ? in[i] / params.scale : in[i] * reciprocal);
    const int32_t rounded = kRounding == ByteRounding::kQuotientHalfAway ? RoundHalfAway<One>(steps)
                                                                         : One::RoundToEven(steps);
    out[i] = static_cast<Code>(std::clamp(rounded + params.zero_point, 0, 255));
  }
}

// The real sum of two code maps of one layout, through a ReLU, as codes of `sum`.
struct ResidualJoin {
  QuantParams first;
  QuantParams second;
  QuantParams sum;
};

// Written in floats throughout, which the compiler vectorises for the build.
template <class Lanes, ByteRounding kRounding = kUsualByteRounding<Lanes>>
void ResidualReluBytes(const ResidualJoin& join, const uint8_t* first, const uint8_t* second,
                       int count, uint8_t* out) {
  const auto zero_point = static_cast<float>(join.sum.zero_point);
  const float scale = join.sum.scale;
  const float reciprocal = 1.0f / scale;
  const ResidualJoin j = join;
  for (int i = 0; i < count; ++i) {
    const float u = j.second.scale * static_cast<float>(second[i] - j.second.zero_point) +
                    j.first.scale * static_cast<float>(first[i] - j.first.zero_point);
    float code;
    if constexpr (kRounding == ByteRounding::kQuotientHalfAway) {
      const float t = u / scale;
      code = std::trunc(t + std::copysign(0.5f, t)) + zero_point;
      code = std::max(std::min(std::max(code, 0.0f), 255.0f), zero_point);
    } else {
      code = std::nearbyint(zero_point + std::max(u, 0.0f) * reciprocal);
      code = std::min(code, 255.0f);
    }
    out[i] = static_cast<uint8_t>(static_cast<int32_t>(code));
  }
}

}  // namespace quorvelex
