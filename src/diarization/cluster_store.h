// The online clustering state: every stored speaker embedding (a member), the clusters they form,
// one centroid per cluster, and the speaker labels that the host sees.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace quorvelex {

inline constexpr float kMemberWeight = 150.0f;
inline constexpr int kStoredEmbeddingSize = 512;

// cos(a, b) over the first min(len a, len b, limit) elements, with the denominator kept from 0.
float Cosine(std::span<const float> a, std::span<const float> b, size_t limit = SIZE_MAX);

// Member ids grow by one per stored segment; a slot is the place of a member's embedding; a cluster
// index is a place in `centroids` and `member_lists`, which always have the same length. The store
// has no lock: its users serialise access.
class SpeakerClusterStore {
 public:
  // Recomputes cluster `cluster`'s centroid as the weighted mean of its members, with member
  // `reference` (or none, -1) damped by its cosine with the old centroid. An empty list removes the
  // last cluster. A zero weight sum keeps the old centroid.
  void UpdateCentroid(int32_t cluster, int32_t reference);
  // Takes the previous member out, with the cluster it formed, and gives it `label`.
  void RemoveCluster(int32_t label);
  // Zeroes the newest member's embedding and weight.
  void NeutralizeNewestMember();
  // Adds an enrolled speaker as member, slot and cluster `aligned_label`.
  void Enrol(const std::vector<float>& centroid, int32_t aligned_label, int32_t speaker_label);
  // Rebuilds the member lists from `lists` (the non-empty ones count) and drops member `drop` when
  // `member_dropped` is set.
  void CommitPartition(const std::vector<std::vector<int32_t>>& lists, int32_t drop);
  // The embedding of member `id`, through its slot (an absent id gets slot 0).
  std::vector<float>& EmbeddingOf(int32_t id) { return member_embeddings[member_slots[id]]; }

  std::vector<std::vector<float>> member_embeddings;  // by slot
  std::vector<float> member_weights;                  // by member id; only grows
  std::vector<std::vector<float>> centroids;          // by cluster
  std::vector<std::vector<int32_t>> member_lists;     // by cluster, in insertion order
  int32_t member_count = 0;                           // the next member id
  std::vector<int32_t> member_clusters;               // by member id; -1 none
  int32_t max_members = 250;
  std::map<int32_t, int32_t> member_slots;  // member id -> slot
  std::vector<int32_t> retired_clusters;    // by member id: 0 listed, else the dropped cluster
  bool member_dropped = false;
  std::map<int32_t, int32_t> speaker_labels;  // aligned label -> speaker label; only grows
  int32_t last_speaker_label = 0;
  std::set<int32_t> enrolled_clusters;

 private:
  void DropMember(int32_t id);
};

}  // namespace quorvelex
