// The re-seeding of the online clustering from the offline labels of the first 300 segments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diarization/online_assigner.h"
#include "diarization/speaker_reporter.h"
#include "synthetic_voices.h"

namespace quorvelex {
namespace {

using testing::ElementsAre;
using testing::Pair;

constexpr int kEarly = 300;

// An assigner that is to see the first 300 segments of `speaker_of`, those of `uncertain` too
// short to trust.
struct SeededMeeting {
  SeededMeeting(const std::vector<int>& speaker_of, int speakers,
                const std::vector<bool>& too_short)
      : embeddings(test::NoisyVoices(speaker_of, speakers, 0.85f, 3)), uncertain(too_short) {}

  void Play() {
    for (size_t i = 0; i < embeddings.size(); ++i) {
      ranges.push_back({int32_t(i * 200 + 1), int32_t(i * 200 + 180)});
      const AnalysedSegment segment{embeddings[i],
                                    1.0f,
                                    0.0f,
                                    uncertain[i] ? 50 : 180,
                                    uint32_t(i * 200 + 1),
                                    uint32_t(i * 200 + 179),
                                    int32_t(i + 1)};
      assigner.Assign(segment, store, handover, ranges, {});
    }
  }

  std::vector<Embedding> embeddings;
  std::vector<bool> uncertain;
  std::vector<SegmentRange> ranges;
  OnlineAssigner assigner{false};
  SpeakerClusterStore store;
  ReclusterHandover handover;
  std::map<int32_t, int32_t> segment_counts;
};

TEST(EarlyLabelSeeding, KeepsTheBetterHalfOfEachClusterAndItsMean) {
  // Speaker 0 speaks 7 confident segments, speaker 1 one, speaker 2 the rest.
  std::vector<int> speaker_of(kEarly, 2);
  std::vector<bool> uncertain(kEarly, false);
  for (int i = 0; i < 7; ++i) speaker_of[10 + i * 3] = 0;
  speaker_of[100] = 1;
  for (int i = 200; i < kEarly; ++i) uncertain[i] = true;
  SeededMeeting meeting(speaker_of, 3, uncertain);
  meeting.Play();
  SpeakerReporter reporter(SpeakerIdentificationParams::For(false));
  const Labels early(speaker_of.begin(), speaker_of.end());
  reporter.ApplyEarlyLabels(early, meeting.assigner, meeting.store);

  // Speaker 2 has 192 confident segments: 96 and its mean; speaker 0: 3 and its mean; 1: its mean.
  const int members = 96 + 1 + 3 + 1 + 1;
  const SpeakerClusterStore& store = meeting.store;
  EXPECT_EQ(store.member_count, members);
  EXPECT_EQ(store.member_embeddings.size(), size_t(members));
  EXPECT_THAT(store.member_weights, testing::Each(150.0f));
  EXPECT_EQ(store.member_slots.size(), size_t(members));
  EXPECT_EQ(store.member_slots.rbegin()->first, members - 1);
  ASSERT_EQ(store.member_lists.size(), 3u);
  EXPECT_EQ(store.member_lists[0].size(), 4u);
  EXPECT_EQ(store.member_lists[1].size(), 1u);
  EXPECT_EQ(store.member_lists[2].size(), 97u);
  // With nothing established yet every early label stands for itself, and counts as established.
  EXPECT_THAT(meeting.assigner.early_label_map(), ElementsAre(Pair(0, 0), Pair(1, 1), Pair(2, 2)));
  EXPECT_THAT(reporter.label_segment_counts(), ElementsAre(Pair(0, 20), Pair(1, 20), Pair(2, 20)));
  EXPECT_EQ(meeting.assigner.label_counts().at(2), 97);
  EXPECT_EQ(meeting.assigner.Remap(1), 1);
  EXPECT_EQ(meeting.assigner.Remap(5), 305);
  EXPECT_EQ(meeting.assigner.Remap(-1), -1);
}

TEST(EarlyLabelSeeding, ContinuesTheEstablishedLabelsAndSkipsThoseInUse) {
  std::vector<int> speaker_of;
  for (int i = 0; i < kEarly; ++i) speaker_of.push_back((i / 5) % 3);
  SeededMeeting meeting(speaker_of, 3, std::vector<bool>(kEarly, false));
  // Speakers 1 and 2 were established online as labels 4 and 6; label 7 belongs to an enrolled
  // speaker who has not spoken, so speaker 0 must not get it.
  const std::vector<Embedding> voices = test::NoisyVoices({0, 1, 2}, 3, 0.99f, 3);
  meeting.assigner.NoteEstablished(voices[1], 4);
  meeting.assigner.NoteEstablished(voices[2], 6);
  meeting.Play();
  meeting.segment_counts = {{4, 30}, {6, 30}, {7, 20}};
  meeting.store.speaker_labels = {{4, 1}, {6, 2}, {7, 3}};
  const Labels early(speaker_of.begin(), speaker_of.end());
  meeting.assigner.ApplyEarlyLabels(early, meeting.store, meeting.segment_counts);
  EXPECT_THAT(meeting.assigner.early_label_map(), ElementsAre(Pair(0, 8), Pair(1, 4), Pair(2, 6)));
}

TEST(EarlyLabelSeeding, EmptiesTheStoreWhenNoSegmentIsConfident) {
  std::vector<int> speaker_of(kEarly, 0);
  SeededMeeting meeting(speaker_of, 1, std::vector<bool>(kEarly, true));
  meeting.Play();
  meeting.assigner.ApplyEarlyLabels(Labels(kEarly, 0), meeting.store, meeting.segment_counts);
  EXPECT_TRUE(meeting.assigner.early_label_map().empty());
  EXPECT_EQ(meeting.store.member_count, 0);
  EXPECT_TRUE(meeting.store.centroids.empty());
  EXPECT_TRUE(meeting.assigner.label_counts().empty());
  EXPECT_TRUE(meeting.assigner.aligned_labels().empty());
}

}  // namespace
}  // namespace quorvelex
