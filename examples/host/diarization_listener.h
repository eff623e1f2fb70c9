// The diarize command's observer of the diarization module. It holds the feeding back while the
// module analyses, builds the timeline of the re-clustering reports, keeps each online speaker's
// embedding, and tells the host when the meeting's final segments have come. The host's clock
// reads 0 throughout, so the module counts 10 ms a frame from time 0.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "analysis_pacer.h"
#include "quorvelex/diarization.h"
#include "segment_timeline.h"

namespace host {

class DiarizationListener final : public quorvelex::SpeakerDiarizationObserver {
 public:
  using Clock = AnalysisPacer::Clock;

  struct Limits {
    Clock::duration analysis;      // the longest that one analysis may hold the feeding back
    Clock::duration final_report;  // from the flush to the report that covers every segment
    Clock::duration quiet;         // from the flush to a first analysis, if none came before
  };
  // Far beyond what a working module takes, so that reaching one means a fault.
  static constexpr Limits kDefaultLimits = {std::chrono::seconds(30), std::chrono::seconds(120),
                                            std::chrono::seconds(2)};

  enum class End {
    kFinalReport,      // at a report after the flush, the timeline covered every analysed segment
    kNothingAnalysed,  // no segment was analysed, so no report comes
    kTimedOut,
  };

  explicit DiarizationListener(Limits limits = kDefaultLimits)
      : limits_(limits), pacer_(limits.analysis) {}

  void OnSegmentLabel(const quorvelex::DiarizationLabelRecord* record, uint64_t* time_io) override;
  void OnLabelInterval(uint64_t, uint64_t, int32_t, int32_t) override {}
  void OnSegments(const std::vector<quorvelex::DiarizationSegment>* segments,
                  const std::vector<quorvelex::DiarizationSegment>* label_changes) override;
  void OnSpeakerInfo(const quorvelex::DiarizationSpeakerInfo* info) override;
  void OnSpeakerEmbedding(const quorvelex::DiarizationSpeakerInfo* info) override;
  void OnSpeakerRecord(const quorvelex::DiarizationSpeakerInfo*) override {}
  void OnSpeakerNameCleared(const quorvelex::DiarizationSpeakerInfo*) override {}
  void OnCoreMLStatus(int32_t, int64_t) override {}
  void Reserved() override {}
  void OnCoreMLInUse(bool) override {}
  void GetCurrentTime(uint64_t* time_out) override;

  // The feeding thread's side. Returns once no analysis runs; false when one outlasted its limit.
  bool WaitWhileAnalysing();
  // Call just before Flush, then wait for the end.
  void Flushing();
  End WaitForEnd();

  std::vector<TimedSegment> segments() const;
  // The embedding of the online speaker that a label of the timeline continues: its latest
  // centroid, else the embedding that announced it. Needs the label changes of the reports.
  std::optional<std::vector<float>> EmbeddingOf(int32_t label) const;
  uint64_t analysed() const;
  uint32_t last_end_frame() const;

 private:
  // Marks the final report once the flush, the last analysis and a report covering it are in.
  void CheckFinalReport();

  const Limits limits_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  AnalysisPacer pacer_;
  SegmentTimeline timeline_;
  std::optional<Clock::time_point> flushed_at_;
  bool final_report_ = false;
  std::map<int32_t, std::vector<float>> centroids_;
  std::map<int32_t, std::vector<float>> announced_;
};

}  // namespace host
