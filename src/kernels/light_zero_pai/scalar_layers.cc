#include "kernels/light_zero_pai/scalar_layers.h"

#include <algorithm>
#include <cmath>

namespace quorvelex::light_zero_pai {

float Sigmoid(float x) {
  if (x >= 0.0f) return 1.0f / (1.0f + std::exp(-x));
  const float e = std::exp(x);
  return e / (1.0f + e);
}

float LinearResample(const float* in, int inputs, int j, int outputs) {
  const float p =
      static_cast<float>(inputs) * (static_cast<float>(j) + 0.5f) / static_cast<float>(outputs) -
      0.5f;
  if (p <= 0.0f) return in[0];
  const int i0 = std::min(inputs - 1, static_cast<int>(std::floor(p)));
  const int i1 = std::min(inputs - 1, i0 + 1);
  const float t = p - static_cast<float>(i0);
  return (1.0f - t) * in[i0] + t * in[i1];
}

}  // namespace quorvelex::light_zero_pai
