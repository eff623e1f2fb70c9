// The softmax of a few logits, as the classifying networks turn their outputs into probabilities.
#pragma once

#include <span>

namespace quorvelex {

// What the exponentials are taken of. Less the largest logit, none of them overflows, and logits
// that are equal and infinite share the probability.
enum class SoftmaxShift {
  kNever,        // the logits themselves, even where the sum overflows or vanishes
  kWhereNeeded,  // the logits, unless their sum overflows or vanishes: then less the largest
  kAlways,       // the logits less the largest
};

// out[i] = e^z[i] / (e^z[0] + e^z[1] + ...), the sum taken in that order in single precision.
// There is at least one logit; `out` has as many values, and is another array.
void Softmax(std::span<const float> logits, std::span<float> out, SoftmaxShift shift);

}  // namespace quorvelex
