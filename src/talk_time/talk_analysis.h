// The enrolled user's talk, found again from the whole timeline of a meeting.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvelex/talk_time.h"
#include "talk_time/meeting_clock.h"
#include "talk_time/threshold_choice.h"

namespace quorvelex {

struct TalkAnalysis {
  std::vector<Segment> segments;  // in order of start, then of end
  double weighted_seconds = 0.0;  // each segment's length times its confidence
  double total_seconds = 0.0;
  // Whether the pass over all scores added stretches that the pass over the active ones missed.
  bool rescued = false;
};

// Segments from the scores of the chunks whose gate is open, then the long and confident stretches
// that the scores of all chunks add to them. The spans have the same length.
TalkAnalysis AnalyseTalk(std::span<const float> scores, std::span<const uint8_t> gates);

// The scores that the pass over active chunks reads: 0 where the gate is shut.
std::vector<float> GatedScores(std::span<const float> scores, std::span<const uint8_t> gates);

// The host's view of the first kPvadMaxSegments segments: one chunk earlier, in NTP time through
// `anchor`, each with the mean of `scores` over its chunks.
PvadResultBlock BuildResultBlock(std::span<const Segment> segments, std::span<const float> scores,
                                 const NtpAnchor& anchor);

}  // namespace quorvelex
