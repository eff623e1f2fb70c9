/*
 * Finds talk in two passes over a meeting's scores and packs the outcome for the host. AnalyseTalk
 * first cuts segments from the gated scores, then has Rescue search all scores and keep only what
 * the first pass left uncovered. Since the two sets do not overlap, their seconds can simply be
 * added. BuildResultBlock then turns the sorted segments into NTP times. No state is kept between
 * calls.
 */
#include "talk_time/talk_analysis.h"

#include <algorithm>

namespace quorvelex {
namespace {

constexpr float kLeastRescueConfidence = 0.5f;
constexpr double kShortestRescue = 3.0;  // seconds

// What remains of `stretches` outside `taken`, in order.
std::vector<Segment> Outside(const std::vector<Segment>& stretches, const Segment& taken) {
  std::vector<Segment> remains;
  for (const Segment& p : stretches) {
    // Stretches that merely touch count as separate, so no piece of zero length arises.
    if (taken.start >= p.end || p.start >= taken.end) {
      remains.push_back(p);
      continue;
    }
    // Up to two pieces remain: 3 to 12 without 6 to 9 leaves 3 to 6 and 9 to 12. A stretch that is
    // wholly covered leaves none.
    if (taken.start > p.start) remains.push_back({p.start, taken.start});
    if (p.end > taken.end) remains.push_back({taken.end, p.end});
  }
  return remains;
}

// The pass over all scores: the stretches of its confident segments that `found` does not cover.
TalkAnalysis Rescue(std::span<const float> scores, const std::vector<Segment>& found) {
  TalkAnalysis rescue;
  const ScoreGmmChoice choice = ChooseAdaptiveThreshold(scores);
  // A count of -1 means that no mixture could be fitted, so there is no threshold to cut with.
  if (choice.count == -1) return rescue;
  const std::vector<Segment> candidates = SegmentsFromScores(scores, ThresholdFromChoice(choice));
  const SegmentStats stats = SegmentConfidence(candidates, scores);
  for (size_t c = 0; c < candidates.size(); ++c) {
    if (stats.confidences[c] < kLeastRescueConfidence) continue;
    std::vector<Segment> stretches = {candidates[c]};
    // Each found segment is cut from what the earlier cuts left, so the result overlaps none of
    // them.
    for (const Segment& taken : found) stretches = Outside(stretches, taken);
    for (const Segment& stretch : stretches) {
      const double length = stretch.end - stretch.start;
      if (length < kShortestRescue) continue;
      // Rated again, because a cut can remove the part that carried the candidate. Scores of 0.9,
      // 0.9, 0.4 and 0.4 average 0.65, but without the first two only 0.4 is left, which is too
      // little.
      const float confidence = SegmentConfidence({&stretch, 1}, scores).confidences[0];
      if (confidence < kLeastRescueConfidence) continue;
      rescue.segments.push_back(stretch);
      rescue.weighted_seconds += double{confidence} * length;
      rescue.total_seconds += length;
    }
  }
  rescue.rescued = !rescue.segments.empty();
  return rescue;
}

}  // namespace

// Needs a gate for every score. The zeros lie below the lowest sample that ChooseAdaptiveThreshold
// fits, so shut chunks do not pull on the mixture.
std::vector<float> GatedScores(std::span<const float> scores, std::span<const uint8_t> gates) {
  std::vector<float> gated(scores.size());
  for (size_t i = 0; i < scores.size(); ++i) gated[i] = gates[i] != 0 ? scores[i] : 0.0f;
  return gated;
}

TalkAnalysis AnalyseTalk(std::span<const float> scores, std::span<const uint8_t> gates) {
  const std::vector<float> gated = GatedScores(scores, gates);
  TalkAnalysis analysis;
  // If the fit is refused, the list stays empty and Rescue has nothing to subtract from its
  // candidates.
  if (const ScoreGmmChoice choice = ChooseAdaptiveThreshold(gated); choice.count != -1) {
    analysis.segments = SegmentsFromScores(gated, ThresholdFromChoice(choice));
    const SegmentStats stats = SegmentConfidence(analysis.segments, gated);
    analysis.weighted_seconds = stats.weighted_seconds;
    analysis.total_seconds = stats.total_seconds;
  }
  const TalkAnalysis rescue = Rescue(scores, analysis.segments);
  analysis.segments.insert(analysis.segments.end(), rescue.segments.begin(), rescue.segments.end());
  analysis.weighted_seconds += rescue.weighted_seconds;
  analysis.total_seconds += rescue.total_seconds;
  analysis.rescued = rescue.rescued;
  // Rescued stretches were appended at the end. BuildResultBlock keeps only the first segments, so
  // this order also decides which ones are dropped.
  std::sort(analysis.segments.begin(), analysis.segments.end(), [](const auto& a, const auto& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return analysis;
}

PvadResultBlock BuildResultBlock(std::span<const Segment> segments, std::span<const float> scores,
                                 const NtpAnchor& anchor) {
  PvadResultBlock block{};
  block.anchor_ntp = anchor.ntp;
  block.anchor_meeting_time = anchor.meeting_time;
  const size_t count = std::min<size_t>(segments.size(), kPvadMaxSegments);
  for (size_t k = 0; k < count; ++k) {
    const Segment& segment = segments[k];
    const ChunkRange chunks = ChunksOf(segment, scores.size());
    // Stands if the segment covers no chunk of `scores`, where a mean would divide by zero.
    float confidence = 1.0f;
    if (chunks.end > chunks.first) {
      float sum = 0.0f;
      // Unlike SegmentConfidence, this counts zeros too: 0.8 and 0 give 0.4 here, but 0.8 there.
      for (int32_t j = chunks.first; j < chunks.end; ++j) sum += scores[j];
      confidence = sum / static_cast<float>(chunks.end - chunks.first);
    }
    // Takes back the one chunk that SegmentsFromScores adds: a segment from 3 to 5 chunks is
    // reported as 2 to 4. The limits keep the start from going negative and the end from preceding
    // it.
    const double start = std::max(segment.start - kChunkSeconds, 0.0);
    const double end = std::max(segment.end - kChunkSeconds, start);
    block.segments[k] = {anchor.NtpAt(start), anchor.NtpAt(end), confidence};
    block.segment_count = static_cast<int32_t>(k + 1);
  }
  return block;
}

}  // namespace quorvelex
