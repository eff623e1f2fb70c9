/*
 * Keeps the tables of the online clustering in step while members and clusters come and go.
 * Embeddings are reached through slots, so one can be removed by moving another into its place and
 * redirecting that member's slot. Member ids are never renumbered, whereas cluster indices close
 * up when a cluster goes. `RemoveCluster` and `NeutralizeNewestMember` find their member by its
 * distance from `member_count`, so they must run before another member is stored.
 */
#include "diarization/cluster_store.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {
namespace {

constexpr float kNormFloor = 1.1920929e-7f;

bool ValidIndex(int32_t index, size_t size) {
  return index >= 0 && static_cast<size_t>(index) < size;
}

}  // namespace

float Cosine(std::span<const float> a, std::span<const float> b, size_t limit) {
  const size_t n = std::min({a.size(), b.size(), limit});
  float dot = 0.0f;
  float aa = 0.0f;
  float bb = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  // With the floor, an all-zero vector gives similarity 0 instead of NaN.
  return dot / std::max(std::sqrt(aa) * std::sqrt(bb), kNormFloor);
}

void SpeakerClusterStore::UpdateCentroid(int32_t cluster, int32_t reference) {
  if (!ValidIndex(cluster, member_lists.size())) return;
  if (member_lists[cluster].empty()) {
    centroids.pop_back();
    member_lists.pop_back();
    return;
  }
  if (member_embeddings.empty()) return;
  const std::vector<float> old = centroids[cluster];
  std::vector<float> sum(member_embeddings[0].size(), 0.0f);
  float weights = 0.0f;
  for (const int32_t member : member_lists[cluster]) {
    // A member without a stored weight counts for nothing.
    const float weight = ValidIndex(member, member_weights.size()) ? member_weights[member] : 0;
    weights += weight;
    const std::vector<float>& embedding = EmbeddingOf(member);
    // The damping scales the reference's share of the sum but not of `weights`. With two members
    // of weight 150 and a cosine of 0.5 for the reference, the centroid is 0.5 of the other plus
    // 0.25 of the reference.
    const float factor = member == reference ? Cosine(old, embedding) : 1.0f;
    for (size_t i = 0; i < std::min(sum.size(), embedding.size()); ++i) {
      sum[i] += embedding[i] * weight * factor;
    }
  }
  // A cluster whose members were all neutralised keeps its centroid.
  if (!(weights > 0.0f)) return;
  for (float& value : sum) value /= weights;
  centroids[cluster] = std::move(sum);
}

void SpeakerClusterStore::RemoveCluster(int32_t label) {
  const int32_t previous = member_count - 2;
  if (member_clusters.size() < 2 || retired_clusters.size() < 2) return;
  const int32_t cluster = member_clusters[member_clusters.size() - 2];
  if (!ValidIndex(cluster, member_lists.size())) return;
  const std::vector<int32_t>& list = member_lists[cluster];
  // Unless the cluster really lists the previous member, nothing has been changed yet and nothing
  // will be.
  if (std::find(list.begin(), list.end(), previous) == list.end()) return;
  retired_clusters[retired_clusters.size() - 2] = label;
  // Erasing the cluster below moves later ones down by one: if cluster 2 goes, a newest member in
  // cluster 3 is now in 2.
  if (member_clusters.back() > cluster) --member_clusters.back();
  member_clusters[member_clusters.size() - 2] = label;
  if (member_embeddings.size() < 2) return;
  if (member_dropped) {
    member_slots.erase(previous);
    member_embeddings.pop_back();
  } else {
    // Relies on the last two slots belonging to the previous and the newest member. With five
    // embeddings, the newest moves from slot 4 to slot 3, and its slot entry must follow.
    member_embeddings[member_embeddings.size() - 2] = std::move(member_embeddings.back());
    member_embeddings.pop_back();
    member_slots[member_count - 1] = static_cast<int32_t>(member_embeddings.size()) - 1;
  }
  centroids.erase(centroids.begin() + cluster);
  member_lists.erase(member_lists.begin() + cluster);
}

// The member keeps its id and slot, so the tables stay aligned, but with weight 0 it no longer
// pulls on a centroid in `UpdateCentroid`.
void SpeakerClusterStore::NeutralizeNewestMember() {
  if (member_count < 1 || member_embeddings.empty()) return;
  const int32_t slot = member_slots[member_count - 1];
  if (!ValidIndex(slot, member_embeddings.size())) return;
  std::vector<float>& embedding = member_embeddings[slot];
  std::fill_n(embedding.begin(), std::min<size_t>(embedding.size(), kStoredEmbeddingSize), 0.0f);
  if (ValidIndex(member_count - 1, member_weights.size())) member_weights[member_count - 1] = 0;
}

// One number serves as member id, slot and cluster index while the tables are simply appended to,
// so labels must arrive as 0, 1, 2 and so on into an empty store; the third speaker must have
// label 2.
void SpeakerClusterStore::Enrol(const std::vector<float>& centroid, int32_t aligned_label,
                                int32_t speaker_label) {
  member_embeddings.push_back(centroid);
  member_weights.push_back(kMemberWeight);
  member_slots[aligned_label] = aligned_label;
  centroids.push_back(centroid);
  member_lists.push_back({aligned_label});
  speaker_labels[aligned_label] = speaker_label;
  last_speaker_label = std::max(last_speaker_label, speaker_label);
  ++member_count;
  member_clusters.push_back(aligned_label);
  retired_clusters.push_back(aligned_label);
  enrolled_clusters.insert(aligned_label);
}

void SpeakerClusterStore::CommitPartition(const std::vector<std::vector<int32_t>>& lists,
                                          int32_t drop) {
  member_clusters.assign(std::max(member_count, 0), 0);
  member_lists.clear();
  // Adds the entry of one new member, so this must run once for each member stored, or the table
  // falls out of step with the ids.
  retired_clusters.push_back(0);
  int32_t cluster = 0;
  for (const std::vector<int32_t>& list : lists) {
    // Empty lists take no index: if the second of three is empty, the third becomes cluster 1.
    if (list.empty()) continue;
    // Erasing goes to a copy, because the loop is still walking `list`.
    std::vector<int32_t> kept = list;
    for (const int32_t member : list) {
      const bool listed =
          ValidIndex(member, member_clusters.size()) && ValidIndex(member, retired_clusters.size());
      if (member == drop && member_dropped) {
        if (listed) {
          retired_clusters[member] = cluster;
          member_clusters[member] = 0;
        }
        std::erase(kept, member);
      } else if (listed) {
        member_clusters[member] = cluster;
        retired_clusters[member] = 0;
      }
    }
    member_lists.push_back(std::move(kept));
    ++cluster;
  }
  for (size_t i = 0; i < std::min(retired_clusters.size(), member_clusters.size()); ++i) {
    // At most one of the two tables holds a member's cluster and the other holds 0, so the sum
    // merges them. Members that are in no list any more get back the value they retired with.
    member_clusters[i] += retired_clusters[i];
  }
  if (member_dropped) DropMember(drop);
}

void SpeakerClusterStore::DropMember(int32_t id) {
  if (member_embeddings.empty()) return;
  const int32_t slot = member_slots[id];
  const int32_t last = static_cast<int32_t>(member_embeddings.size()) - 1;
  if (!ValidIndex(slot, member_embeddings.size())) return;
  // The last embedding fills the gap, so no other slot moves. It must be the newest member's,
  // whose entry is redirected next: dropping slot 7 of 251 moves slot 250 to 7.
  if (slot != last) member_embeddings[slot] = member_embeddings[last];
  member_slots[member_count - 1] = slot;
  member_embeddings.pop_back();
}

}  // namespace quorvelex
