// The softmax of a few logits, as the classifying modules turn their networks' outputs into
// probabilities.
#pragma once

#include <span>

namespace quorvelex {

// What the exponentials are taken of.
enum class SoftmaxShift {
  kNever,        // the logits themselves, even where the sum overflows or vanishes
  kWhereNeeded,  // the logits, unless their sum overflows or vanishes: then less the largest
};

// out[i] = e^z[i] / (e^z[0] + e^z[1] + ...), the sum taken in that order in single precision.
// `out` has as many values as `logits`.
void Softmax(std::span<const float> logits, std::span<float> out,
             SoftmaxShift shift = SoftmaxShift::kWhereNeeded);

}  // namespace quorvelex
