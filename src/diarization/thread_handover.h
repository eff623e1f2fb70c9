// What the segmentation thread hands to the re-clustering thread, and the label lists that both
// read. Each piece of data is copied under its own lock when the other side asks for it, and its
// request flag is published after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "diarization/label_utilities.h"

namespace quorvelex {

using DiarizationTime = uint64_t;

// The host time of one frame, from which FrameToTime counts.
struct TimeReference {
  uint32_t frame = 0;
  DiarizationTime time = 0;
};

struct PeriodicJob {
  std::vector<Embedding> embeddings;
  std::vector<SegmentRange> ranges;
  bool window_mode = false;
  TimeReference anchor;
};

struct FinalJob {
  std::vector<Embedding> embeddings;  // the last 500 segments
  std::vector<bool> uncertain;
  std::vector<SegmentRange> ranges;  // every segment
  TimeReference anchor;
};

// The final and early slots hold at most one job each. Periodic jobs queue: every window must be
// clustered, since each one is joined to the windows before it, so only a job of the whole history
// replaces one of its kind that was not taken yet.
class ReclusterHandover {
 public:
  void PostPeriodic(PeriodicJob job);
  void PostFinal(FinalJob job);
  void PostEarly(std::vector<Embedding> embeddings);
  std::optional<PeriodicJob> TakePeriodic();
  std::optional<FinalJob> TakeFinal();
  std::optional<std::vector<Embedding>> TakeEarly();
  bool HasWork() const;

  // The early labels, from thread 2 to thread 1.
  void PublishEarlyLabels(Labels labels);
  std::optional<Labels> TakeEarlyLabels();

 private:
  mutable std::mutex lock_;
  std::deque<PeriodicJob> periodic_;
  std::optional<FinalJob> final_;
  std::optional<std::vector<Embedding>> early_;
  std::optional<Labels> early_labels_;
  std::atomic<bool> early_labels_ready_ = false;
};

// Label lists that both threads write.
class SharedLabels {
 public:
  // Adds a 1-based label the host has been told of; false when it was known.
  bool Announce(uint8_t label);
  void AppendOnline(int32_t label);
  Labels OnlineLabels() const;
  // A re-clustering published labels; the online side takes the news once.
  void MarkReclusterDone() { recluster_done_.store(true, std::memory_order_release); }
  bool TakeReclusterDone() { return recluster_done_.exchange(false, std::memory_order_acq_rel); }
  // Segment numbers of the established segments, and thread 2's labels for them.
  void AppendSampled(int32_t segment_number, std::span<const int32_t> sampled_speakers);
  void SetSampledLabels(std::span<const int32_t> labels);

  // Held around every report of segments or label intervals, so that they never interleave.
  std::mutex report_lock;

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> announced_;
  Labels online_;
  std::vector<int32_t> sampled_segments_;
  Labels sampled_labels_;
  std::atomic<bool> recluster_done_ = false;
};

}  // namespace quorvelex
