// The LightZeroPAI layers that every build computes with the same plain code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvelex::light_zero_pai {

// `kOutputs` cells laid evenly over the `kInputs` cells of the input, each by linear interpolation
// between the two nearest input centres; the edges repeat the first and last input. Each output's
// two inputs and their weights are found once, at construction.
template <int kInputs, int kOutputs>
class LinearResampler {
 public:
  LinearResampler() {
    for (int j = 0; j < kOutputs; ++j) {
      const float p = static_cast<float>(kInputs) * (static_cast<float>(j) + 0.5f) /
                          static_cast<float>(kOutputs) -
                      0.5f;
      Tap& tap = taps_[j];
      if (p <= 0.0f) {
        tap = {0, 0, 1.0f, 0.0f};
        continue;
      }
      tap.first = std::min(kInputs - 1, static_cast<int>(std::floor(p)));
      tap.second = std::min(kInputs - 1, tap.first + 1);
      tap.far = p - static_cast<float>(tap.first);
      tap.near = 1.0f - tap.far;
    }
  }

  void operator()(const float* in, float* out) const {
    for (int j = 0; j < kOutputs; ++j) {
      const Tap& tap = taps_[j];
      out[j] = tap.near * in[tap.first] + tap.far * in[tap.second];
    }
  }

 private:
  struct Tap {
    int first;
    int second;
    float near;  // the weight of `first`
    float far;
  };
  std::array<Tap, kOutputs> taps_;
};

}  // namespace quorvelex::light_zero_pai
