#include "diarization/windowed_recluster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "diarization/cluster_store.h"
#include "diarization/embedding_mean.h"

namespace quorvelex {
namespace {

constexpr int32_t kMostRepresentatives = 50;  // per window cluster
constexpr int32_t kJointBudget = 500;         // representatives of all windows together
constexpr int32_t kJointMinPnum = 20;         // affinities each representative keeps

// The kept embeddings of one window cluster and their positions in the window.
struct ClusterMembers {
  std::vector<Embedding> embeddings;
  Labels positions;
};
using WindowMembers = std::map<int32_t, ClusterMembers>;  // by window label

// Window cluster key -> joint label.
using Assignment = std::map<std::string, int32_t>;

// The window index and the window label in decimal, joined by "-".
std::string WindowClusterKey(size_t window, int32_t label) {
  return std::to_string(window) + "-" + std::to_string(label);
}

// A NaN score (from a non-finite embedding) ranks last, which also keeps the sort's order strict.
float Rank(float score) {
  return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

// Brings the histories that the call maintains to one entry per window of the label history, so
// that a caller that broke the invariant gets empty entries instead of reads out of bounds.
void FitHistories(WindowHistory& history) {
  const size_t windows = history.label_history.size();
  history.embedding_history.resize(windows);
  history.rep_indices.resize(windows);
  history.cluster_means.resize(windows);
  history.cluster_ids.resize(windows);
}

// Moves the window's kept embeddings into their window clusters; the caller rebuilds the window's
// entry from the representatives. The newest window keeps all positions that have an embedding,
// an older one those listed in its representative positions (the first listing counts).
WindowMembers GatherWindow(WindowHistory& history, size_t window, bool newest) {
  const Labels& labels = history.label_history[window];
  std::vector<Embedding>& kept = history.embedding_history[window];
  constexpr size_t kAbsent = SIZE_MAX;
  std::vector<size_t> place(labels.size(), kAbsent);  // position -> index into `kept`
  if (newest) {
    for (size_t p = 0; p < std::min(labels.size(), kept.size()); ++p) place[p] = p;
  } else {
    const Labels& positions = history.rep_indices[window];
    for (size_t j = 0; j < std::min(positions.size(), kept.size()); ++j) {
      const auto p = static_cast<size_t>(positions[j]);  // a negative one wraps out of range
      if (p < labels.size() && place[p] == kAbsent) place[p] = j;
    }
  }
  WindowMembers members;
  for (size_t p = 0; p < labels.size(); ++p) {
    if (place[p] == kAbsent) continue;
    ClusterMembers& cluster = members[labels[p]];
    cluster.embeddings.push_back(std::move(kept[place[p]]));
    cluster.positions.push_back(static_cast<int32_t>(p));
  }
  return members;
}

// Replaces the window's entries by the representatives of each of its window clusters and adds
// them, with their keys, to the joint list. The newest window's means are computed here; an older
// window is scored against the means stored when it was the newest.
void KeepRepresentatives(WindowHistory& history, size_t window, bool newest, WindowMembers& members,
                         int32_t quota, std::vector<Embedding>& all_reps,
                         std::vector<std::string>& rep_keys) {
  std::map<int32_t, Embedding>& means = history.cluster_means[window];
  if (newest) means.clear();
  std::vector<Embedding> window_reps;
  Labels window_ids;
  for (const int32_t label : history.cluster_ids[window]) {
    ClusterMembers& cluster = members[label];
    const auto count = std::min(static_cast<size_t>(quota), cluster.embeddings.size());
    std::vector<Embedding> reps;
    Labels ids;
    SelectRepresentatives(cluster.embeddings, cluster.positions, &reps, &ids, &means[label],
                          static_cast<int32_t>(count), !newest);
    rep_keys.insert(rep_keys.end(), reps.size(), WindowClusterKey(window, label));
    all_reps.insert(all_reps.end(), reps.begin(), reps.end());
    window_reps.insert(window_reps.end(), std::make_move_iterator(reps.begin()),
                       std::make_move_iterator(reps.end()));
    window_ids.insert(window_ids.end(), ids.begin(), ids.end());
  }
  history.embedding_history[window] = std::move(window_reps);
  history.rep_indices[window] = std::move(window_ids);
}

// Each window cluster's joint label: the one most of its representatives got, the smallest of
// those tied.
Assignment AssignByVote(std::span<const std::string> rep_keys,
                        std::span<const int32_t> rep_labels) {
  std::map<std::string, std::map<int32_t, int32_t>> votes;
  for (size_t r = 0; r < std::min(rep_keys.size(), rep_labels.size()); ++r) {
    ++votes[rep_keys[r]][rep_labels[r]];
  }
  Assignment assignment;
  for (const auto& [key, counts] : votes) {
    int32_t best_label = 0;
    int32_t best_count = 0;
    for (const auto& [label, count] : counts) {
      if (count > best_count) {
        best_label = label;
        best_count = count;
      }
    }
    assignment[key] = best_label;
  }
  return assignment;
}

// One label per segment that a window adds to the meeting: all of window 0, the positions from
// kWindowOverlap on of each later window, and from `newest_first` on of the newest one (when it is
// not window 0). A window cluster without an assignment gives 0.
void AppendContributedLabels(const WindowHistory& history, int64_t newest_first,
                             const Assignment& assignment, Labels& labels) {
  const size_t newest = history.label_history.size() - 1;
  for (size_t w = 0; w <= newest; ++w) {
    const Labels& window = history.label_history[w];
    const int64_t first = w == 0 ? 0 : (w == newest ? newest_first : kWindowOverlap);
    for (auto p = static_cast<size_t>(std::max<int64_t>(first, 0)); p < window.size(); ++p) {
      const auto found = assignment.find(WindowClusterKey(w, window[p]));
      labels.push_back(found == assignment.end() ? 0 : found->second);
    }
  }
}

// Recluster and ReclusterFinal, which differ only in the first position that the newest window
// contributes.
void ReclusterWindows(Labels* labels, WindowHistory& history, bool multiple_windows,
                      const SpectralClusterer& clusterer, int64_t newest_first) {
  if (labels == nullptr) return;
  labels->clear();
  const size_t windows = history.label_history.size();
  if (windows == 0) return;
  FitHistories(history);
  const size_t newest = windows - 1;

  std::vector<WindowMembers> members(windows);
  size_t window_clusters = 0;
  for (size_t w = 0; w < windows; ++w) {
    members[w] = GatherWindow(history, w, w == newest);
    if (w == newest) {
      Labels& ids = history.cluster_ids[w];
      ids.clear();
      for (const auto& [label, cluster] : members[w]) ids.push_back(label);
    }
    window_clusters += history.cluster_ids[w].size();
  }

  const int32_t quota = RepresentativeQuota(window_clusters);
  std::vector<Embedding> all_reps;
  std::vector<std::string> rep_keys;
  for (size_t w = 0; w < windows; ++w) {
    KeepRepresentatives(history, w, w == newest, members[w], quota, all_reps, rep_keys);
  }

  if (!multiple_windows || windows == 1) {
    *labels = history.label_history.front();
    return;
  }
  // With no representatives every segment gets label 0.
  Assignment assignment;
  if (!all_reps.empty()) {
    const Labels rep_labels = clusterer.Cluster(all_reps, kJointMinPnum, -1, -1.0f);
    assignment = AssignByVote(rep_keys, rep_labels);
  }
  AppendContributedLabels(history, newest_first, assignment, *labels);
}

}  // namespace

void SelectRepresentatives(std::span<const Embedding> embeddings, std::span<const int32_t> ids,
                           std::vector<Embedding>* out_embeddings, Labels* out_ids, Embedding* mean,
                           int32_t count, bool mean_given) {
  if (out_embeddings == nullptr || out_ids == nullptr || mean == nullptr) return;
  if (!mean_given) {
    EmbeddingMean sum;
    for (const Embedding& embedding : embeddings) sum.Add(embedding);
    *mean = sum.Take();
  }
  const size_t n = std::min(embeddings.size(), ids.size());
  std::vector<RepresentativeCandidate> candidates;
  candidates.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    candidates.push_back({embeddings[i], Cosine(*mean, embeddings[i]), ids[i]});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const RepresentativeCandidate& a, const RepresentativeCandidate& b) {
              return Rank(a.score) > Rank(b.score);
            });
  const size_t chosen = count < 1 ? 0 : std::min(n, static_cast<size_t>(count));
  for (size_t i = 0; i < chosen; ++i) {
    out_embeddings->push_back(std::move(candidates[i].embedding));
    out_ids->push_back(candidates[i].id);
  }
}

int32_t RepresentativeQuota(size_t window_clusters) {
  const size_t clusters = window_clusters < 2 ? 1 : window_clusters;
  const auto quota = std::min<size_t>(kJointBudget / clusters, kMostRepresentatives);
  return quota < 2 ? 1 : static_cast<int32_t>(quota);
}

void Recluster(Labels* labels, WindowHistory& history, bool multiple_windows,
               const SpectralClusterer& clusterer) {
  ReclusterWindows(labels, history, multiple_windows, clusterer, kWindowOverlap);
}

void ReclusterFinal(Labels* labels, WindowHistory& history, uint32_t new_segments,
                    bool multiple_windows, const SpectralClusterer& clusterer) {
  ReclusterWindows(labels, history, multiple_windows, clusterer,
                   int64_t{kWindowSegments} - int64_t{new_segments});
}

}  // namespace quorvelex
