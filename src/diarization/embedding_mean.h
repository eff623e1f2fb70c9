// Element-wise means of speaker embeddings, in single precision.
#pragma once

#include <cstddef>
#include <span>

#include "diarization/label_utilities.h"

namespace quorvelex {

// Turns a sum of `count` embeddings into their mean.
void SumToMean(std::span<float> sum, size_t count);

// Sums embeddings as far as the first one reaches: a shorter one adds nothing where it has no
// element, and what a longer one has beyond it is left out.
class EmbeddingMean {
 public:
  void Add(std::span<const float> embedding);
  // The mean of what was added; empty when nothing was. Leaves nothing added.
  Embedding Take();

 private:
  Embedding sum_;
  size_t count_ = 0;
};

}  // namespace quorvelex
