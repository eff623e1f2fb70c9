/*
 * Computes probabilities in two passes: a helper writes the exponentials to `out` and returns
 * their sum, then Softmax divides by it.
 */
#include "kernels/layers/softmax.h"

#include <cmath>

namespace quorvelex {
namespace {

float Exponentials(std::span<const float> logits, std::span<float> out) {
  float sum = 0.0f;
  for (size_t i = 0; i < logits.size(); ++i) sum += out[i] = std::exp(logits[i]);
  return sum;
}

// The largest logit is 1 outright: e^0, and also where it is infinite.
float ShiftedExponentials(std::span<const float> logits, std::span<float> out) {
  float largest = logits[0];
  for (const float z : logits) largest = std::fmax(largest, z);
  float sum = 0.0f;
  for (size_t i = 0; i < logits.size(); ++i) {
    sum += out[i] = logits[i] == largest ? 1.0f : std::exp(logits[i] - largest);
  }
  return sum;
}

}  // namespace

void Softmax(std::span<const float> logits, std::span<float> out, SoftmaxShift shift) {
  float sum =
      shift == SoftmaxShift::kAlways ? ShiftedExponentials(logits, out) : Exponentials(logits, out);
  // The retry overwrites `out` from the untouched logits. For logits 100 and 100 the plain sum is
  // infinite; shifted, both terms are 1 and each probability is 0.5.
  if (shift == SoftmaxShift::kWhereNeeded && (std::isinf(sum) || sum == 0.0f)) {
    sum = ShiftedExponentials(logits, out);
  }
  for (size_t i = 0; i < logits.size(); ++i) out[i] /= sum;
}

}  // namespace quorvelex
