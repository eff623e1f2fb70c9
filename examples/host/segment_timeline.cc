/*
 * Converts 32.32 fixed-point times to frame numbers and merges each report into the kept timeline.
 * The old tail is cut first and the new segments are appended, so the order holds only if reports
 * list theirs in time order.
 */
#include "segment_timeline.h"

#include <algorithm>
#include <cmath>

namespace host {

using quorvelex::DiarizationSegment;

// Half a second is 2147483648 units, which gives frame 50.
uint32_t FrameOfTime(uint64_t time) {
  constexpr double kFramesPerSecond = 100.0;
  constexpr double kTimeUnitsPerSecond = 4294967296.0;
  return static_cast<uint32_t>(
      std::llround(static_cast<double>(time) / kTimeUnitsPerSecond * kFramesPerSecond));
}

void SegmentTimeline::Apply(std::span<const DiarizationSegment> segments,
                            std::span<const DiarizationSegment> label_changes) {
  for (const DiarizationSegment& change : label_changes) {
    if (change.kind == 1) continued_[change.old_label] = change.new_label;
  }
  bool first = true;
  for (const DiarizationSegment& segment : segments) {
    if (segment.kind != 1) continue;
    const TimedSegment timed{FrameOfTime(segment.start_time), FrameOfTime(segment.end_time),
                             segment.label};
    // Only the first segment of kind 1 cuts: with 0-100 and 120-200 kept, a start at 80 drops the
    // second and trims the first to 0-80.
    if (first) {
      first = false;
      std::erase_if(segments_, [&](const TimedSegment& kept) {
        return kept.start_frame >= timed.start_frame;
      });
      for (TimedSegment& kept : segments_)
        kept.end_frame = std::min(kept.end_frame, timed.start_frame);
    }
    if (timed.end_frame > timed.start_frame) segments_.push_back(timed);
  }
}

std::optional<int32_t> SegmentTimeline::ContinuedLabel(int32_t label) const {
  const auto found = continued_.find(label);
  if (found == continued_.end()) return std::nullopt;
  return found->second;
}

}  // namespace host
