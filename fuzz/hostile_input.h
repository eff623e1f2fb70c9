// Turns fuzz bytes into the arguments that a careless or hostile host passes: counts near and far
// from the expected ones, null or real pointers, extreme rates and times, full-scale audio and
// floats that are NaN, infinite or huge.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quorvelex::fuzz {

// The largest buffer that an input asks for, in elements: counts above it come with null.
inline constexpr int32_t kMaxBufferElements = 1 << 17;

class HostileInput {
 public:
  HostileInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

  bool empty() { return bytes_.remaining_bytes() == 0; }
  uint8_t Byte() { return bytes_.ConsumeIntegral<uint8_t>(); }
  bool Bool() { return bytes_.ConsumeBool(); }
  // Mostly true: a pointer that the host passes, now and then null.
  bool Present() { return (Byte() & 7) != 0; }

  template <class T>
  T Pick(std::initializer_list<const T> values) {
    return bytes_.PickValueInArray(values);
  }

  template <class Integer>
  Integer Raw() {
    return bytes_.ConsumeIntegral<Integer>();
  }

  // Usually `expected`, else a neighbour, zero, a sign flip, an extreme or any value.
  int32_t Count(int32_t expected) {
    switch (Byte() % 8) {
      case 0:
      case 1:
      case 2:
      case 3:
        return expected;
      case 4:
        return expected + Pick<int32_t>({-1, 1, -expected, expected, 2 * expected});
      case 5:
        return Pick<int32_t>({0, -1, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max(), 1 << 16, 1 << 20});
      default:
        return Raw<int32_t>();
    }
  }

  // A count that a buffer can back: from 0 to kMaxBufferElements.
  int32_t BackedCount(int32_t expected) {
    return std::clamp(Count(expected), int32_t{0}, kMaxBufferElements);
  }

  float Float() {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    switch (Byte() % 4) {
      case 0:
        return Pick<float>({0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.05f, 0.7f, 0.2f});
      case 1:
        return Pick<float>({std::numeric_limits<float>::quiet_NaN(), kInf, -kInf,
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), 1e30f, -1e30f, 4.3e9f,
                            -2.2e9f});
      case 2:
        return bytes_.ConsumeFloatingPointInRange(-10.0f, 10.0f);
      default:
        return std::bit_cast<float>(Raw<uint32_t>());
    }
  }

  double Double() {
    switch (Byte() % 3) {
      case 0:
        return Pick<double>(
            {0.0, 1.0, -1.0, 0.01, 3600.0, -1e9, 1e300, std::numeric_limits<double>::quiet_NaN(),
             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
      case 1:
        return bytes_.ConsumeFloatingPointInRange(-100.0, 100.0);
      default:
        return std::bit_cast<double>(Raw<uint64_t>());
    }
  }

  // A 32.32 or millisecond time: small, huge, wrapping or any.
  template <class Time>
  Time Time64(Time now) {
    switch (Byte() % 4) {
      case 0:
        return now;
      case 1: {
        // Wrapping, as a clock that overflows does.
        const int64_t step = Pick<int64_t>(
            {1, -1, 10, 40, 1000, int64_t{1} << 32, -(int64_t{1} << 32), int64_t{1} << 40});
        return static_cast<Time>(static_cast<uint64_t>(now) + static_cast<uint64_t>(step));
      }
      case 2:
        return Pick<Time>({0, std::numeric_limits<Time>::max(), std::numeric_limits<Time>::min()});
      default:
        return Raw<Time>();
    }
  }

  // Fills `out` with silence, full-scale extremes, a loud tone, noise or the input's bytes.
  void Audio(std::span<int16_t> out) {
    const uint8_t shape = Byte() % 5;
    const int16_t seed = Raw<int16_t>();
    for (size_t i = 0; i < out.size(); ++i) {
      switch (shape) {
        case 0:
          out[i] = 0;
          break;
        case 1:
          out[i] = (i / 4) % 2 ? int16_t{32767} : int16_t{-32768};
          break;
        case 2:
          out[i] = static_cast<int16_t>(32767 * std::sin(0.0785 * static_cast<double>(i)));
          break;
        case 3:
          out[i] = static_cast<int16_t>(seed * 31421 + static_cast<int16_t>(i * 6927));
          break;
        default:
          out[i] = Raw<int16_t>();
      }
    }
  }

  std::vector<int16_t> Audio(int32_t count) {
    std::vector<int16_t> samples(static_cast<size_t>(std::clamp(count, 0, kMaxBufferElements)));
    Audio(samples);
    return samples;
  }

  // `count` floats, from one value repeated or from the input.
  std::vector<float> Floats(int32_t count) {
    std::vector<float> values(static_cast<size_t>(std::clamp(count, 0, kMaxBufferElements)));
    const bool repeated = Bool();
    const float first = Float();
    for (float& value : values) value = repeated ? first : Float();
    return values;
  }

  std::string Text() { return bytes_.ConsumeRandomLengthString(40); }

 private:
  FuzzedDataProvider bytes_;
};

}  // namespace quorvelex::fuzz
