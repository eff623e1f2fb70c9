/*
 * Works from a table of distances between the confident embeddings, merges clusters in place, and
 * only then numbers the survivors and places the uncertain embeddings. Clusters hold positions in
 * `confident`, not segment indices, so labels and embeddings must be reached through that list.
 */
#include "diarization/agglomerative_clusterer.h"

#include <algorithm>
#include <limits>

#include "diarization/cluster_store.h"

namespace quorvelex {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kMergeDistance = 0.6f;
constexpr float kPairFloor = 1.1920929e-7f;

}  // namespace

Labels ClusterSmallMeeting(std::span<const Embedding> embeddings,
                           const std::vector<bool>& uncertain) {
  Labels labels(embeddings.size(), 0);
  std::vector<size_t> confident;
  std::vector<size_t> unsure;
  // Segments beyond the shorter of the two inputs are in neither list and keep label 0 until the
  // final renumbering.
  for (size_t i = 0; i < std::min(embeddings.size(), uncertain.size()); ++i) {
    (uncertain[i] ? unsure : confident).push_back(i);
  }
  const size_t m = confident.size();
  if (m < 2) return labels;

  std::vector<float> pair_distance(m * m, kLargest);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = i + 1; j < m; ++j) {
      pair_distance[i * m + j] = pair_distance[j * m + i] =
          1.0f - Cosine(embeddings[confident[i]], embeddings[confident[j]]);
    }
  }
  // `d` changes with each merge, while `pair_distance` must stay as it is, since every new average
  // is taken over the original pairs.
  std::vector<float> d = pair_distance;
  std::vector<std::vector<size_t>> members(m);
  for (size_t i = 0; i < m; ++i) members[i] = {i};
  std::vector<bool> active(m, true);
  for (size_t merges = 0; merges + 1 < m; ++merges) {
    float best = kLargest;
    size_t a = 0;
    size_t b = 0;
    for (size_t i = 0; i < m; ++i) {
      if (!active[i]) continue;
      for (size_t j = i + 1; j < m; ++j) {
        // Ties keep the first pair found. As i < j, the merged cluster always takes the lower
        // index.
        if (active[j] && d[i * m + j] < best) {
          best = d[i * m + j];
          a = i;
          b = j;
        }
      }
    }
    if (best > kMergeDistance) break;
    members[a].insert(members[a].end(), members[b].begin(), members[b].end());
    members[b].clear();
    active[b] = false;
    for (size_t k = 0; k < m; ++k) {
      if (!active[k] || k == a) continue;
      float sum = 0.0f;
      for (const size_t p : members[a]) {
        for (const size_t q : members[k]) sum += pair_distance[p * m + q];
      }
      const float pairs = static_cast<float>(members[a].size() * members[k].size());
      // If members 0 and 1 have merged and lie 0.5 and 0.9 from member 2, the new distance is 0.7,
      // so member 2 stays out although one of them is within the limit.
      d[a * m + k] = d[k * m + a] = sum / (pairs + kPairFloor);
    }
    for (size_t k = 0; k < m; ++k) d[k * m + b] = d[b * m + k] = kLargest;
  }

  Labels confident_labels;
  std::vector<Embedding> confident_embeddings;
  int32_t next = 0;
  for (size_t c = 0; c < m; ++c) {
    if (!active[c]) continue;
    for (const size_t member : members[c]) {
      labels[confident[member]] = next;
      confident_labels.push_back(next);
      confident_embeddings.push_back(embeddings[confident[member]]);
    }
    ++next;
  }
  Labels mean_labels;
  std::vector<Embedding> means;
  GroupByLabel(confident_labels, confident_embeddings, mean_labels, means);
  for (const size_t u : unsure) {
    // An all-zero embedding has similarity 0 to every mean and so joins the first.
    float best = -1.0f;
    int32_t choice = -1;
    for (size_t c = 0; c < means.size(); ++c) {
      const float similarity = Cosine(embeddings[u], means[c]);
      if (similarity > best) {
        best = similarity;
        choice = mean_labels[c];
      }
    }
    labels[u] = choice;
  }
  // An uncertain segment may come before the confident ones: labels 1, 0, 1 become 0, 1, 0.
  return CompactLabels(labels);
}

}  // namespace quorvelex
