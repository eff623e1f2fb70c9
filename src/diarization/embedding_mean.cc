#include "diarization/embedding_mean.h"

#include <algorithm>
#include <utility>

namespace quorvelex {

void SumToMean(std::span<float> sum, size_t count) {
  for (float& value : sum) value /= static_cast<float>(count);
}

void EmbeddingMean::Add(std::span<const float> embedding) {
  if (count_++ == 0) sum_.assign(embedding.size(), 0.0f);
  for (size_t t = 0; t < std::min(sum_.size(), embedding.size()); ++t) sum_[t] += embedding[t];
}

Embedding EmbeddingMean::Take() {
  if (count_ > 0) SumToMean(sum_, count_);
  count_ = 0;
  return std::exchange(sum_, {});
}

}  // namespace quorvelex
