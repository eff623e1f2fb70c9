// The online decision of which speaker cluster each analysed segment belongs to.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "diarization/cluster_store.h"
#include "diarization/label_utilities.h"
#include "diarization/thread_handover.h"
#include "diarization/windowed_recluster.h"
#include "quorvelex/diarization.h"

namespace quorvelex {

inline constexpr int kEarlySegments = 300;
inline constexpr int kEstablishedSegments = 10;
// What an enrolled speaker's label, or one that the re-seeding maps, counts from the start.
inline constexpr int kEnrolledSegments = 20;
inline constexpr int kCertainFrames = 100;

// A segment of overlapped speech, or too short to trust.
inline bool IsUncertain(float one_talker, float overlap, int32_t frames) {
  return overlap > one_talker || frames < kCertainFrames;
}

// A segment whose label was not established when it was analysed.
struct PendingSegment {
  int32_t label;
  Embedding embedding;
  uint32_t first_frame;
  uint32_t last_frame;
};

// One analysed segment, as the assignment sees it.
struct AnalysedSegment {
  std::span<const float> embedding;  // 512 floats
  float one_talker;                  // overlap detector: one talker
  float overlap;                     // overlap detector: overlapped speech
  int32_t frames;                    // analysed frames
  uint32_t first_frame;
  uint32_t last_frame;
  int32_t segment_count;  // analysed segments so far, this one included
};

// What the decision hands on to the reports.
struct Assignment {
  Embedding embedding;
  int32_t label;  // the aligned label, -1 for none
  bool relabelled;
  bool uncertain;
  DiarizationLabelRecord record;
};

// Mean embedding of every label with at least 10 counted segments: the best cosine and its label.
struct LabelMatch {
  float score = -1.0f;
  int32_t label = -1;
};

// A parked segment that moved to another label.
struct ParkedMove {
  int32_t label;  // the aligned label it moved to
  uint32_t first_frame;
  uint32_t last_frame;
};

class OnlineAssigner {
 public:
  explicit OnlineAssigner(bool use_coreml) : relabel_threshold_(use_coreml ? 0.6 : 0.4) {}

  // Decides the segment's aligned label; asks thread 2 for its jobs through `handover`.
  Assignment Assign(const AnalysedSegment& segment, SpeakerClusterStore& store,
                    ReclusterHandover& handover, std::span<const SegmentRange> ranges,
                    TimeReference anchor);

  // Seeded by AddSpeaker: an enrolled speaker counts as kEnrolledSegments segments of its centroid.
  void Enrol(int32_t aligned_label, std::span<const float> centroid);

  // Once the offline clustering of the first 300 segments is back: rebuilds the store and the
  // label statistics from the members that best represent each of its clusters, and maps those
  // clusters onto the established labels they continue. A fresh label takes none of the labels
  // that the reports count (`reported_counts`) or that have a speaker.
  void ApplyEarlyLabels(std::span<const int32_t> early_labels, SpeakerClusterStore& store,
                        const std::map<int32_t, int32_t>& reported_counts);
  // The label that the reports use for aligned label `label`: after the re-seeding, the online
  // label that its cluster continues, or one clear of every label given out before it.
  int32_t Remap(int32_t label) const;
  // An established segment, while the first 300 are collected: what the re-seeding maps onto.
  void NoteEstablished(std::span<const float> embedding, int32_t label);
  const LabelMap& early_label_map() const { return early_label_map_; }

  // Moves each parked segment (one whose label was not established when it was analysed) whose
  // label, as the reports use it, has no speaker in `speaker_labels` yet, to the established label
  // it resembles most, when their cosine is at least `similarity`. Appends to `moved` those whose
  // label changed, in the order they were parked.
  void MoveParked(const std::map<int32_t, int32_t>& speaker_labels, double similarity,
                  std::vector<ParkedMove>& moved);
  // Drops the parked segments: once the re-clustering has answered, their labels are its business.
  void ForgetParked() { pending_segments_.clear(); }

  const std::map<int32_t, int32_t>& label_counts() const { return label_counts_; }
  const Labels& aligned_labels() const { return aligned_labels_; }
  bool early_embeddings_full() const { return early_embeddings_full_; }
  const std::vector<Embedding>& early_embeddings() const { return early_embeddings_; }
  const std::vector<bool>& early_uncertain_flags() const { return early_uncertain_flags_; }

 private:
  LabelMatch BestLabel(std::span<const float> embedding) const;
  void CollectEarly(const Embedding& embedding, bool uncertain, ReclusterHandover& handover);
  void HandOverHistory(const Embedding& embedding, int32_t segment_count,
                       ReclusterHandover& handover, std::span<const SegmentRange> ranges,
                       TimeReference anchor);
  void CheckTransition(const Embedding& embedding, SpeakerClusterStore& store);
  void StoreMember(const Embedding& embedding, SpeakerClusterStore& store);
  void Cluster(SpeakerClusterStore& store);
  void NeighbourVote(SpeakerClusterStore& store);
  void Dissolve(SpeakerClusterStore& store);
  void AlignAndRepair(SpeakerClusterStore& store);
  int32_t Count(const Embedding& embedding, bool& relabelled);
  // Rebuilds the store and the label statistics from `selected`, early cluster `compact[t]` each.
  void Reseed(const Labels& compact, std::vector<Embedding> selected, SpeakerClusterStore& store);

  const double relabel_threshold_;
  Labels aligned_labels_;
  Labels segment_labels_;
  std::set<int32_t> confirmed_labels_;
  std::map<int32_t, int32_t> label_counts_;
  std::map<int32_t, Embedding> label_sums_;
  bool transition_guard_ = false;
  std::vector<PendingSegment> pending_segments_;
  std::vector<Embedding> early_embeddings_;
  std::vector<bool> early_uncertain_flags_;
  bool early_embeddings_full_ = false;
  std::vector<Embedding> embedding_history_;
  std::vector<Embedding> early_established_embeddings_;
  Labels early_established_labels_;
  LabelMap early_label_map_;
  bool early_labels_applied_ = false;
};

}  // namespace quorvelex
