// The module through its interface, with a scripted analyser in place of the networks.
#include "diarization/speaker_diarization_process_impl.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diarization/name_binder.h"
#include "scripted_meeting.h"
#include "support/allocations.h"

namespace quorvelex {
namespace {

using test::RecordingObserver;

// The scripted analyser, and clusterings that seed every k-means with `seed`, so that a meeting
// plays the same on every run.
std::unique_ptr<SpeakerDiarizationProcessImpl> MakeModule(uint32_t seed = 7) {
  return std::make_unique<SpeakerDiarizationProcessImpl>(test::ScriptedAnalysers(seed),
                                                         [seed] { return seed; });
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

// A network that builds or not as a test says, and counts the builds it was asked for.
template <class Network>
class StubNetwork : public Network {
 public:
  StubNetwork(bool builds, int& builds_asked) : builds_(builds), builds_asked_(builds_asked) {}
  bool Init() override {
    ++builds_asked_;
    return builds_;
  }

 private:
  const bool builds_;
  int& builds_asked_;
};

class StubExtractor final : public StubNetwork<CamppExtractor> {
 public:
  using StubNetwork::StubNetwork;
  void ExtractEmbedding(const float*, float* embedding_out, int, float*, bool) override {
    std::fill_n(embedding_out, kCamppEmbeddingSize, 0.0f);
  }
  const float* GetPooledStatistics() const override { return statistics_.data(); }

 private:
  std::array<float, kCamppStatisticsSize> statistics_{};
};

class StubDetector final : public StubNetwork<OsdDetector> {
 public:
  using StubNetwork::StubNetwork;
  void Detect(float*, float* probs, int, float*, bool) override {
    probs[kOsdOneTalker] = 1.0f;
    probs[kOsdOverlap] = 0.0f;
  }
};

// A module that cannot build its networks must not start: it would analyse nothing but zeros.
TEST(SpeakerDiarization, InitFailsWhenANetworkCannotBeBuilt) {
  const struct {
    bool extractor_builds;
    bool detector_builds;
  } cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
  std::array<int16_t, kDiarizationFrameSamples> samples{};
  const DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, 1.0f, 1};
  for (const auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.extractor_builds << c.detector_builds);
    RecordingObserver observer;  // outlives the module's workers
    int builds_asked = 0;
    SpeakerDiarizationProcessImpl module([&](CpuFeatureLevel level, bool use_coreml) {
      return CreateNetworkAnalyser(
          level, use_coreml,
          [&](CpuFeatureLevel) {
            return std::make_unique<StubExtractor>(c.extractor_builds, builds_asked);
          },
          [&](CpuFeatureLevel) {
            return std::make_unique<StubDetector>(c.detector_builds, builds_asked);
          });
    });
    int32_t error = 0;
    const bool builds = c.extractor_builds && c.detector_builds;
    EXPECT_EQ(module.Init(0, 0, 0, &error, &observer, true), builds);
    EXPECT_EQ(error, builds ? 0 : int32_t{DiarizationError::NetworkInit});
    EXPECT_EQ(builds_asked, 2);  // both, whichever fails
    EXPECT_EQ(module.StartProcessing(), builds);
    EXPECT_EQ(module.Process(&frame), builds ? 0 : -1);
  }
}

// An Init that runs out of memory says so, starts nothing, and may be tried again.
TEST(SpeakerDiarization, InitFailsWhenItsBuffersCannotBeHad) {
  RecordingObserver observer;  // outlives the module's workers
  int attempts = 0;
  SpeakerDiarizationProcessImpl module(
      [&](CpuFeatureLevel, bool) -> std::unique_ptr<SegmentAnalyser> {
        if (++attempts == 1) throw std::bad_alloc();
        return std::make_unique<test::ScriptedAnalyser>(7);
      });
  std::array<int16_t, kDiarizationFrameSamples> samples{};
  const DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, 1.0f, 1};
  int32_t error = 0;
  EXPECT_FALSE(module.Init(0, 0, 0, &error, &observer, true));
  EXPECT_EQ(error, DiarizationError::WorkBufferAlloc);
  EXPECT_FALSE(module.StartProcessing());
  EXPECT_EQ(module.Process(&frame), -1);
  error = 0;
  ASSERT_TRUE(InitModule(module, &observer));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(module.Process(&frame), 0);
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
  // The segment is the 60 frames spoken, though its analysis takes the 31 frames of pre-roll
  // before them and leaves out its last 30.
  EXPECT_EQ(record.start_frame, 81u);
  EXPECT_EQ(record.end_frame, 140u);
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
  // The speech ends 40 frames on. The close analyses frames 376 to 640, but the segment reaches
  // its last spoken frame.
  test::FeedFrames(*module, 40, 1000, 1.0f);
  test::FeedFrames(*module, 21, 0, 0.0f);
  observer.WaitForAnalysed(6);
  const auto lock = observer.Lock();
  EXPECT_EQ(observer.analysed[0].start_frame, 1u);
  EXPECT_EQ(observer.analysed[0].end_frame, 300u);
  EXPECT_EQ(observer.analysed[1].start_frame, 76u);
  EXPECT_EQ(observer.analysed[5].start_frame, 376u);
  EXPECT_EQ(observer.analysed[5].end_frame, 670u);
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

TEST(SpeakerDiarization, FlushWhilePausedHandsOverTheFinalPassAtOnce) {
  RecordingObserver observer;  // outlives the module's workers
  observer.set_now(0);         // frame numbers convert to times from 0
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  test::FeedFrames(*module, 120, 1000, 1.0f);
  test::FeedFrames(*module, 21, 0, 0.0f);
  observer.WaitForAnalysed(1);
  ASSERT_TRUE(module->PauseProcessing());
  // Frames that wait while paused are never read, so the final pass must not wait for them.
  test::FeedFrames(*module, 100, 1000, 1.0f);
  module->Flush();
  observer.WaitUntil([&] { return !observer.reports.empty(); });
  const auto lock = observer.Lock();
  ASSERT_EQ(observer.analysed.size(), 1u);
  ASSERT_EQ(observer.reports.size(), 1u);
  ASSERT_FALSE(observer.reports[0].empty());
  EXPECT_EQ(observer.reports[0].back().end_time,
            test::TimeOfFrame(observer.analysed[0].end_frame + 1));
}

// A host flushes straight after its last frame, while the segmentation thread may still be on it.
// Wherever in that step the flush lands, the final pass comes after the tail's analysis and
// covers it; a final report that misses the tail would leave the host waiting for one that never
// comes.
TEST(SpeakerDiarization, FinalPassCoversTheTailWheneverTheFlushLands) {
  for (int delay = 0; delay < 2000; ++delay) {
    RecordingObserver observer;  // outlives the module's workers
    observer.set_now(0);
    const auto module = MakeModule();
    ASSERT_TRUE(InitModule(*module, &observer));
    test::FeedFrames(*module, 120, 1000, 1.0f);
    test::FeedFrames(*module, 21, 0, 0.0f);
    observer.WaitForAnalysed(1);
    test::FeedFrames(*module, 40, 1000, 1.0f);
    // The flush comes 0 to 20 microseconds, in steps of 10 ns, after the last frame is taken.
    while (module->waiting_frames() > 0) {
    }
    const auto flush_at = std::chrono::steady_clock::now() + std::chrono::nanoseconds(10 * delay);
    while (std::chrono::steady_clock::now() < flush_at) {
    }
    module->Flush();
    observer.WaitUntil([&] { return observer.analysed.size() >= 2 && !observer.reports.empty(); });
    const auto lock = observer.Lock();
    ASSERT_EQ(observer.analysed.size(), 2u);
    EXPECT_TRUE(test::CoversLastSegment(observer)) << "flushed " << delay * 10 << " ns late";
  }
}

TEST(SpeakerDiarization, SaysWhetherCompiledModelsAreInUseAsSoonAsItIsInitialised) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  int32_t error = 0;
  ASSERT_TRUE(module->Init(0, 1, 0, &error, &observer, true));
  // No frame, no StartProcessing and no Wake.
  observer.WaitUntil([&] { return !observer.coreml_in_use.empty(); });
  const auto lock = observer.Lock();
  EXPECT_THAT(observer.coreml_in_use, testing::ElementsAre(false));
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
  EXPECT_EQ(observer.analysed[1].start_frame, 1u);
  EXPECT_EQ(observer.analysed[1].end_frame, 120u);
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

// An analyser that holds the segmentation thread at one step, the compiled models' load or every
// analysis, until the test lets it go; `reached` hears when it first gets there.
class GatedAnalyser final : public SegmentAnalyser {
 public:
  enum class Gate { kLoad, kAnalysis };

  GatedAnalyser(Gate gate, std::shared_future<void> release, std::promise<void>* reached = nullptr)
      : gate_(gate), release_(std::move(release)), reached_(reached) {}
  bool Init() override { return true; }
  std::optional<ModelBridge::LoadResult> LoadModels(const std::function<bool()>&) override {
    if (gate_ != Gate::kLoad) return std::nullopt;
    Hold();
    return ModelBridge::LoadResult{CoreMLStatus::OsTooOld, 0};
  }
  bool compiled_embedding_ready() const override { return false; }
  void Analyse(std::span<float>, SegmentFeatures& out) override {
    if (gate_ == Gate::kAnalysis) Hold();
    out = {};
  }

 private:
  void Hold() {
    if (reached_ != nullptr) std::exchange(reached_, nullptr)->set_value();
    release_.wait();
  }

  const Gate gate_;
  std::shared_future<void> release_;
  std::promise<void>* reached_;
};

TEST(SpeakerDiarization, HostCallsDoNotWaitForTheCompiledModelsToLoad) {
  std::promise<void> loading;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  RecordingObserver observer;  // outlives the module's workers
  SpeakerDiarizationProcessImpl module([&](CpuFeatureLevel, bool) {
    return std::make_unique<GatedAnalyser>(GatedAnalyser::Gate::kLoad, released, &loading);
  });
  int32_t error = 0;
  ASSERT_TRUE(module.Init(0, 1, 0, &error, &observer, true));
  loading.get_future().wait();
  auto host = std::async(std::launch::async, [&] {
    module.AddSpeaker(test::ScriptedBase(0), {}, "", 1, 0);
    return module.StartProcessing();
  });
  // A minute is far beyond two host calls: reaching it means they waited for the load.
  const bool returned = host.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(host.get());
  observer.WaitUntil([&] { return !observer.coreml_in_use.empty(); });
  const auto lock = observer.Lock();
  EXPECT_THAT(observer.coreml_status, testing::ElementsAre(40011));
}

TEST(SpeakerDiarization, ProcessNeverWaitsForAnAnalysis) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  RecordingObserver observer;  // outlives the module's workers
  SpeakerDiarizationProcessImpl module([&](CpuFeatureLevel, bool) {
    return std::make_unique<GatedAnalyser>(GatedAnalyser::Gate::kAnalysis, released);
  });
  ASSERT_TRUE(InitModule(module, &observer));
  std::array<int16_t, kDiarizationFrameSamples> samples;
  samples.fill(800);
  const DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, 1.0f, 1};
  // The first analysis starts at the 300th frame and stalls; the host's frames go on being taken,
  // and those beyond the queue are refused, not waited for.
  auto feeding = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) module.Process(&frame);
  });
  if (feeding.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "Process waited for the analysis";
  }
  release.set_value();
  feeding.wait();
  EXPECT_TRUE(module.Stop());
}

// A host enrols clusters in order: the next member index, a label that a speaker can have, and a
// centroid of the embedding's size. An enrolled cluster takes its speaker's segments from the first
// one on, under the label it was given; a call that breaks a rule stores nothing.
TEST(SpeakerDiarization, EnrolsOnlyTheNextClusterWithAValidLabel) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  const std::vector<float> first = test::ScriptedBase(0);
  const std::vector<float> second = test::ScriptedBase(1);
  const std::vector<float> short_centroid(10, 0.1f);
  module->AddSpeaker(short_centroid, first, "", 1, 0);
  module->AddSpeaker(first, first, "", 0, 0);
  module->AddSpeaker(first, first, "", DiarizationLabel::TooShort, 0);
  module->AddSpeaker(first, first, "", 241, 0);
  module->AddSpeaker(first, first, "", 1, 1);  // not the next member
  module->AddSpeaker(first, first, "", 3, 0);
  module->AddSpeaker(second, second, "", 4, 0);  // member 0 is taken
  module->AddSpeaker(second, second, "", 4, 1);

  const test::ScriptedMeeting meeting = test::MakeMeeting(2, 12, 5);
  test::PlayMeeting(*module, observer, meeting);
  EXPECT_TRUE(module->Stop());
  const auto lock = observer.Lock();
  ASSERT_EQ(observer.analysed.size(), meeting.speakers.size());
  for (size_t i = 0; i < meeting.speakers.size(); ++i) {
    EXPECT_EQ(observer.analysed[i].label, meeting.speakers[i] + 3) << "segment " << i;
  }
}

struct MeetingCase {
  int speakers;
  int segments;
};

class ScriptedMeetings : public testing::TestWithParam<MeetingCase> {};

// Every segment's online cluster label, and after the flush its final label, right under the best
// mapping. The final pass runs the small-meeting clustering, a spectral clustering of every
// segment, and the windowed re-clustering with one and with two periodic windows before it.
TEST_P(ScriptedMeetings, LabelsTheSpeakersOnlineAndFinally) {
  const MeetingCase c = GetParam();
  const test::ScriptedMeeting meeting = test::MakeMeeting(c.speakers, c.segments, 11);
  RecordingObserver observer;  // outlives the module's workers
  observer.set_now(0);         // frame numbers convert to times from 0
  std::atomic<int> seeds_drawn = 0;
  const auto module =
      std::make_unique<SpeakerDiarizationProcessImpl>(test::ScriptedAnalysers(), [&] {
        ++seeds_drawn;
        return 7u;
      });
  ASSERT_TRUE(InitModule(*module, &observer));
  test::PlayMeeting(*module, observer, meeting);
  module->Flush();
  observer.WaitUntil([&] { return test::CoversLastSegment(observer); });
  EXPECT_TRUE(module->Stop());
  const auto lock = observer.Lock();
  ASSERT_EQ(observer.analysed.size(), meeting.speakers.size());
  std::vector<int32_t> online;
  for (const DiarizationLabelRecord& record : observer.analysed)
    online.push_back(record.second_label);
  EXPECT_GE(test::BestMappingAccuracy(meeting.speakers, online), 0.95);
  EXPECT_GE(test::BestMappingAccuracy(meeting.speakers, test::FinalLabels(observer)), 0.95);
  // From 150 segments on the labels come from spectral clusterings, seeded as the test chose.
  if (c.segments >= 150) {
    EXPECT_GT(seeds_drawn, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Speakers, ScriptedMeetings,
                         testing::Values(MeetingCase{2, 100}, MeetingCase{4, 320},
                                         MeetingCase{8, 520}, MeetingCase{4, 1000}));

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

// Past 150 segments the re-clustering thread works while segments still come: a stop, a flush or
// the destructor may meet it in the middle of a clustering or a report.
TEST(SpeakerDiarization, StopsCleanlyWhileReclustering) {
  const test::ScriptedMeeting meeting = test::MakeMeeting(3, 160, 5);
  for (int cut = 0; cut < 4; ++cut) {
    RecordingObserver observer;  // outlives the module's workers
    const auto module = MakeModule();
    ASSERT_TRUE(InitModule(*module, &observer));
    test::PlayMeeting(*module, observer, meeting);
    if (cut % 2 == 1) module->Flush();
    if (cut >= 2) {
      EXPECT_TRUE(module->Stop());
      // A new meeting starts on the stopped module, and the destructor ends it.
      ASSERT_TRUE(InitModule(*module, &observer));
      test::FeedFrames(*module, 400, 1000, 1.0f);
    }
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
  EXPECT_EQ(observer.records.size(), 1u);
  // With a host clock, every analysed segment is also reported as a timed segment.
  EXPECT_EQ(observer.online_segments.size(), observer.analysed.size());
}

}  // namespace
}  // namespace quorvelex

namespace quorvelex {
namespace {

// Speaker 0 holds the floor, and speakers 1 and 2 break in on every fourth segment.
test::ScriptedMeeting DominatedMeeting(int segments) {
  test::ScriptedMeeting meeting;
  for (int i = 0; i < segments; ++i) {
    meeting.speakers.push_back(i % 4 == 3 ? 1 + (i / 4) % 2 : 0);
    meeting.lengths.push_back(150 + (i * 37) % 80);
  }
  return meeting;
}

// The label that the module reported most often for `speaker`'s segments.
int32_t LabelOf(int speaker, const test::ScriptedMeeting& meeting,
                const std::vector<DiarizationLabelRecord>& analysed) {
  std::map<int32_t, int> counts;
  for (size_t i = 0; i < std::min(meeting.speakers.size(), analysed.size()); ++i) {
    if (meeting.speakers[i] == speaker) ++counts[analysed[i].label];
  }
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

TEST(SpeakerDiarization, BindsAnEnrolledNameToItsSpeakerAndKeepsItAfterTheEvaluation) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  module->SetSpeaker(test::ScriptedBase(0), "alice", 0);
  const test::ScriptedMeeting meeting = DominatedMeeting(230);
  test::PlayMeeting(*module, observer, meeting);
  const DiarizationResult result = module->GetResult();
  int32_t alice = 0;
  {
    const auto lock = observer.Lock();
    alice = LabelOf(0, meeting, observer.analysed);
    ASSERT_GE(alice, 1);
    ASSERT_EQ(observer.named.size(), 1u);
    EXPECT_EQ(observer.named[0].label, alice);
    EXPECT_EQ(observer.named[0].name, "alice");
    EXPECT_TRUE(observer.named[0].by_evidence);
    EXPECT_TRUE(observer.cleared.empty());
  }
  // The evaluation found her and kept the binding.
  ASSERT_TRUE(result.name_evaluations.contains(alice));
  EXPECT_EQ(result.name_evaluations.at(alice).at(0), "alice");
  EXPECT_EQ(result.name_evaluations.size(), 1u);
  // Every established segment of every speaker was scored; the statistics come with the scores.
  const size_t alice_segments = result.name_scores.at(alice).at("alice").size();
  EXPECT_GE(alice_segments, size_t{NameBinder::kEvaluatedSegments});
  EXPECT_EQ(result.speaker_stats.at(alice).segments, int32_t(alice_segments));
  EXPECT_EQ(result.speaker_stats.size(), result.name_scores.size());
  EXPECT_FALSE(result.hangover_runs.empty());
  EXPECT_FALSE(result.name_evidence.empty());

  // What was taken is gone; the statistics stay and go on counting.
  const DiarizationResult again = module->GetResult();
  EXPECT_TRUE(again.speaker_stats.empty());
  EXPECT_TRUE(again.name_scores.empty());
  EXPECT_TRUE(again.name_evidence.empty());
  EXPECT_TRUE(again.name_evaluations.empty());
  // The reporter records the last segment's hangover run just after the observer has seen that
  // segment's analysis, so at most that one run may come in between.
  EXPECT_LE(again.hangover_runs.size(), 1u);
  test::PlayMeeting(*module, observer, {{0, 0, 0}, {200, 200, 200}}, meeting.speakers.size());
  EXPECT_TRUE(module->Stop());
  const DiarizationResult later = module->GetResult();
  EXPECT_EQ(later.speaker_stats.at(alice).segments, int32_t(alice_segments + 3));
  EXPECT_EQ(later.name_scores.at(alice).at("alice").size(), 3u);
}

TEST(SpeakerDiarization, ClearsANameThatTheEvaluationFindsWrong) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  module->SetSpeaker(test::ScriptedBase(0), "alice", 0);
  const test::ScriptedMeeting meeting = DominatedMeeting(230);
  const auto half = [&](size_t from, size_t to) {
    return test::ScriptedMeeting{{meeting.speakers.begin() + from, meeting.speakers.begin() + to},
                                 {meeting.lengths.begin() + from, meeting.lengths.begin() + to}};
  };
  test::PlayMeeting(*module, observer, half(0, 20));
  observer.WaitUntil([&] { return !observer.named.empty(); });
  // Alice enrols again with a voice that is not in the meeting.
  module->SetSpeaker(test::ScriptedBase(5), "alice", 0);
  test::PlayMeeting(*module, observer, half(20, 230), 20);
  EXPECT_TRUE(module->Stop());
  const auto lock = observer.Lock();
  const int32_t label = LabelOf(0, meeting, observer.analysed);
  ASSERT_EQ(observer.cleared.size(), 1u);
  EXPECT_EQ(observer.cleared[0].label, label);
  EXPECT_EQ(observer.cleared[0].name, "alice");
  EXPECT_EQ(observer.named.size(), 1u);
}

// A voice that scores about 0.25 against speaker 0's segments binds in the lenient mode alone.
TEST(SpeakerDiarization, InitChoosesHowReadilyNamesBind) {
  std::vector<float> faint = test::ScriptedBase(0);
  const std::vector<float> other = test::ScriptedBase(5);
  for (int i = 0; i < kDiarizationEmbeddingSize; ++i) faint[i] = 0.3f * faint[i] + 0.95f * other[i];
  for (const bool lenient : {true, false}) {
    RecordingObserver observer;  // outlives the module's workers
    const auto module = MakeModule();
    int32_t error = 0;
    ASSERT_TRUE(module->Init(0, 0, 1, &error, &observer, lenient) && module->StartProcessing());
    module->SetSpeaker(faint, "alice", 0);
    module->SetSpeaker(test::ScriptedBase(6), "bob", 0);
    test::PlayMeeting(*module, observer, DominatedMeeting(30));
    EXPECT_TRUE(module->Stop());
    const auto lock = observer.Lock();
    EXPECT_EQ(observer.named.size(), lenient ? 1u : 0u) << lenient;
  }
}

// Every name that the module gave speaker `label`, in whichever report.
std::set<std::string> NamesGiven(const RecordingObserver& observer, uint8_t label) {
  std::set<std::string> names;
  for (const auto* reports : {&observer.named, &observer.centroids, &observer.records}) {
    for (const RecordingObserver::Speaker& speaker : *reports) {
      if (speaker.label == label && !speaker.name.empty()) names.insert(speaker.name);
    }
  }
  return names;
}

// A new meeting keeps who is enrolled, not which labels the last one bound: the label that alice
// held goes to a stranger, who must never carry her name, and she is named under her new label.
TEST(SpeakerDiarization, BindsNamesAfreshInEachMeeting) {
  RecordingObserver first, second;  // outlive the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &first));
  module->SetSpeaker(test::ScriptedBase(0), "alice", 0);
  test::PlayMeeting(*module, first, DominatedMeeting(16));
  EXPECT_TRUE(module->Stop());
  {
    const auto lock = first.Lock();
    ASSERT_EQ(first.named.size(), 1u);
    ASSERT_EQ(first.named[0].label, 1);
  }
  ASSERT_TRUE(InitModule(*module, &second));
  EXPECT_EQ(module->GetSpeakerRecord(1, nullptr, 0), -1);  // asked for, so that it is reported
  test::ScriptedMeeting stranger_then_alice;
  for (int i = 0; i < 32; ++i) {
    stranger_then_alice.speakers.push_back(i < 16 ? 3 : 0);
    stranger_then_alice.lengths.push_back(150 + (i * 37) % 80);
  }
  test::PlayMeeting(*module, second, stranger_then_alice);
  EXPECT_TRUE(module->Stop());
  const auto lock = second.Lock();
  // Each is established by the tenth of the sixteen segments.
  ASSERT_EQ(second.analysed.size(), 32u);
  ASSERT_EQ(second.analysed[15].label, 1);
  ASSERT_EQ(second.analysed[31].label, 2);
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].label, 1);
  EXPECT_THAT(NamesGiven(second, 1), testing::IsEmpty());
  ASSERT_EQ(second.named.size(), 1u);
  EXPECT_EQ(second.named[0].label, 2);
  EXPECT_EQ(second.named[0].name, "alice");
  EXPECT_TRUE(second.named[0].by_evidence);
}

TEST(SpeakerDiarization, EnrolsASpeakerWithItsName) {
  RecordingObserver observer;  // outlives the module's workers
  const auto module = MakeModule();
  ASSERT_TRUE(InitModule(*module, &observer));
  const std::vector<float> alice = test::ScriptedBase(0);
  module->AddSpeaker(alice, alice, "alice", 1, 0);
  const test::ScriptedMeeting meeting = DominatedMeeting(24);
  test::PlayMeeting(*module, observer, meeting);
  EXPECT_TRUE(module->Stop());
  const DiarizationResult result = module->GetResult();
  const auto lock = observer.Lock();
  // Her segments carry her label from the first, which is neither announced nor bound again.
  EXPECT_EQ(observer.analysed[0].label, 1);
  EXPECT_EQ(LabelOf(0, meeting, observer.analysed), 1);
  EXPECT_THAT(observer.announced, testing::Not(testing::Contains(1)));
  EXPECT_TRUE(observer.named.empty());
  const auto centroid =
      std::find_if(observer.centroids.begin(), observer.centroids.end(),
                   [](const RecordingObserver::Speaker& speaker) { return speaker.label == 1; });
  ASSERT_NE(centroid, observer.centroids.end());
  EXPECT_EQ(centroid->name, "alice");
  // Her name went into the registry with her.
  EXPECT_FALSE(result.name_scores.at(1).at("alice").empty());
}

}  // namespace
}  // namespace quorvelex
