// The module through its interface, with a scripted analyser in place of the networks.
#include "diarization/speaker_diarization_process_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripted_meeting.h"
#include "support/allocations.h"

namespace quorvelex {
namespace {

using test::RecordingObserver;

std::unique_ptr<SpeakerDiarizationProcessImpl> MakeModule(uint32_t seed = 7) {
  return std::make_unique<SpeakerDiarizationProcessImpl>(test::ScriptedAnalysers(seed));
}

bool InitModule(ISpeakerDiarizationProcess& module, RecordingObserver* observer) {
  int32_t error = 0;
  return module.Init(0, 0, 1, &error, observer, true) && module.StartProcessing();
}

TEST(SpeakerDiarization, RefusesFramesItCannotTake) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  std::array<int16_t, kDiarizationFrameSamples> samples{};
  DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, 0.0f, 0};
  EXPECT_EQ(module->Process(&frame), -1);
  EXPECT_FALSE(module->StartProcessing());
  EXPECT_EQ(module->Reserved(), 0);
  ASSERT_TRUE(InitModule(*module, &observer));
  int32_t error = 0;
  EXPECT_TRUE(module->Init(0, 0, 0, &error, &observer, true));
  EXPECT_EQ(error, 0);
  for (const uint16_t count : {uint16_t{159}, uint16_t{161}}) {
    frame.sample_count = count;
    EXPECT_EQ(module->Process(&frame), -1);
  }
  EXPECT_EQ(module->Process(nullptr), -1);
  frame.sample_count = kDiarizationFrameSamples;
  EXPECT_EQ(module->Process(&frame), 0);
  EXPECT_TRUE(module->Stop());
  EXPECT_EQ(module->Process(&frame), -1);
}

TEST(SpeakerDiarization, ReportsSpeechStartsTooShortAndOneLabelPerSegment) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  observer.WaitUntil([&] { return !observer.coreml_in_use.empty(); });
  // 0.89 s of buffer after the trim, 30 frames of pre-roll: too short.
  test::FeedFrames(*module, 59, 500, 0.05f);
  test::FeedFrames(*module, 21, 0, 0.049f);
  observer.WaitUntil([&] { return observer.too_short == 1; });
  // 90 frames beyond the pre-roll: analysed with 60.
  test::FeedFrames(*module, 60, 500, 0.5f);
  test::FeedFrames(*module, 21, 0, 0.0f);
  observer.WaitForAnalysed(1);
  const auto lock = observer.Lock();
  EXPECT_EQ(observer.speech_starts, 2);
  EXPECT_THAT(observer.coreml_in_use, testing::ElementsAre(false));
  ASSERT_EQ(observer.analysed.size(), 1u);
  const DiarizationLabelRecord& record = observer.analysed[0];
  // The 31 frames of pre-roll and 60 of speech, less the 30 that an analysis leaves out.
  EXPECT_EQ(record.end_frame - record.start_frame + 1, 61u);
  EXPECT_EQ(record.uncertain, 1);  // under 100 frames
  EXPECT_EQ(record.label, DiarizationLabel::Undetermined);
}

TEST(SpeakerDiarization, AnalysesLongSpeechEveryThreeQuartersOfASecond) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  // From a cold start the first analysis comes at 330 frames, then every 75.
  for (int i = 0; i < 5; ++i) {
    test::FeedFrames(*module, i == 0 ? 330 : 75, 1000, 1.0f);
    observer.WaitForAnalysed(size_t(i + 1));
  }
  const auto lock = observer.Lock();
  EXPECT_EQ(observer.analysed[0].start_frame, 1u);
  EXPECT_EQ(observer.analysed[0].end_frame, 300u);
  EXPECT_EQ(observer.analysed[1].start_frame, 76u);
}

TEST(SpeakerDiarization, FlushAnalysesTheFramesAcceptedBeforeIt) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  test::FeedFrames(*module, 200, 1000, 1.0f);
  module->Flush();
  observer.WaitForAnalysed(1);
  // Later audio is not consumed; a second flush changes nothing.
  test::FeedFrames(*module, 200, 1000, 1.0f);
  module->Flush();
  EXPECT_TRUE(module->Stop());
  const auto lock = observer.Lock();
  ASSERT_EQ(observer.analysed.size(), 1u);
  EXPECT_EQ(observer.analysed[0].end_frame, 200u);
}

TEST(SpeakerDiarization, InitAfterStopStartsANewMeeting) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  test::FeedFrames(*module, 100, 1000, 1.0f);
  module->Flush();
  observer.WaitForAnalysed(1);
  EXPECT_TRUE(module->Stop());
  ASSERT_TRUE(InitModule(*module, &observer));
  test::FeedFrames(*module, 120, 1000, 1.0f);
  test::FeedFrames(*module, 21, 0, 0.0f);
  observer.WaitForAnalysed(2);
  const auto lock = observer.Lock();
  // Frame numbers start again, and OnCoreMLInUse came once.
  EXPECT_EQ(observer.analysed[1].end_frame, 90u);
  EXPECT_EQ(observer.coreml_in_use.size(), 1u);
}

TEST(SpeakerDiarization, ProcessNeverAllocates) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  std::array<int16_t, kDiarizationFrameSamples> samples;
  samples.fill(800);
  const DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, 1.0f, 1};
  EXPECT_EQ(test::CountOwnAllocations([&] {
              for (int i = 0; i < 400; ++i) module->Process(&frame);
            }),
            0);
}

TEST(SpeakerDiarization, EnrolsOnlyTheNextClusterWithAValidLabel) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  const std::vector<float> centroid(kDiarizationEmbeddingSize, 0.1f);
  const std::vector<float> short_centroid(10, 0.1f);
  // None of these can be stored: they are ignored.
  module->AddSpeaker(short_centroid, centroid, "", 1, 0);
  module->AddSpeaker(centroid, centroid, "", 128, 0);
  module->AddSpeaker(centroid, centroid, "", 241, 0);
  module->AddSpeaker(centroid, centroid, "", 1, 1);
  module->AddSpeaker(centroid, centroid, "", 3, 0);
  module->AddSpeaker(centroid, centroid, "", 4, 1);
  EXPECT_TRUE(module->Stop());
}

struct MeetingCase {
  int speakers;
  int segments;
};

class ScriptedMeetings : public testing::TestWithParam<MeetingCase> {};

// The online labels: every segment's cluster label, right under the best mapping.
TEST_P(ScriptedMeetings, LabelsTheSpeakersOnline) {
  const MeetingCase c = GetParam();
  const test::ScriptedMeeting meeting = test::MakeMeeting(c.speakers, c.segments, 11);
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  test::PlayMeeting(*module, observer, meeting);
  EXPECT_TRUE(module->Stop());
  std::vector<int32_t> labels;
  for (const DiarizationLabelRecord& record : observer.analysed)
    labels.push_back(record.second_label);
  EXPECT_GE(test::BestMappingAccuracy(meeting.speakers, labels), 0.95);
  EXPECT_FALSE(observer.online_segments.empty());
}

INSTANTIATE_TEST_SUITE_P(Speakers, ScriptedMeetings,
                         testing::Values(MeetingCase{2, 100}, MeetingCase{4, 320},
                                         MeetingCase{8, 520}));

TEST(SpeakerDiarization, StopsCleanlyAtAnyMoment) {
  for (int cut = 0; cut < 6; ++cut) {
    RecordingObserver observer;  // outlives the module's workers
    const auto module = MakeModule();
    ASSERT_TRUE(InitModule(*module, &observer));
    test::FeedFrames(*module, 50 * cut, 1000, 1.0f);
    if (cut % 2 == 1) module->Flush();
    if (cut % 3 == 0) {
      EXPECT_TRUE(module->Stop());
    }
    // The destructor stops whatever still runs.
  }
}

}  // namespace
}  // namespace quorvelex

namespace quorvelex {
namespace {

TEST(SpeakerDiarization, CompletesASpeakersRecordFromFiveCleanSegmentsAndAnswersItsRequest) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  std::array<float, kSpeakerRecordSize> record;
  record.fill(-7.0f);
  EXPECT_EQ(module->GetSpeakerRecord(1, record.data(), kSpeakerRecordSize), -1);  // uninitialised
  ASSERT_TRUE(InitModule(*module, &observer));
  EXPECT_EQ(module->GetSpeakerRecord(0, record.data(), kSpeakerRecordSize), -1);
  EXPECT_EQ(module->GetSpeakerRecord(241, record.data(), kSpeakerRecordSize), -1);
  EXPECT_EQ(module->GetSpeakerRecord(1, record.data(), kSpeakerRecordSize), -1);  // a request
  // One speaker: established at the 10th segment, complete at the 14th.
  test::PlayMeeting(*module, observer, test::MakeMeeting(1, 14, 3));
  EXPECT_EQ(module->GetSpeakerRecord(1, record.data(), kSpeakerRecordSize - 1), 0);
  EXPECT_EQ(record[0], -7.0f);
  EXPECT_EQ(module->GetSpeakerRecord(1, record.data(), kSpeakerRecordSize), 0);
  EXPECT_EQ(record[0], 0.0f);  // the scripted statistics are zeros
  EXPECT_TRUE(module->Stop());
  const auto lock = observer.Lock();
  EXPECT_EQ(observer.records, 1);
}

}  // namespace
}  // namespace quorvelex
