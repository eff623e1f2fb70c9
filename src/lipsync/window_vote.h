#pragma once

#include <array>
#include <cstdint>

#include "kernels/lipsync/shapes.h"

namespace quorvelex::quorvel {

using WindowProbabilities = std::array<float, lipsync::kWindowClasses>;

// Turns the window classifier's evaluations into the state that is reported: an evaluation that is
// confident of class 1 or 2 counts from the second such one in a row, and any other resets it.
class WindowVote {
 public:
  // Returns the reported state, 0, 1 or 2. A probability that is not a number is not confident.
  uint32_t Evaluate(const WindowProbabilities& probabilities);

  uint32_t reported() const { return reported_; }

 private:
  int32_t run_length_ = 0;  // consecutive confident evaluations
  uint32_t reported_ = 0;
};

}  // namespace quorvelex::quorvel
