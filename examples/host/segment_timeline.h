// The meeting's re-clustered segments, as the re-clustering reports build them up. Not
// thread-safe: DiarizationListener guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "quorvelex/diarization.h"

namespace host {

// The module's frame number at a 32.32 time that it derived from one, when the host's clock reads
// 0 throughout: it then counts 10 ms a frame from time 0. Rounding to the frame undoes the single
// precision of its conversion.
uint32_t FrameOfTime(uint64_t time);

struct TimedSegment {
  uint32_t start_frame;  // the first frame
  uint32_t end_frame;    // the frame after the last
  int32_t label;         // from 1
};

class SegmentTimeline {
 public:
  // One report of the re-clustering thread. Its segments, in time order, replace the timeline from
  // the first one's start on: before the reports come in windows each lists every segment, and
  // from then on only those after the previous report's. Its label changes say which online
  // speaker label each of its labels continues.
  void Apply(std::span<const quorvelex::DiarizationSegment> segments,
             std::span<const quorvelex::DiarizationSegment> label_changes);

  // Whether the timeline reaches the end of frame `last_frame`.
  bool Reaches(uint32_t last_frame) const {
    return !segments_.empty() && segments_.back().end_frame > last_frame;
  }

  const std::vector<TimedSegment>& segments() const { return segments_; }
  // The online speaker label that `label` continues, by the latest report that mapped it.
  std::optional<int32_t> ContinuedLabel(int32_t label) const;

 private:
  std::vector<TimedSegment> segments_;
  std::map<int32_t, int32_t> continued_;
};

}  // namespace host
