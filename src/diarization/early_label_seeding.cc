// The one-off re-seeding of the online clustering from the offline clustering of the first
// segments.
#include <algorithm>
#include <numeric>
#include <set>
#include <tuple>

#include "diarization/embedding_mean.h"
#include "diarization/online_assigner.h"

namespace quorvelex {
namespace {

constexpr float kScoreFloor = 1e-6f;
constexpr double kCountFloor = 1e-8;
// How far an aligned label that the re-seeding did not map moves up, clear of the labels handed
// out before it.
constexpr int32_t kUnmappedLabelShift = 300;

struct Candidate {
  const Embedding* embedding;
  float score;
};

// Extends `labels` to `size` with labels above its last one that are not in `taken`.
void ExtendWithFreshLabels(Labels& labels, size_t size, const std::set<int32_t>& taken) {
  while (labels.size() < size) {
    int32_t fresh = labels.empty() ? 0 : labels.back() + 1;
    while (taken.contains(fresh)) ++fresh;
    labels.push_back(fresh);
  }
}

}  // namespace

int32_t OnlineAssigner::Remap(int32_t label) const {
  if (!early_labels_applied_) return label;
  const auto mapped = early_label_map_.find(label);
  if (mapped != early_label_map_.end()) return mapped->second;
  return label == -1 ? -1 : label + kUnmappedLabelShift;
}

void OnlineAssigner::NoteEstablished(std::span<const float> embedding, int32_t label) {
  if (early_embeddings_full_) return;
  early_established_embeddings_.emplace_back(embedding.begin(), embedding.end());
  early_established_labels_.push_back(label);
}

namespace {

// The embeddings that stand for the early clusters, and their clusters' labels.
struct Selection {
  std::vector<Embedding> embeddings;
  Labels labels;
};

// Each early cluster keeps the better half of its confident members by how well they stand apart
// from the other clusters, and its mean.
Selection SelectMembers(std::span<const int32_t> early_labels,
                        std::span<const Embedding> embeddings, const std::vector<bool>& uncertain) {
  const size_t n = std::min({early_labels.size(), uncertain.size(), embeddings.size()});
  std::map<int32_t, std::vector<Candidate>> candidates;
  for (size_t i = 0; i < n; ++i) {
    if (!uncertain[i]) candidates[early_labels[i]].push_back({&embeddings[i], 0});
  }
  std::map<int32_t, Embedding> means;
  EmbeddingMean sum;
  for (const auto& [label, list] : candidates) {
    for (const Candidate& candidate : list) sum.Add(*candidate.embedding);
    means[label] = sum.Take();
  }
  Selection selection;
  for (auto& [label, list] : candidates) {
    for (Candidate& candidate : list) {
      const float a = Cosine(*candidate.embedding, means[label]);
      if (means.size() < 2) {
        candidate.score = a;
        continue;
      }
      float b = -1.0f;
      for (const auto& [other, mean] : means) {
        if (other != label) b = std::max(b, Cosine(*candidate.embedding, mean));
      }
      candidate.score =
          static_cast<float>(static_cast<double>(a - b) /
                             static_cast<double>(std::max(1.0f - a, 1.0f - b) + kScoreFloor));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
    if (list.size() >= 2) {
      for (size_t i = 0; i < list.size() / 2; ++i) {
        selection.embeddings.push_back(*list[i].embedding);
        selection.labels.push_back(label);
      }
    }
    selection.embeddings.push_back(means[label]);
    selection.labels.push_back(label);
  }
  return selection;
}

// Matches each early cluster (by `compact` label) to the established label it resembles most, one
// to one, most similar pairs first. Fresh labels stand in on the shorter side; on the established
// side they skip `taken`.
LabelMap MatchEstablished(const Labels& compact, std::span<const Embedding> selected,
                          std::span<const int32_t> established_labels,
                          std::span<const Embedding> established, const std::set<int32_t>& taken) {
  LabelMap map;
  Labels a_labels;
  std::vector<Embedding> a_means;
  GroupByLabel(compact, selected, a_labels, a_means);
  Labels b_labels;
  std::vector<Embedding> b_means;
  GroupByLabel(established_labels, established, b_labels, b_means);
  const size_t k = std::max(a_labels.size(), b_labels.size());
  std::vector<std::tuple<float, size_t, size_t>> cells;
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j < k; ++j) {
      const bool known = i < a_means.size() && j < b_means.size();
      cells.emplace_back(known ? Cosine(a_means[i], b_means[j]) : 0.0f, i, j);
    }
  }
  std::set<int32_t> in_use = taken;
  in_use.insert(b_labels.begin(), b_labels.end());
  ExtendWithFreshLabels(a_labels, k, {});
  ExtendWithFreshLabels(b_labels, k, in_use);
  std::stable_sort(cells.begin(), cells.end(),
                   [](const auto& x, const auto& y) { return std::get<0>(x) > std::get<0>(y); });
  std::vector<bool> row_used(k, false);
  std::vector<bool> column_used(k, false);
  for (const auto& [similarity, i, j] : cells) {
    if (map.size() == k) break;
    if (row_used[i] || column_used[j]) continue;
    map[a_labels[i]] = b_labels[j];
    row_used[i] = column_used[j] = true;
  }
  return map;
}

}  // namespace

void OnlineAssigner::ApplyEarlyLabels(std::span<const int32_t> early_labels,
                                      SpeakerClusterStore& store,
                                      const std::map<int32_t, int32_t>& reported_counts) {
  Selection selection = SelectMembers(early_labels, early_embeddings_, early_uncertain_flags_);
  const Labels compact = CompactLabels(selection.labels);
  LabelMap map;
  if (early_established_labels_.empty() || early_established_embeddings_.empty()) {
    for (const int32_t label : compact) map[label] = label;
  } else {
    // A fresh online label must not be one in use: an enrolled speaker who has not spoken yet
    // would hand its name to a stranger.
    std::set<int32_t> taken;
    for (const auto& [label, count] : reported_counts) taken.insert(label);
    for (const auto& [label, speaker] : store.speaker_labels) taken.insert(label);
    map = MatchEstablished(compact, selection.embeddings, early_established_labels_,
                           early_established_embeddings_, taken);
  }
  early_label_map_ = map;
  Reseed(compact, std::move(selection.embeddings), store);
  early_labels_applied_ = true;
}

void OnlineAssigner::Reseed(const Labels& compact, std::vector<Embedding> selected,
                            SpeakerClusterStore& store) {
  std::map<int32_t, Embedding> sums;
  std::map<int32_t, std::vector<int32_t>> members;
  for (size_t t = 0; t < std::min(compact.size(), selected.size()); ++t) {
    const int32_t u = compact[t];
    auto [sum, added] = sums.try_emplace(u, selected[t]);
    if (!added) {
      for (size_t i = 0; i < std::min(sum->second.size(), selected[t].size()); ++i)
        sum->second[i] += selected[t][i];
    }
    members[u].push_back(static_cast<int32_t>(t));
  }
  const std::set<int32_t> enrolled_labels = store.enrolled_clusters;
  store.centroids.clear();
  store.member_lists.clear();
  store.enrolled_clusters.clear();
  label_sums_.clear();
  label_counts_.clear();
  for (const auto& [u, sum] : sums) {
    const double count = static_cast<double>(members[u].size()) + kCountFloor;
    Embedding centroid(sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
      centroid[i] = static_cast<float>(static_cast<double>(sum[i]) / count);
    store.centroids.push_back(std::move(centroid));
    store.member_lists.push_back(members[u]);
    label_sums_[u] = sum;
    label_counts_[u] = static_cast<int32_t>(members[u].size());
    // Enrolled speakers stay apart in the new clusters that continue them.
    const auto mapped = early_label_map_.find(u);
    if (mapped != early_label_map_.end() && enrolled_labels.contains(mapped->second))
      store.enrolled_clusters.insert(static_cast<int32_t>(store.centroids.size()) - 1);
  }
  const auto member_count = static_cast<int32_t>(compact.size());
  store.member_embeddings = std::move(selected);
  store.member_clusters = compact;
  store.member_count = member_count;
  store.member_slots.clear();
  for (int32_t t = 0; t < member_count; ++t) store.member_slots[t] = t;
  store.member_weights.assign(compact.size(), kMemberWeight);
  store.retired_clusters.assign(compact.size(), 0);
  aligned_labels_ = compact;
  segment_labels_ = compact;
}

}  // namespace quorvelex
