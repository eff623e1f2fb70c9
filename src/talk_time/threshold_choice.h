// From a timeline of speaker scores, one per 1.5 s chunk, to the stretches in which the enrolled
// speaker talks.
//
// Segment times are seconds on the timeline's own base, on which chunk i covers (i + 1) x 1.5 s to
// (i + 2) x 1.5 s.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvelex {

inline constexpr double kChunkSeconds = 1.5;

// Whether the higher scores form one population or two.
struct ScoreGmmChoice {
  int32_t count = -1;  // 1 or 2 populations, or -1 for too few scores to tell
  std::vector<double> means;
  std::vector<double> variances;
  std::vector<double> weights;
  double separation = 0.0;  // of the two populations, for count 2
};

// Models the scores of 0.25 and above with one and two Gaussians, and keeps two only if the
// information criterion prefers them, neither is small and they lie apart.
ScoreGmmChoice ChooseAdaptiveThreshold(std::span<const float> scores);

// The threshold between speech of the enrolled speaker and the rest. Not for count -1.
double ThresholdFromChoice(const ScoreGmmChoice& choice);

struct Segment {
  double start;  // seconds
  double end;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// Runs of at least two chunks whose scores lie above `threshold`.
std::vector<Segment> SegmentsFromScores(std::span<const float> scores, double threshold);

struct SegmentStats {
  double total_seconds = 0.0;
  double weighted_seconds = 0.0;   // each segment's length times its confidence
  std::vector<float> confidences;  // the mean of each segment's positive scores, or 0
};

SegmentStats SegmentConfidence(std::span<const Segment> segments, std::span<const float> scores);

// The chunks [first, end) that a segment covers, clipped to a timeline of `count` chunks.
struct ChunkRange {
  int32_t first;
  int32_t end;
};
ChunkRange ChunksOf(const Segment& segment, size_t count);

}  // namespace quorvelex
