#include "embedding_mean.h"

#include <cmath>

namespace host {

std::vector<float> MeanDirection(const std::vector<std::vector<float>>& embeddings) {
  if (embeddings.empty()) return {};
  std::vector<double> sum(embeddings.front().size());
  double length = 0.0;
  for (const std::vector<float>& embedding : embeddings) {
    double squares = 0.0;
    for (const float value : embedding) squares += static_cast<double>(value) * value;
    const double norm = std::sqrt(squares);
    length += norm / static_cast<double>(embeddings.size());
    if (norm == 0.0) continue;
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += embedding[i] / norm;
  }
  double squares = 0.0;
  for (const double value : sum) squares += value * value;
  std::vector<float> mean(sum.size());
  if (squares == 0.0) return mean;
  const double scale = length / std::sqrt(squares);
  for (size_t i = 0; i < sum.size(); ++i) mean[i] = static_cast<float>(sum[i] * scale);
  return mean;
}

}  // namespace host
