/*
 * Exponentiates the logits and divides by their sum, starting over with the largest logit
 * subtracted if that sum overflows or vanishes.
 */
#include "common_audio/softmax.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {
namespace {

float Exponentials(std::span<const float> logits, float offset, std::span<float> out) {
  float sum = 0.0f;
  for (size_t i = 0; i < logits.size(); ++i) sum += out[i] = std::exp(logits[i] - offset);
  return sum;
}

}  // namespace

void Softmax(std::span<const float> logits, std::span<float> out, SoftmaxShift shift) {
  float sum = Exponentials(logits, 0.0f, out);
  // Logits of 100 and 100 sum to infinity; less the largest they give 1 + 1, so 0.5 each. The
  // second pass reads `logits` again, so `out` must not overlap them.
  if (shift == SoftmaxShift::kWhereNeeded && (std::isinf(sum) || sum == 0.0f)) {
    sum = Exponentials(logits, *std::max_element(logits.begin(), logits.end()), out);
  }
  for (size_t i = 0; i < logits.size(); ++i) out[i] /= sum;
}

}  // namespace quorvelex
