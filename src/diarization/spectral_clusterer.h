#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "diarization/float_matrix.h"
#include "diarization/label_utilities.h"
#include "diarization/spectral_eigen_solver.h"

namespace quorvelex {

// Groups speaker embeddings into speakers: a pruned cosine affinity graph, the eigenvectors of
// its Laplacian, k-means on their rows, and a merge of clusters whose means are alike.
class SpectralClusterer {
 public:
  // Seeds each k-means; by default from the system's random device, so that two calls on the same
  // embeddings may differ.
  using SeedSource = std::function<uint32_t()>;

  explicit SpectralClusterer(SeedSource seed_source = DeviceSeed);

  // One label per embedding, numbered from 0 in order of first appearance. `min_pnum` is the least
  // number of affinities a row keeps and `pval` the share it prunes; -1 selects the defaults. The
  // third argument is not used. Fewer than two embeddings get label 0.
  Labels Cluster(std::span<const Embedding> embeddings, int32_t min_pnum, int32_t ignored,
                 float pval) const;

  // Makes the running and every later clustering skip its decomposition. Any thread.
  void RequestStop() { eigen_solver_.RequestStop(); }

  static uint32_t DeviceSeed();

 private:
  static constexpr int32_t kMinSpeakers = 2;
  static constexpr int32_t kMaxSpeakers = 15;
  static constexpr int32_t kOracleSpeakers = -1;

  const int32_t min_pnum_ = 6;
  const float pval_ = 0.032f;
  SpectralEigenSolver eigen_solver_{kMinSpeakers, kMaxSpeakers, kOracleSpeakers};
  const SeedSource seed_source_;
};

// cos(vectors[i], vectors[j]) over the length of vectors[i]; 0 where either has no length.
FloatMatrix CosineSimilarityMatrix(std::span<const Embedding> vectors);

// The best of ten k-means++ runs over the rows of `points`, by the sum of squared distances.
// `labels` keeps its values if no run gives a finite sum.
void KMeans(const FloatMatrix& points, int32_t k, uint32_t seed, FloatMatrix& centres,
            Labels& labels);

}  // namespace quorvelex
