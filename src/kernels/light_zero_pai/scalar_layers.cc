/*
 * Computes the logistic function in plain code, split by the sign of its input.
 */
#include "kernels/light_zero_pai/scalar_layers.h"

#include <cmath>

namespace quorvelex::light_zero_pai {

float Sigmoid(float x) {
  // Either branch gives exp an argument no greater than zero, so it cannot overflow.
  if (x >= 0.0f) return 1.0f / (1.0f + std::exp(-x));
  const float e = std::exp(x);
  return e / (1.0f + e);
}

}  // namespace quorvelex::light_zero_pai
