// When the host must hold its frames back from the diarization module. The module's queue holds
// 3 s and refuses frames silently when full; its worker empties it within microseconds, except
// while it analyses a segment. It asks for the time (GetCurrentTime) just before an analysis and
// reports the segment's label (OnSegmentLabel) just after it, so the host feeds nothing between
// the two and loses no frame. Not thread-safe: DiarizationListener guards it.
#pragma once

#include <chrono>
#include <cstdint>

#include "quorvelex/diarization.h"

namespace host {

class AnalysisPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` is the longest that one analysis may hold the feeding back: a worker that takes longer
  // is taken to have failed, and feeding goes on.
  explicit AnalysisPacer(Clock::duration limit) : limit_(limit) {}

  // GetCurrentTime.
  void AnalysisBegins(Clock::time_point now);
  // OnSegmentLabel. True for the record of an analysed segment, which ends its analysis.
  bool Labelled(const quorvelex::DiarizationLabelRecord& record);
  // Whether the feeding waits at `now`. An analysis past its limit lets it go and is counted.
  bool Holds(Clock::time_point now);
  // When the running analysis passes its limit.
  Clock::time_point deadline() const { return began_ + limit_; }

  bool analysing() const { return analysing_; }
  uint64_t analysed() const { return analysed_; }
  // The last frame of the latest analysed segment, 0 before the first.
  uint32_t last_end_frame() const { return last_end_frame_; }
  int overdue() const { return overdue_; }

 private:
  const Clock::duration limit_;
  bool analysing_ = false;
  Clock::time_point began_;
  uint64_t analysed_ = 0;
  uint32_t last_end_frame_ = 0;
  int overdue_ = 0;
};

}  // namespace host
