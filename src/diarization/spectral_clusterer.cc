/*
 * Gives each embedding a speaker label. Cosine similarities are pruned row by row, made symmetric
 * again in the Laplacian and handed to the eigen solver, which also picks the number of clusters;
 * k-means then groups the rows of the eigenvector matrix, one per embedding. A last pass returns
 * to the embeddings themselves and joins clusters whose means nearly agree, which can bring the
 * count below the solver's least estimate of 2. The random draws come from one generator, seeded
 * once per clustering.
 */
#include "diarization/spectral_clusterer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "common_audio/uniform_draw.h"

namespace quorvelex {
namespace {

constexpr float kMergeSimilarity = 0.8f;
constexpr int kRestarts = 10;
constexpr int kLloydIterations = 300;
constexpr double kSettledShift = 1e-6;
constexpr float kLargest = std::numeric_limits<float>::max();

// A uniform double in [0, 1) from two draws.
double UniformUnit(std::mt19937& generator) {
  // Separate statements fix the order of the two draws, so a seed gives one sequence; inside one
  // expression the compiler could swap them. The second draw weighs most: 2^31 there and 0 in the
  // first give 0.5.
  const double low = generator();
  const double high = generator();
  return (low + high * 4294967296.0) * 0x1p-64;
}

float SquaredDistance(std::span<const float> a, std::span<const float> b) {
  float sum = 0.0f;
  for (size_t t = 0; t < a.size(); ++t) sum += (a[t] - b[t]) * (a[t] - b[t]);
  return sum;
}

void CopyRow(std::span<const float> from, std::span<float> to) {
  std::copy(from.begin(), from.end(), to.begin());
}

// k-means++: each further centre is drawn with a chance in proportion to the squared distance to
// the nearest centre so far.
FloatMatrix SeedCentres(const FloatMatrix& points, int32_t k, std::mt19937& generator) {
  const size_t n = points.rows();
  FloatMatrix centres(k, points.cols());
  CopyRow(points.row(UniformBelow(generator, n)), centres.row(0));
  std::vector<float> nearest(n, kLargest);
  for (int32_t c = 1; c < k; ++c) {
    float total = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      // `nearest` already holds the minimum over the earlier centres, so measuring against the
      // newest one is enough.
      nearest[i] = std::min(nearest[i], SquaredDistance(points.row(i), centres.row(c - 1)));
      total += nearest[i];
    }
    // The last point stands if the running sum never reaches the target. With distances 0, 1, 3
    // and a unit draw of 0.5 the target is 2, the running sums are 0, 1, 4, and point 2 is chosen.
    size_t chosen = n - 1;
    if (total != 0.0f) {
      const auto target = static_cast<float>(UniformUnit(generator) * total);
      float running = 0.0f;
      for (size_t i = 0; i < n; ++i) {
        running += nearest[i];
        if (running >= target) {
          chosen = i;
          break;
        }
      }
    } else {
      chosen = UniformBelow(generator, n);
    }
    CopyRow(points.row(chosen), centres.row(c));
  }
  return centres;
}

// Lloyd's iterations from `centres`; ties go to the lower centre.
void Refine(const FloatMatrix& points, FloatMatrix& centres, Labels& labels,
            std::mt19937& generator) {
  const size_t n = points.rows();
  const size_t k = centres.rows();
  // No centre has index -1, so the first pass counts as a change and the means are computed at
  // least once.
  labels.assign(n, -1);
  for (int iteration = 0; iteration < kLloydIterations; ++iteration) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      int32_t best = 0;
      float best_distance = SquaredDistance(points.row(i), centres.row(0));
      for (size_t c = 1; c < k; ++c) {
        const float distance = SquaredDistance(points.row(i), centres.row(c));
        if (distance < best_distance) {
          best_distance = distance;
          best = static_cast<int32_t>(c);
        }
      }
      changed |= labels[i] != best;
      labels[i] = best;
    }
    if (!changed) return;

    FloatMatrix updated(k, points.cols());
    std::vector<int64_t> members(k, 0);
    for (size_t i = 0; i < n; ++i) {
      std::span<float> sum = updated.row(labels[i]);
      for (size_t t = 0; t < sum.size(); ++t) sum[t] += points(i, t);
      ++members[labels[i]];
    }
    float shift = 0.0f;
    for (size_t c = 0; c < k; ++c) {
      if (members[c] == 0) {
        // An empty cluster has no mean and would divide 0 by 0, so it restarts from a random
        // point. The draw also advances the generator that later restarts seed from.
        CopyRow(points.row(UniformBelow(generator, n)), updated.row(c));
      } else {
        for (float& value : updated.row(c)) value /= static_cast<float>(members[c]);
      }
      shift += SquaredDistance(centres.row(c), updated.row(c));
    }
    centres = std::move(updated);
    if (static_cast<double>(shift) < kSettledShift) return;
  }
}

// Affinities below each row's strongest few become 0; the self-similarity is among those kept.
void Prune(FloatMatrix& affinity, int64_t pruned) {
  const size_t n = affinity.rows();
  // A negative count works from the end: with 4 embeddings and `pruned` at -2, each row has 2
  // affinities cleared. The clamp covers tiny sets, such as 2 embeddings and -4, where nothing is
  // cleared.
  const auto cleared = static_cast<size_t>(std::clamp<int64_t>(
      pruned >= 0 ? pruned : static_cast<int64_t>(n) + pruned, 0, static_cast<int64_t>(n)));
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) {
    std::span<float> row = affinity.row(i);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row[a] < row[b]; });
    for (size_t j = 0; j < cleared; ++j) row[order[j]] = 0.0f;
  }
}

// Pruning treats rows separately, so (i, j) may survive where (j, i) did not; averaging the two
// restores the symmetry the solver needs. A pair with 0.8 one way and 0 the other enters as -0.4.
// Absolute values in the degree keep the diagonal from going negative when cosines are negative.
FloatMatrix Laplacian(const FloatMatrix& affinity) {
  const size_t n = affinity.rows();
  FloatMatrix laplacian(n, n);
  for (size_t i = 0; i < n; ++i) {
    float degree = 0.0f;
    for (size_t j = 0; j < n; ++j) {
      const float s = (affinity(i, j) + affinity(j, i)) * 0.5f;
      laplacian(i, j) = -s;
      degree += std::abs(s);
    }
    // Takes the self-similarity back out of the degree, and overwrites the -s that the loop left
    // here.
    laplacian(i, i) = degree - (affinity(i, i) + affinity(i, i)) * 0.5f;
  }
  return laplacian;
}

// Joins the two clusters whose mean embeddings are most alike while they are at least
// kMergeSimilarity alike.
void MergeAlikeClusters(std::span<const Embedding> embeddings, Labels& labels) {
  // Each round recomputes the means from the merged members and removes one label, so the loop
  // ends. `first` and `second` index `unique`, which relies on the centroids coming in that same
  // order.
  for (;;) {
    const Labels unique = UniqueLabels(labels);
    if (unique.size() <= 1) return;
    Labels group_labels;
    std::vector<Embedding> centroids;
    GroupByLabel(labels, embeddings, group_labels, centroids);
    const FloatMatrix similarity = CosineSimilarityMatrix(centroids);
    float best = -1.0f;
    size_t first = 0;
    size_t second = 0;
    for (size_t i = 0; i < unique.size(); ++i) {
      for (size_t j = i + 1; j < unique.size(); ++j) {
        if (similarity(i, j) > best) {
          best = similarity(i, j);
          first = i;
          second = j;
        }
      }
    }
    if (!(best >= kMergeSimilarity)) return;
    std::replace(labels.begin(), labels.end(), unique[second], unique[first]);
  }
}

}  // namespace

SpectralClusterer::SpectralClusterer(SeedSource seed_source)
    : seed_source_(std::move(seed_source)) {}

uint32_t SpectralClusterer::DeviceSeed() { return std::random_device()(); }

FloatMatrix CosineSimilarityMatrix(std::span<const Embedding> vectors) {
  const size_t n = vectors.size();
  FloatMatrix similarity(n, n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const Embedding& a = vectors[i];
      const Embedding& b = vectors[j];
      float dot = 0.0f;
      float bb = 0.0f;
      float aa = 0.0f;
      for (size_t t = 0; t < a.size() && t < b.size(); ++t) {
        dot += a[t] * b[t];
        bb += b[t] * b[t];
        aa += a[t] * a[t];
      }
      // A zero embedding is like nothing, itself included.
      const float norm = std::sqrt(bb) * std::sqrt(aa);
      // The test also turns a NaN norm into 0, and it keeps 0 / 0 out of the values that Prune
      // sorts.
      similarity(i, j) = norm > 0.0f ? dot / norm : 0.0f;
    }
  }
  return similarity;
}

void KMeans(const FloatMatrix& points, int32_t k, uint32_t seed, FloatMatrix& centres,
            Labels& labels) {
  if (points.rows() == 0 || k < 1) return;
  std::mt19937 generator(seed);
  // An infinite or NaN inertia is never below this, so such a run is dropped.
  float best = kLargest;
  for (int restart = 0; restart < kRestarts; ++restart) {
    FloatMatrix run_centres = SeedCentres(points, k, generator);
    Labels run_labels;
    Refine(points, run_centres, run_labels, generator);
    float inertia = 0.0f;
    for (size_t i = 0; i < points.rows(); ++i) {
      inertia += SquaredDistance(points.row(i), run_centres.row(run_labels[i]));
    }
    if (inertia < best) {
      best = inertia;
      centres = std::move(run_centres);
      labels = std::move(run_labels);
    }
  }
}

Labels SpectralClusterer::Cluster(std::span<const Embedding> embeddings, int32_t min_pnum,
                                  int32_t /*ignored*/, float pval) const {
  const size_t n = embeddings.size();
  if (n < 2) return Labels(n, 0);
  FloatMatrix affinity = CosineSimilarityMatrix(embeddings);
  if (pval == -1.0f) pval = pval_;
  if (min_pnum == -1) min_pnum = min_pnum_;
  // Used as a number of affinities to clear. With the defaults, 100 embeddings give min(94, 96) =
  // 94 cleared and 6 kept per row; 1000 give min(994, 968) = 968 cleared and 32 kept.
  const auto kept_share = static_cast<int64_t>(static_cast<float>(n) * (1.0f - pval));
  Prune(affinity, std::min<int64_t>(static_cast<int64_t>(n) - min_pnum, kept_share));

  FloatMatrix eigenvectors;
  int32_t speakers = kMinSpeakers;
  eigen_solver_.Solve(Laplacian(affinity), eigenvectors, speakers, -1);
  // These zeros are the answer if k-means finds no usable run.
  Labels labels(n, 0);
  FloatMatrix centres;
  KMeans(eigenvectors, speakers, seed_source_(), centres, labels);
  MergeAlikeClusters(embeddings, labels);
  return CompactLabels(labels);
}

}  // namespace quorvelex
