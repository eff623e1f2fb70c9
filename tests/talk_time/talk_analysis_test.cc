/*
 * Builds meetings as per-chunk scores and gate flags, runs AnalyseTalk on them, and checks
 * separately how BuildResultBlock turns segments into timestamps and confidences. A chunk lasts
 * 1.5 s, and a run of chunks [first, end) becomes the segment from (first + 1) * 1.5 to (end + 1)
 * * 1.5 on the timeline. BuildResultBlock takes that extra chunk off again before it applies the
 * anchor.
 */
#include "talk_time/talk_analysis.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using testing::ElementsAre;

// A meeting of quiet chunks that scores `background`, with the given stretches of talk.
struct Timeline {
  Timeline(int chunks, float background) : scores(chunks, background), gates(chunks, 1) {}

  // Covers chunks first to end - 1 and overwrites what earlier calls set there, so the order of
  // chained calls matters.
  Timeline& Talk(int first, int end, float score, bool active = true) {
    for (int i = first; i < end; ++i) {
      scores[i] = score;
      gates[i] = active;
    }
    return *this;
  }

  std::vector<float> scores;
  std::vector<uint8_t> gates;
};

TEST(AnalyseTalk, FindsTheRunsAboveTheThresholdOfTheActiveChunks) {
  Timeline meeting(60, 0.3f);
  for (int i = 0; i < 60; i += 3) meeting.scores[i] += 0.02f;  // not all alike
  meeting.Talk(10, 20, 0.8f).Talk(30, 33, 0.85f).Talk(40, 41, 0.9f);
  const TalkAnalysis analysis = AnalyseTalk(meeting.scores, meeting.gates);
  // Chunks 10 to 19 give 11 * 1.5 = 16.5 to 21 * 1.5 = 31.5. The lone chunk 40 yields no segment
  // despite its score of 0.9.
  EXPECT_THAT(analysis.segments, ElementsAre(Segment{16.5, 31.5}, Segment{46.5, 51.0}));
  EXPECT_DOUBLE_EQ(analysis.total_seconds, 15.0 + 4.5);
  EXPECT_NEAR(analysis.weighted_seconds, 0.8 * 15.0 + 0.85 * 4.5, 0.01);
  EXPECT_FALSE(analysis.rescued);
}

TEST(AnalyseTalk, RescuesLongConfidentTalkThatTheGateMissed) {
  Timeline meeting(60, 0.3f);
  for (int i = 0; i < 60; i += 3) meeting.scores[i] += 0.02f;
  // The four gated-off chunks from 30 are rescued, but the single one at 45 is too short.
  meeting.Talk(10, 20, 0.8f).Talk(30, 34, 0.82f, false).Talk(45, 46, 0.9f, false);
  // Active talk that straddles inactive talk leaves a stretch on each side.
  meeting.Talk(50, 58, 0.85f, false).Talk(53, 55, 0.85f);
  // The stretch from 50 to 57 is reported as three adjoining segments, split where the gate opens
  // at 53 and shuts at 55: 76.5 to 81, 81 to 84 and 84 to 88.5. They are not merged.
  const TalkAnalysis analysis = AnalyseTalk(meeting.scores, meeting.gates);
  EXPECT_TRUE(analysis.rescued);
  EXPECT_THAT(analysis.segments,
              ElementsAre(Segment{16.5, 31.5}, Segment{46.5, 52.5}, Segment{76.5, 81.0},
                          Segment{81.0, 84.0}, Segment{84.0, 88.5}));
  EXPECT_DOUBLE_EQ(analysis.total_seconds, 15.0 + 3.0 + 6.0 + 4.5 + 4.5);
}

TEST(AnalyseTalk, WithTheGateShutOnlyTheRescueFindsTalk) {
  Timeline meeting(30, 0.3f);
  for (int i = 0; i < 30; i += 3) meeting.scores[i] += 0.02f;
  meeting.Talk(10, 15, 0.8f);
  meeting.gates.assign(30, 0);
  const TalkAnalysis analysis = AnalyseTalk(meeting.scores, meeting.gates);
  EXPECT_TRUE(analysis.rescued);
  EXPECT_THAT(analysis.segments, ElementsAre(Segment{16.5, 24.0}));

  // A flat low score leaves the rescue nothing to find.
  meeting.scores.assign(30, 0.1f);
  EXPECT_TRUE(AnalyseTalk(meeting.scores, meeting.gates).segments.empty());
}

TEST(BuildResultBlock, StampsSegmentsAChunkEarlierInTheHostsTime) {
  std::vector<float> scores(80, 0.0f);
  // Chunks 68 to 71 score 0.25, 0.5, 0.75 and 1.0, whose mean is the 0.625 expected for the first
  // segment.
  for (int i = 68; i < 72; ++i) scores[i] = 0.25f * static_cast<float>(i - 67);
  const NtpTime whole = 3'900'000'000;
  const NtpAnchor anchor = {whole << 32, 100.25};
  const std::vector<Segment> segments = {{103.5, 109.5}, {1.5, 1.5}, {118.5, 200.0}};

  // The block is packed: its 64-bit fields are copied (+) before a check binds a reference.
  const PvadResultBlock block = BuildResultBlock(segments, scores, anchor);
  EXPECT_EQ(block.segment_count, 3);
  EXPECT_EQ(+block.anchor_ntp, anchor.ntp);
  EXPECT_EQ(+block.anchor_meeting_time, 100.25);
  // 103.5 less one chunk is 102.0, which is 1.75 s after the anchor's 100.25. The 0.75 s becomes 3
  // << 30 in the 32-bit fraction.
  EXPECT_EQ(+block.segments[0].start_ntp, (whole + 1) << 32 | 3u << 30);
  EXPECT_EQ(+block.segments[0].end_ntp, (whole + 7) << 32 | 3u << 30);
  EXPECT_FLOAT_EQ(block.segments[0].confidence, 0.625f);
  EXPECT_EQ(block.segments[1].confidence, 1.0f);  // no chunk
  EXPECT_EQ(block.segments[2].confidence, 0.0f);  // clipped to the timeline
  EXPECT_EQ(+block.segments[3].start_ntp, 0u);

  // Without an anchor, the block's seconds are the timeline's, a chunk earlier.
  const PvadResultBlock unanchored = BuildResultBlock(segments, scores, {});
  EXPECT_EQ(+unanchored.segments[0].start_ntp, NtpTime{102} << 32);
  EXPECT_EQ(+unanchored.segments[1].start_ntp, 0u);

  // Beyond the NTP range, times are clamped.
  const PvadResultBlock late = BuildResultBlock(segments, scores, {UINT64_MAX - 1, 0.0});
  EXPECT_EQ(+late.segments[2].end_ntp, UINT64_MAX);
}

TEST(BuildResultBlock, HoldsTheFirst120Segments) {
  std::vector<Segment> segments;
  for (int i = 0; i < 130; ++i) segments.push_back({3.0 * i + 1.5, 3.0 * i + 3.0});
  const PvadResultBlock block = BuildResultBlock(segments, std::vector<float>(400, 0.5f), {});
  EXPECT_EQ(block.segment_count, kPvadMaxSegments);
  // Segment 119 starts at 3 * 119 + 1.5 = 358.5, and one chunk earlier is 357.
  EXPECT_EQ(+block.segments[119].start_ntp, NtpTime{357} << 32);
}

}  // namespace
}  // namespace quorvelex
