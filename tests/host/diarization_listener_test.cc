// The diarize command's decisions, on scripted observer calls.
#include "host/diarization_listener.h"

#include <cmath>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/analysis_pacer.h"
#include "host/segment_timeline.h"

namespace host {
namespace {

using quorvelex::DiarizationLabel;
using quorvelex::DiarizationLabelRecord;
using quorvelex::DiarizationSegment;
using quorvelex::DiarizationSpeakerInfo;
using quorvelex::kDiarizationEmbeddingSize;
using testing::ElementsAre;
using testing::FieldsAre;
using Clock = AnalysisPacer::Clock;
using std::chrono::seconds;

constexpr Clock::time_point kStart{};

DiarizationLabelRecord Reserved(int32_t label) {
  return {label, 0, 0, 0, DiarizationLabel::Undetermined, DiarizationLabel::Undetermined};
}

DiarizationLabelRecord Analysed(int32_t label, uint32_t first, uint32_t last) {
  return {label, first, last, 0, 0, label};
}

// The time of a frame as the module converts it when the host's clock reads 0: in single
// precision, from frame / 100 s.
uint64_t ModuleTime(uint32_t frame) {
  const float time = static_cast<float>(frame) / 100.0f;
  const float whole = std::floor(time);
  const auto fraction = static_cast<uint64_t>((time - whole) * 4294967296.0f);
  return (static_cast<uint64_t>(whole) << 32) + fraction;
}

DiarizationSegment Segment(int32_t label, uint32_t start_frame, uint32_t end_frame) {
  return {label, ModuleTime(start_frame), ModuleTime(end_frame), 1, 0, 0};
}

DiarizationSegment Change(int32_t final_label, int32_t online_label) {
  return {0, 0, 0, 1, final_label, online_label};
}

TEST(AnalysisPacer, HoldsTheFeedingFromTheTimeRequestToTheAnalysedLabel) {
  AnalysisPacer pacer(seconds(30));
  EXPECT_FALSE(pacer.Holds(kStart));
  pacer.AnalysisBegins(kStart);
  EXPECT_TRUE(pacer.Holds(kStart + seconds(29)));
  // Decided per frame, during or outside an analysis: neither ends one.
  EXPECT_FALSE(pacer.Labelled(Reserved(DiarizationLabel::SpeechStart)));
  EXPECT_FALSE(pacer.Labelled(Reserved(DiarizationLabel::TooShort)));
  EXPECT_TRUE(pacer.Holds(kStart + seconds(29)));
  // An undetermined speaker is still an analysed segment.
  EXPECT_TRUE(pacer.Labelled(Analysed(DiarizationLabel::Undetermined, 1, 300)));
  EXPECT_FALSE(pacer.Holds(kStart + seconds(29)));
  pacer.AnalysisBegins(kStart);
  EXPECT_TRUE(pacer.Labelled(Analysed(3, 76, 375)));
  EXPECT_EQ(pacer.analysed(), 2u);
  EXPECT_EQ(pacer.last_end_frame(), 375u);
  EXPECT_EQ(pacer.overdue(), 0);
}

TEST(AnalysisPacer, LetsGoOfAnAnalysisPastItsLimitAndCountsIt) {
  AnalysisPacer pacer(seconds(30));
  pacer.AnalysisBegins(kStart + seconds(1));
  EXPECT_EQ(pacer.deadline(), kStart + seconds(31));
  EXPECT_FALSE(pacer.Holds(kStart + seconds(31)));
  EXPECT_FALSE(pacer.analysing());
  EXPECT_EQ(pacer.overdue(), 1);
  EXPECT_EQ(pacer.analysed(), 0u);
  EXPECT_FALSE(pacer.Holds(kStart + seconds(90)));
  EXPECT_EQ(pacer.overdue(), 1);
}

TEST(SegmentTimeline, ReadsTheModulesTimesAsFramesDespiteTheirSinglePrecision) {
  // Ten hours of frames, where a float step is 4 ms.
  for (uint32_t frame = 0; frame <= 3'600'000; frame += 997) {
    ASSERT_EQ(FrameOfTime(ModuleTime(frame)), frame);
  }
}

TEST(SegmentTimeline, EachReportReplacesTheTimelineFromItsFirstSegmentOn) {
  SegmentTimeline timeline;
  const std::vector<DiarizationSegment> first = {Segment(1, 1, 290), Segment(2, 290, 600)};
  timeline.Apply(first, {});
  // A later report of every segment relabels them all.
  const std::vector<DiarizationSegment> every = {Segment(2, 1, 400), Segment(1, 400, 900)};
  timeline.Apply(every, {});
  EXPECT_THAT(timeline.segments(), ElementsAre(FieldsAre(1, 400, 2), FieldsAre(400, 900, 1)));
  // In windows a report lists only the newer segments, which may overlap the last one kept.
  const std::vector<DiarizationSegment> window = {Segment(3, 700, 1000), Segment(1, 1000, 1200)};
  timeline.Apply(window, {});
  EXPECT_THAT(timeline.segments(), ElementsAre(FieldsAre(1, 400, 2), FieldsAre(400, 700, 1),
                                               FieldsAre(700, 1000, 3), FieldsAre(1000, 1200, 1)));
  EXPECT_TRUE(timeline.Reaches(1199));
  EXPECT_FALSE(timeline.Reaches(1200));
  // A report in windows with no new segment changes nothing.
  timeline.Apply({}, {});
  EXPECT_EQ(timeline.segments().size(), 4u);
  EXPECT_TRUE(timeline.Reaches(1199));
  // A report of every segment may cover fewer of them than the timeline.
  const std::vector<DiarizationSegment> fewer = {Segment(2, 1, 500)};
  timeline.Apply(fewer, {});
  EXPECT_THAT(timeline.segments(), ElementsAre(FieldsAre(1, 500, 2)));
  EXPECT_FALSE(timeline.Reaches(500));
}

TEST(SegmentTimeline, IgnoresOnlineSegmentsAndKeepsTheLatestMapOfEachLabel) {
  SegmentTimeline timeline;
  const std::vector<DiarizationSegment> online = {{4, ModuleTime(1), ModuleTime(300), 0, 0, 0}};
  timeline.Apply(online, {});
  EXPECT_TRUE(timeline.segments().empty());
  const std::vector<DiarizationSegment> changes = {Change(1, 3), Change(2, 5)};
  timeline.Apply({}, changes);
  const std::vector<DiarizationSegment> later = {Change(2, 4)};
  timeline.Apply({}, later);
  EXPECT_EQ(timeline.ContinuedLabel(1), 3);
  EXPECT_EQ(timeline.ContinuedLabel(2), 4);
  EXPECT_EQ(timeline.ContinuedLabel(3), std::nullopt);
}

class DiarizationListenerTest : public testing::Test {
 protected:
  using End = DiarizationListener::End;

  // The segmentation thread's calls around one analysis.
  void Analyse(uint32_t first, uint32_t last) {
    uint64_t time = 7;
    listener_.GetCurrentTime(&time);
    EXPECT_EQ(time, 0u);
    const DiarizationLabelRecord record = Analysed(1, first, last);
    listener_.OnSegmentLabel(&record, &time);
  }
  void Report(const std::vector<DiarizationSegment>& segments,
              const std::vector<DiarizationSegment>& changes = {}) {
    listener_.OnSegments(&segments, &changes);
  }

  DiarizationListener listener_{{seconds(60), seconds(60), seconds(60)}};
};

TEST_F(DiarizationListenerTest, FeedsOnOnceTheAnalysisIsLabelled) {
  EXPECT_TRUE(listener_.WaitWhileAnalysing());
  uint64_t time = 7;
  listener_.GetCurrentTime(&time);
  std::thread feeder([&] { EXPECT_TRUE(listener_.WaitWhileAnalysing()); });
  const DiarizationLabelRecord start = Reserved(DiarizationLabel::SpeechStart);
  listener_.OnSegmentLabel(&start, &time);
  EXPECT_EQ(time, 0u);
  const DiarizationLabelRecord label = Analysed(2, 1, 300);
  listener_.OnSegmentLabel(&label, nullptr);
  feeder.join();
  EXPECT_EQ(listener_.analysed(), 1u);
}

TEST_F(DiarizationListenerTest, EndsWithTheFirstReportAfterTheFlushThatCoversEverySegment) {
  Analyse(1, 300);
  // Before the flush, however much it covers.
  Report({Segment(1, 1, 301)});
  Analyse(76, 375);
  listener_.Flushing();
  Report({Segment(1, 1, 301)});  // falls short of the last analysis
  std::thread module([&] {
    const std::vector<DiarizationSegment> online = {{1, ModuleTime(76), ModuleTime(376), 0, 0, 0}};
    listener_.OnSegments(&online, &online);
    Report({Segment(1, 1, 200), Segment(2, 200, 376)});
  });
  EXPECT_EQ(listener_.WaitForEnd(), End::kFinalReport);
  module.join();
  // A periodic pass that was asked for before the flush may still report, on fewer segments.
  Report({Segment(2, 1, 301)});
  EXPECT_THAT(listener_.segments(), ElementsAre(FieldsAre(1, 200, 1), FieldsAre(200, 376, 2)));
}

TEST_F(DiarizationListenerTest, EndsWithAFinalReportInWindowsThatHasNoNewSegment) {
  Analyse(1, 300);
  Report({Segment(1, 1, 301)});
  listener_.Flushing();
  std::thread module([&] { Report({}); });
  EXPECT_EQ(listener_.WaitForEnd(), End::kFinalReport);
  module.join();
  EXPECT_THAT(listener_.segments(), ElementsAre(FieldsAre(1, 301, 1)));
}

TEST(DiarizationListener, WaitsForAnAnalysisThatRunsAtTheFlush) {
  // Thread 2 may still report the earlier segments while the flush's analysis runs, and the
  // re-clustering thread may report the flush's segment before the segmentation thread labels it.
  for (const bool labelled_first : {true, false}) {
    SCOPED_TRACE(labelled_first ? "labelled, then reported" : "reported, then labelled");
    DiarizationListener listener({seconds(60), seconds(60), seconds(60)});
    uint64_t time = 0;
    const DiarizationLabelRecord first = Analysed(1, 1, 300);
    listener.GetCurrentTime(&time);
    listener.OnSegmentLabel(&first, &time);
    listener.Flushing();
    listener.GetCurrentTime(&time);
    const std::vector<DiarizationSegment> earlier = {Segment(1, 1, 301)};
    listener.OnSegments(&earlier, nullptr);
    std::thread module([&] {
      const DiarizationLabelRecord label = Analysed(1, 301, 420);
      const std::vector<DiarizationSegment> covering = {Segment(1, 1, 421)};
      if (labelled_first) listener.OnSegmentLabel(&label, &time);
      listener.OnSegments(&covering, nullptr);
      if (!labelled_first) listener.OnSegmentLabel(&label, &time);
    });
    EXPECT_EQ(listener.WaitForEnd(), DiarizationListener::End::kFinalReport);
    module.join();
    EXPECT_EQ(listener.last_end_frame(), 420u);
  }
}

TEST(DiarizationListener, EndsWithoutAReportWhenNothingWasAnalysed) {
  DiarizationListener listener({seconds(60), seconds(60), seconds(0)});
  listener.Flushing();
  EXPECT_EQ(listener.WaitForEnd(), DiarizationListener::End::kNothingAnalysed);
}

TEST(DiarizationListener, GivesUpOnAFinalReportThatNeverComes) {
  DiarizationListener listener({seconds(0), seconds(0), seconds(0)});
  uint64_t time = 0;
  listener.GetCurrentTime(&time);
  // An analysis that never ends stops holding the feeding back, and is counted.
  EXPECT_FALSE(listener.WaitWhileAnalysing());
  EXPECT_TRUE(listener.WaitWhileAnalysing());
  const DiarizationLabelRecord label = Analysed(1, 1, 300);
  listener.OnSegmentLabel(&label, &time);
  listener.Flushing();
  EXPECT_EQ(listener.WaitForEnd(), DiarizationListener::End::kTimedOut);
}

TEST_F(DiarizationListenerTest, GivesEachFinalSpeakerTheEmbeddingOfTheOnlineSpeakerItContinues) {
  std::vector<float> first(kDiarizationEmbeddingSize, 0.5f);
  std::vector<float> centroid(kDiarizationEmbeddingSize, 0.25f);
  const std::vector<float> zeros(kDiarizationEmbeddingSize, 0.0f);
  const std::vector<float> statistics(quorvelex::kSpeakerRecordSize, 9.0f);
  const DiarizationSpeakerInfo announced{3, first.data(), {}, false};
  listener_.OnSpeakerInfo(&announced);
  const DiarizationSpeakerInfo updated{3, centroid.data(), {}, false};
  listener_.OnSpeakerEmbedding(&updated);
  first.assign(first.size(), 0.75f);    // valid during the call only
  listener_.OnSpeakerInfo(&announced);  // not announced twice; the centroid stands anyway
  const DiarizationSpeakerInfo only_announced{5, first.data(), {}, false};
  listener_.OnSpeakerInfo(&only_announced);
  // What is no embedding: a re-clustered label's zeros, a name's statistics.
  const DiarizationSpeakerInfo reclustered{6, zeros.data(), {}, false};
  listener_.OnSpeakerInfo(&reclustered);
  const DiarizationSpeakerInfo named{7, statistics.data(), "Ada", false};
  listener_.OnSpeakerInfo(&named);
  const DiarizationSpeakerInfo by_evidence{7, statistics.data(), "Ada", true};
  listener_.OnSpeakerInfo(&by_evidence);

  Report({Segment(1, 1, 100), Segment(2, 100, 200), Segment(3, 200, 300), Segment(4, 300, 400)},
         {Change(1, 3), Change(2, 5), Change(3, 6), Change(4, 7)});
  EXPECT_EQ(listener_.EmbeddingOf(1), centroid);
  EXPECT_EQ(listener_.EmbeddingOf(2), first);
  EXPECT_EQ(listener_.EmbeddingOf(3), std::nullopt);
  EXPECT_EQ(listener_.EmbeddingOf(4), std::nullopt);
  EXPECT_EQ(listener_.EmbeddingOf(5), std::nullopt);
}

}  // namespace
}  // namespace host
