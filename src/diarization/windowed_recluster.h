// Joins the labellings of overlapping 500-segment windows into one labelling of the meeting: each
// window cluster keeps a few representative embeddings, the representatives of all windows are
// clustered together, and every window cluster takes the speaker label most of its
// representatives got. Older windows keep only their representatives, so the memory and the size
// of the joint clustering stay bounded however long the meeting lasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "diarization/label_utilities.h"
#include "diarization/spectral_clusterer.h"

namespace quorvelex {

// Window w covers segments 300 w to 300 w + 499 of the meeting; consecutive windows share 200.
inline constexpr int32_t kWindowSegments = 500;
inline constexpr int32_t kWindowOverlap = 200;  // segments shared with the window before
inline constexpr int32_t kWindowShift = kWindowSegments - kWindowOverlap;

// What is kept of every window, oldest first. The caller appends the newest window's labels and
// embeddings before each Recluster or ReclusterFinal call; the call brings the other three
// histories to the same number of windows.
struct WindowHistory {
  // Window labels of each window's segments in segment order, as its own clustering gave them.
  // Never changed once appended.
  std::vector<Labels> label_history;
  // The newest window: all of its embeddings, as appended. Every older window: its
  // representatives only, cluster by cluster in the order of `cluster_ids`.
  std::vector<std::vector<Embedding>> embedding_history;
  // Parallel to `embedding_history`: each kept embedding's position (0 to 499) in its window.
  std::vector<Labels> rep_indices;
  // Window label -> mean of all of the window's embeddings with that label, fixed in the call in
  // which the window was the newest.
  std::vector<std::map<int32_t, Embedding>> cluster_means;
  // Each window's distinct window labels, ascending, fixed in the call in which it was the newest.
  std::vector<Labels> cluster_ids;
};

// An embedding ranked by its cosine with its window cluster's mean.
struct RepresentativeCandidate {
  Embedding embedding;
  float score;
  int32_t id;
};

// Appends to `out_embeddings` and `out_ids` the `count` embeddings (with their ids) closest in
// cosine to the mean, best first; existing content stays. Unless `mean_given`, `*mean` is first
// replaced by the mean of `embeddings` (empty when there are none). An empty or all-zero mean
// scores every embedding 0. Nothing happens when an output is null.
void SelectRepresentatives(std::span<const Embedding> embeddings, std::span<const int32_t> ids,
                           std::vector<Embedding>* out_embeddings, Labels* out_ids, Embedding* mean,
                           int32_t count, bool mean_given);

// How many representatives each window cluster keeps when the windows hold `window_clusters` of
// them in all: at most 50, and few enough that all of them together stay within 500 while each
// window cluster keeps at least two; beyond 250 window clusters, one each.
int32_t RepresentativeQuota(size_t window_clusters);

// Relabels the meeting from the windows in `history`, the newest appended by the caller, into
// `labels`: one joint label per segment from the first segment of the first window on, numbered
// by the joint clustering. A single window (or `multiple_windows` false) keeps its own labels.
// Either way every window is reduced to its representatives. Null `labels` changes nothing.
void Recluster(Labels* labels, WindowHistory& history, bool multiple_windows,
               const SpectralClusterer& clusterer);

// As Recluster, for the final pass: the newest window is the meeting's last 500 segments, of
// which only the last `new_segments` are not covered by an earlier window, so it contributes
// only those.
void ReclusterFinal(Labels* labels, WindowHistory& history, uint32_t new_segments,
                    bool multiple_windows, const SpectralClusterer& clusterer);

}  // namespace quorvelex
