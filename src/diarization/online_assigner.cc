/*
 * Gives each segment a speaker label by clustering embeddings as they arrive. Assign first hands
 * embeddings over for reclustering, then splits: an uncertain segment is only compared with the
 * established labels' means, while a certain one becomes a member of the cluster store. There it
 * may join a cluster, trigger merges, be moved by its neighbours or be dissolved, and cluster
 * numbers are then aligned to stable labels. Count adds the embedding to its label's running sum,
 * from which BestLabel later computes means. The steps share the store's parallel lists, so their
 * order matters.
 */
#include "diarization/online_assigner.h"

#include <algorithm>
#include <cfloat>
#include <set>
#include <utility>

#include "diarization/embedding_mean.h"
#include "diarization/label_alignment.h"

namespace quorvelex {
namespace {

constexpr double kUncertainMatch = 0.35;
constexpr float kJoinThreshold = 0.65f;
constexpr float kMergeThreshold = 0.64f;
constexpr int kCheckpointClusters = 6;
constexpr float kVoteSimilarity = 0.55f;
constexpr int kJoinVotes = 5;
constexpr float kTransitionSimilarity = 0.6f;
constexpr float kNeighbourSimilarity = 0.6f;
constexpr size_t kNeighbourClusterSize = 20;
constexpr int kNeighbourVotes = 5;
constexpr float kDissolveSimilarity = 0.5f;
constexpr double kCountOutSimilarity = 0.65;
constexpr float kWeightFloor = 1e-6f;
// Until the window is full, the history is handed over at 150, 200, 250 segments and so on.
constexpr int kFirstHandover = 150;
constexpr int kHandoverStep = 50;

bool Valid(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// The weighted mean of `members`' embeddings; `fallback` when their weights sum to nothing.
void WeightedMean(const SpeakerClusterStore& store, const std::vector<int32_t>& members,
                  std::vector<float>& centroid) {
  std::vector<float> sum(kStoredEmbeddingSize, 0.0f);
  float weights = 0.0f;
  for (const int32_t member : members) {
    // Member ids are not positions in member_embeddings; the slot map translates them. A member
    // without a slot or weight counts neither in the sum nor in the total.
    const auto slot = store.member_slots.find(member);
    if (slot == store.member_slots.end() || !Valid(slot->second, store.member_embeddings.size()) ||
        !Valid(member, store.member_weights.size())) {
      continue;
    }
    const float weight = store.member_weights[member];
    const std::vector<float>& embedding = store.member_embeddings[slot->second];
    for (size_t i = 0; i < std::min(sum.size(), embedding.size()); ++i) {
      sum[i] += weight * embedding[i];
    }
    weights += weight;
  }
  // When no member contributes, the floor turns 0/0 into an all-zero centroid instead of NaN.
  weights = std::max(weights, kWeightFloor);
  for (float& value : sum) value /= weights;
  centroid = std::move(sum);
}

// The most similar pair of clusters, the first of equals in row order; two enrolled speakers are
// never paired.
std::pair<size_t, size_t> BestPair(const std::vector<float>& a, size_t n,
                                   const std::set<int32_t>& enrolled) {
  // If no pair qualifies, the result stays {0, 0}, whose diagonal entry is -FLT_MAX, and Cluster
  // stops on it.
  float best = -FLT_MAX;
  std::pair<size_t, size_t> pair{0, 0};
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      if (enrolled.contains(static_cast<int32_t>(i)) &&
          enrolled.contains(static_cast<int32_t>(j))) {
        continue;
      }
      if (a[i * n + j] > best) {
        best = a[i * n + j];
        pair = {i, j};
      }
    }
  }
  return pair;
}

// At the checkpoint, the oldest member of the overfull cluster that holds the newest member is to
// be dropped. Returns its id, or -1.
int32_t Checkpoint(SpeakerClusterStore& store, const std::vector<std::vector<int32_t>>& lists,
                   float best) {
  const auto groups =
      std::count_if(lists.begin(), lists.end(), [](const auto& list) { return !list.empty(); });
  // While clusters still merge, this waits until exactly six are left. With more than six it acts
  // only once the best pair is below 0.64: eight clusters that stop merging at seven are handled
  // at seven.
  if (store.member_dropped || !(groups == kCheckpointClusters ||
                                (groups > kCheckpointClusters && best < kMergeThreshold))) {
    return -1;
  }
  for (const std::vector<int32_t>& list : lists) {
    // The newest member has the highest id, member_count - 1. Only its cluster is examined, and
    // nothing is dropped unless that cluster exceeds max_members.
    if (std::find(list.begin(), list.end(), store.member_count - 1) == list.end()) continue;
    if (list.size() <= static_cast<size_t>(store.max_members)) return -1;
    store.member_dropped = true;
    return *std::min_element(list.begin(), list.end());
  }
  return -1;
}

}  // namespace

Assignment OnlineAssigner::Assign(const AnalysedSegment& segment, SpeakerClusterStore& store,
                                  ReclusterHandover& handover, std::span<const SegmentRange> ranges,
                                  TimeReference anchor) {
  Assignment result;
  result.uncertain = IsUncertain(segment.one_talker, segment.overlap, segment.frames);
  result.record = {DiarizationLabel::Undetermined,
                   segment.first_frame,
                   segment.last_frame,
                   static_cast<uint8_t>(result.uncertain),
                   DiarizationLabel::Undetermined,
                   DiarizationLabel::Undetermined};
  // The embedding is cut or padded with zeros to the stored size, so later loops and comparisons
  // can rely on one length.
  result.embedding.assign(kStoredEmbeddingSize, 0.0f);
  std::copy_n(segment.embedding.begin(),
              std::min<size_t>(segment.embedding.size(), kStoredEmbeddingSize),
              result.embedding.begin());
  const Embedding& embedding = result.embedding;

  // Both handovers take uncertain segments as well, so they come before the split.
  CollectEarly(embedding, result.uncertain, handover);
  HandOverHistory(embedding, segment.segment_count, handover, ranges, anchor);

  if (result.uncertain) {
    const LabelMatch match = BestLabel(embedding);
    result.label = static_cast<double>(match.score) >= kUncertainMatch ? match.label : -1;
    // segment_labels_ gets an entry for uncertain segments too, while aligned_labels_ follows the
    // store's member clusters. The two can therefore differ in length, and positions are counted
    // from their ends.
    segment_labels_.push_back(result.label);
    result.relabelled = false;
  } else {
    // This must precede StoreMember, as it compares the incoming embedding with the two stored
    // last. Count comes last, because it reads the label that AlignAndRepair appended and perhaps
    // corrected.
    CheckTransition(embedding, store);
    StoreMember(embedding, store);
    Cluster(store);
    NeighbourVote(store);
    Dissolve(store);
    AlignAndRepair(store);
    result.label = Count(embedding, result.relabelled);
  }

  const auto count = label_counts_.find(result.label);
  // Count has already run, so the segment that brings its label to kEstablishedSegments is no
  // longer parked. Unmatched uncertain segments are parked under -1.
  if (count == label_counts_.end() || count->second < kEstablishedSegments) {
    pending_segments_.push_back(
        {result.label, embedding, result.record.start_frame, result.record.end_frame});
  }
  return result;
}

LabelMatch OnlineAssigner::BestLabel(std::span<const float> embedding) const {
  LabelMatch best;
  std::vector<float> mean(kStoredEmbeddingSize);
  for (const auto& [label, count] : label_counts_) {
    // Labels with few segments are passed over, since their means are still unsteady.
    if (count < kEstablishedSegments) continue;
    const auto sum = label_sums_.find(label);
    if (sum == label_sums_.end()) continue;
    const size_t n = std::min<size_t>(sum->second.size(), kStoredEmbeddingSize);
    mean.assign(sum->second.begin(), sum->second.begin() + static_cast<ptrdiff_t>(n));
    SumToMean(mean, static_cast<size_t>(count));
    const float score = Cosine(embedding, mean, kStoredEmbeddingSize);
    // The strict comparison lets the lowest label win a tie, as the map is walked in label order.
    if (score > best.score) best = {score, label};
  }
  return best;
}

void OnlineAssigner::MoveParked(const std::map<int32_t, int32_t>& speaker_labels, double similarity,
                                std::vector<ParkedMove>& moved) {
  if (label_counts_.empty()) return;
  for (PendingSegment& parked : pending_segments_) {
    // A parked segment stays put once its remapped label is a key of speaker_labels.
    if (speaker_labels.contains(Remap(parked.label))) continue;
    const LabelMatch match = BestLabel(parked.embedding);
    if (static_cast<double>(match.score) < similarity) continue;
    const int32_t previous = parked.label;
    // The segment remains in the list under its new label, so a later call can move it again. Only
    // real changes of label are reported.
    parked.label = match.label;
    if (match.label != previous)
      moved.push_back({match.label, parked.first_frame, parked.last_frame});
  }
}

void OnlineAssigner::Enrol(int32_t aligned_label, std::span<const float> centroid) {
  // Acts as if the centroid had been counted kEnrolledSegments times: sum divided by count gives
  // the centroid back, and later segments shift it only gradually.
  label_counts_[aligned_label] = kEnrolledSegments;
  Embedding sum(centroid.begin(), centroid.end());
  for (float& value : sum) value *= static_cast<float>(kEnrolledSegments);
  label_sums_[aligned_label] = std::move(sum);
}

void OnlineAssigner::CollectEarly(const Embedding& embedding, bool uncertain,
                                  ReclusterHandover& handover) {
  if (early_embeddings_full_) return;
  early_embeddings_.push_back(embedding);
  early_uncertain_flags_.push_back(uncertain);
  // Reached once; the flag then stops further collecting, so the early batch is posted a single
  // time.
  if (early_embeddings_.size() == size_t{kEarlySegments}) {
    early_embeddings_full_ = true;
    handover.PostEarly(early_embeddings_);
  }
}

void OnlineAssigner::HandOverHistory(const Embedding& embedding, int32_t segment_count,
                                     ReclusterHandover& handover,
                                     std::span<const SegmentRange> ranges, TimeReference anchor) {
  embedding_history_.push_back(embedding);
  const int h = static_cast<int>(embedding_history_.size());
  const bool window_mode = segment_count >= kWindowSegments;
  // In window mode only an exactly full window is due. Dropping kWindowShift entries after the
  // post makes the next one due kWindowShift segments later.
  const bool due =
      window_mode ? h == kWindowSegments : h >= kFirstHandover && h % kHandoverStep == 0;
  if (!due) return;
  handover.PostPeriodic({embedding_history_, {ranges.begin(), ranges.end()}, window_mode, anchor});
  if (window_mode) {
    embedding_history_.erase(embedding_history_.begin(), embedding_history_.begin() + kWindowShift);
  }
}

void OnlineAssigner::CheckTransition(const Embedding& embedding, SpeakerClusterStore& store) {
  const size_t slots = store.member_embeddings.size();
  // The guard skips one check after a hit, so two members in a row are not neutralized. The check
  // also needs both earlier members still in place.
  if (slots < 2 || transition_guard_ || !store.member_slots.contains(store.member_count - 2)) {
    transition_guard_ = false;
    return;
  }
  const std::vector<float>& a = store.member_embeddings[slots - 2];
  const std::vector<float>& b = store.member_embeddings[slots - 1];
  // Finds a member that lies between two voices: a to b 0.7, b to the new one 0.65, but a to the
  // new one 0.3. Then b resembles both sides and is neutralized, before the new member takes its
  // place as the newest.
  if (Cosine(a, b) >= kTransitionSimilarity &&
      Cosine(b, embedding, kStoredEmbeddingSize) >= kTransitionSimilarity &&
      Cosine(a, embedding, kStoredEmbeddingSize) < kTransitionSimilarity) {
    store.NeutralizeNewestMember();
    transition_guard_ = true;
  }
}

void OnlineAssigner::StoreMember(const Embedding& embedding, SpeakerClusterStore& store) {
  store.member_embeddings.push_back(embedding);
  const int32_t member = store.member_count++;
  // Weights are kept by member id, which a dissolved member hands on to the next.
  store.member_weights.resize(member);
  store.member_weights.push_back(kMemberWeight);
  store.member_slots[member] = static_cast<int32_t>(store.member_embeddings.size()) - 1;

  // Only the cluster of the previous member is considered here. A speaker who returns after
  // someone else starts a new cluster, which Cluster can merge with the old one.
  const int32_t previous = store.member_clusters.empty() ? -1 : store.member_clusters.back();
  const bool known =
      Valid(previous, store.centroids.size()) && Valid(previous, store.member_lists.size());
  // An unknown previous cluster gives -FLT_MAX, which also skips the vote below and its list
  // access.
  const float similarity = known ? Cosine(embedding, store.centroids[previous]) : -FLT_MAX;
  bool vote = false;
  if (similarity > -1.0f) {
    int close = 0;
    for (const int32_t id : store.member_lists[previous]) {
      if (store.member_slots.contains(id) &&
          Cosine(store.EmbeddingOf(id), embedding) > kVoteSimilarity) {
        ++close;
      }
    }
    // The vote admits a member that the centroid alone would refuse, for example at 0.60 to the
    // centroid but above 0.55 to five members.
    vote = close >= kJoinVotes;
  }
  if (known && (similarity >= kJoinThreshold || vote)) {
    store.member_lists[previous].push_back(member);
    WeightedMean(store, store.member_lists[previous], store.centroids[previous]);
  } else {
    store.member_lists.push_back({member});
    store.centroids.push_back(embedding);
  }
}

void OnlineAssigner::Cluster(SpeakerClusterStore& store) {
  // Merging works on copies whose indices stay fixed; a merged cluster is only emptied. That keeps
  // the indices in enrolled_clusters valid until the partition is committed.
  std::vector<std::vector<float>> c = store.centroids;
  std::vector<std::vector<int32_t>> lists = store.member_lists;
  const size_t n = c.size();
  std::vector<std::vector<size_t>> groups(n);
  std::vector<float> weights(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    groups[i] = {i};
    for (const int32_t id : lists[i]) {
      if (Valid(id, store.member_weights.size())) weights[i] += store.member_weights[id];
    }
  }
  // The diagonal stays at -FLT_MAX, so a cluster is never paired with itself.
  std::vector<float> a(n * n, -FLT_MAX);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      if (i != j) a[i * n + j] = Cosine(c[i], c[j]);
    }
  }
  store.member_dropped = false;
  int32_t drop = -1;
  const auto enrolled = [&](size_t i) {
    return store.enrolled_clusters.contains(static_cast<int32_t>(i));
  };
  // Each pass that does not stop empties one group, so there are at most n - 1 merges.
  while (true) {
    const auto [bi, bj] = BestPair(a, n, store.enrolled_clusters);
    const float best = n == 0 ? -FLT_MAX : a[bi * n + bj];
    const size_t first = std::min(bi, bj);
    const size_t second = std::max(bi, bj);
    if (drop == -1) drop = Checkpoint(store, lists, best);
    // Rebuilt before the stop test, so on leaving the loop the centroids match the surviving
    // groups and their order.
    store.centroids.clear();
    for (size_t k = 0; k < n; ++k) {
      if (!groups[k].empty()) store.centroids.push_back(c[groups[k].front()]);
    }
    // An enrolled cluster at the lower index absorbs another only from 1.5 * 0.64 = 0.96 on, so
    // that an enrolled voice is not easily diluted.
    if (n < 2 || best < kMergeThreshold ||
        (enrolled(first) &&
         static_cast<double>(best) < 1.5 * static_cast<double>(kMergeThreshold))) {
      break;
    }
    lists[first].insert(lists[first].end(), lists[second].begin(), lists[second].end());
    lists[second].clear();
    groups[first].insert(groups[first].end(), groups[second].begin(), groups[second].end());
    groups[second].clear();
    std::vector<float> merged(c[0].size(), 0.0f);
    float total = 0.0f;
    for (const size_t k : groups[first]) {
      for (size_t i = 0; i < std::min(merged.size(), c[k].size()); ++i)
        merged[i] += weights[k] * c[k][i];
      total += weights[k];
    }
    // Without positive weight the old centroid stays, which avoids a division by zero.
    if (total > 0.0f) {
      for (float& value : merged) value /= total;
      c[first] = std::move(merged);
    }
    weights[first] += weights[second];
    // Only the merged cluster's similarities have changed, so its row and column alone are
    // recomputed.
    for (size_t k = 0; k < n; ++k) {
      if (groups[k].empty() || k == first) continue;
      a[first * n + k] = a[k * n + first] = Cosine(c[first], c[k]);
    }
    // The absorbed cluster's row and column drop to -FLT_MAX, so BestPair cannot choose it again.
    for (size_t k = 0; k < n; ++k) a[second * n + k] = a[k * n + second] = -FLT_MAX;
    a[first * n + first] = -FLT_MAX;
  }
  store.CommitPartition(lists, drop);
}

void OnlineAssigner::NeighbourVote(SpeakerClusterStore& store) {
  std::vector<int32_t> ids;
  for (const auto& list : store.member_lists) ids.insert(ids.end(), list.begin(), list.end());
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end());
  // Ids grow with each stored member, so the largest one is the newest.
  const int32_t newest = ids.back();
  if (!Valid(newest, store.member_clusters.size()) || !store.member_slots.contains(newest)) return;
  std::map<int32_t, int> votes;
  int32_t best_cluster = -1;
  int best_votes = -1;
  const std::vector<float> newest_embedding = store.EmbeddingOf(newest);
  for (const int32_t id : ids) {
    if (id == newest || !Valid(id, store.member_clusters.size()) ||
        !Valid(id, store.retired_clusters.size()) || store.retired_clusters[id] != 0) {
      continue;
    }
    const int32_t cluster = store.member_clusters[id];
    // Only clusters of at least 20 members may vote, so a small one cannot draw the newest member
    // to itself.
    if (!Valid(cluster, store.member_lists.size()) ||
        store.member_lists[cluster].size() < kNeighbourClusterSize) {
      continue;
    }
    if (Cosine(store.EmbeddingOf(id), newest_embedding) < kNeighbourSimilarity) continue;
    // On equal votes the cluster that reached the number first wins. The member's own cluster
    // votes too and, if it wins, nothing moves.
    if (++votes[cluster] > best_votes) {
      best_cluster = cluster;
      best_votes = votes[cluster];
    }
  }
  const int32_t old = store.member_clusters[newest];
  if (best_cluster == -1 || best_votes < kNeighbourVotes || best_cluster == old ||
      !Valid(old, store.member_lists.size())) {
    return;
  }
  // Both lists change before the centroids are updated. The old list may become empty but is not
  // removed here, so other cluster indices stay valid.
  std::erase(store.member_lists[old], newest);
  store.member_lists[best_cluster].push_back(newest);
  store.UpdateCentroid(old, -1);
  store.UpdateCentroid(best_cluster, newest);
  store.member_clusters[newest] = best_cluster;
}

void OnlineAssigner::Dissolve(SpeakerClusterStore& store) {
  if (store.member_clusters.empty()) return;
  const int32_t last = store.member_clusters.back();
  // Only a newest member that is alone in its cluster can be dissolved.
  if (!Valid(last, store.member_lists.size()) || store.member_lists[last].size() != 1) return;
  // Walks back to the latest live member whose cluster has at least two. Only that cluster is
  // tried; if it is not close enough, the lone cluster stays.
  for (int p = static_cast<int>(store.member_clusters.size()) - 2; p >= 0; --p) {
    const int32_t cluster = store.member_clusters[p];
    if (cluster == -1 || !Valid(p, store.retired_clusters.size()) ||
        store.retired_clusters[p] != 0 || !Valid(cluster, store.member_lists.size()) ||
        store.member_lists[cluster].size() < 2) {
      continue;
    }
    if (!store.member_embeddings.empty() &&
        Cosine(store.member_embeddings.back(), store.centroids[cluster]) >= kDissolveSimilarity) {
      // The member keeps a cluster number, but its embedding, slot and id are given up. Popping
      // the last list and centroid relies on the lone cluster being the last one, where
      // StoreMember appends it.
      store.member_clusters.back() = cluster;
      store.retired_clusters.pop_back();
      store.member_lists.pop_back();
      store.centroids.pop_back();
      store.member_slots.erase(store.member_count - 1);
      store.member_embeddings.pop_back();
      --store.member_count;
    }
    return;
  }
}

void OnlineAssigner::AlignAndRepair(SpeakerClusterStore& store) {
  const std::vector<int32_t>& clusters = store.member_clusters;
  if (aligned_labels_.empty()) {
    AlignLabels(aligned_labels_, clusters);
  } else {
    while (clusters.size() > aligned_labels_.size()) {
      // Aligns a prefix that is one entry longer each time, so labels are added in order. The loop
      // ends only because each call lengthens aligned_labels_.
      AlignLabels(aligned_labels_, std::span(clusters).first(aligned_labels_.size() + 1));
    }
  }
  segment_labels_.push_back(aligned_labels_.empty() ? 0 : aligned_labels_.back());

  Labels& h = aligned_labels_;
  const size_t k = h.size();
  if (k < 3) return;
  const int32_t blip = h[k - 2];
  // Detects a speaker that appeared for a single segment: in 1 1 2 1 the 2 differs from both
  // neighbours, is the highest label so far and is not confirmed. An older or confirmed label is
  // left alone.
  if (blip == h[k - 3] || blip == h[k - 1] ||
      blip != *std::max_element(h.begin(), h.begin() + (k - 1)) ||
      confirmed_labels_.contains(blip)) {
    return;
  }
  Labels& s = segment_labels_;
  const size_t q = s.size();
  if (clusters.size() >= 2 && clusters[clusters.size() - 1] == clusters[clusters.size() - 2]) {
    if (q > 1) s[q - 2] = s[q - 1];
  } else if (q >= 3) {
    s[q - 2] = s[q - 3];
    store.RemoveCluster(s[q - 3]);
  }
  // Takes off the newest label, overwrites the short-lived one before it and aligns again, so the
  // newest label follows from the corrected history: 1 1 2 1 becomes 1 1 2, then 1 1 1, then gets
  // its last label anew.
  h.pop_back();
  if (q >= 2) h.back() = s[q - 2];
  AlignLabels(h, store.member_clusters);
  s[q - 1] = h.back();
}

int32_t OnlineAssigner::Count(const Embedding& embedding, bool& relabelled) {
  const size_t q = segment_labels_.size();
  // The segment before the newest has now passed its repair, so its label is confirmed and can no
  // longer be treated as short-lived.
  if (aligned_labels_.size() >= 2 && q >= 2) confirmed_labels_.insert(segment_labels_[q - 2]);
  const int32_t label = segment_labels_.back();
  Embedding& sum = label_sums_[label];
  // The first segment replaces the sum. This also holds when the count has fallen back to 0 below,
  // so no remainder of the old sum survives.
  if (label_counts_[label]++ == 0) {
    sum = embedding;
  } else {
    sum.resize(std::max(sum.size(), embedding.size()), 0.0f);
    for (size_t i = 0; i < embedding.size(); ++i) sum[i] += embedding[i];
  }
  relabelled = false;
  // With a single label there is nothing to switch to.
  if (label_counts_.size() < 2) return label;
  const LabelMatch match = BestLabel(embedding);
  if (static_cast<double>(match.score) < relabel_threshold_) return label;
  relabelled = match.label != label;
  // From 0.65 on, a better match takes the segment out of its own label's count and sum, so the
  // mean is not blurred by another voice. It is not added to the matched label, and
  // segment_labels_ keeps the original one.
  if (static_cast<double>(match.score) >= kCountOutSimilarity && match.label != label) {
    --label_counts_[label];
    for (size_t i = 0; i < std::min(sum.size(), embedding.size()); ++i) sum[i] -= embedding[i];
  }
  return match.label;
}

}  // namespace quorvelex
