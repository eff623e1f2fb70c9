// Turns each segment's aligned label into what the host sees: speaker labels once a label is
// established, hangover before, statistics, and the observer's reports.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "diarization/cluster_store.h"
#include "diarization/name_binder.h"
#include "diarization/online_assigner.h"
#include "diarization/result_store.h"
#include "diarization/speaker_registry.h"
#include "diarization/thread_handover.h"
#include "diarization/time_anchors.h"
#include "quorvelex/diarization.h"

namespace quorvelex {

struct ReportContext {
  SpeakerDiarizationObserver* observer;
  SpeakerClusterStore& store;
  OnlineAssigner& assigner;
  TimeAnchors& anchors;
  SharedLabels& shared;
  ResultStore& results;
  SegmentRange range;
  int32_t segment_count;
  uint32_t frame_counter;
  std::span<const float> embedding;  // the segment's, as analysed
  SpeakerRegistry& registry;
  const float* statistics;  // the back end's pooled statistics, or null
  bool clean;               // 80% of the analysed frames carry the host's flag
};

class SpeakerReporter {
 public:
  explicit SpeakerReporter(SpeakerIdentificationParams params) : names_(params) {}

  void Report(Assignment& assignment, const ReportContext& context);
  // Tells the host that speech started, or that a segment was too short to analyse. The host's
  // time of a speech start starts the next interval of unestablished segments.
  void TellBoundary(SpeakerDiarizationObserver* observer, bool speech_start, TimeAnchors& anchors,
                    uint32_t frame);

  // An enrolled speaker: its aligned label counts as established, its speaker label as reported,
  // and its name, unless empty, is bound to it.
  void Enrol(int32_t aligned_label, int32_t speaker_label, const std::string& name);
  // Re-seeds the assigner from the early clusters' labels, keeping the labels that these reports
  // count from its fresh clusters; then every label that an early cluster maps to counts as
  // established.
  void ApplyEarlyLabels(std::span<const int32_t> early_labels, OnlineAssigner& assigner,
                        SpeakerClusterStore& store);

  // Aligned label, after the re-seeding's remap -> the segments reported with it.
  const std::map<int32_t, int32_t>& label_segment_counts() const { return label_segment_counts_; }

 private:
  void CountTalk(int32_t label, SegmentRange range);
  int32_t Hangover();
  void CountStatistics(const Assignment& assignment, int32_t label, int32_t out,
                       const ReportContext& context);
  int32_t ReportEstablished(Assignment& assignment, int32_t label, const ReportContext& context);
  void ReportSegment(int32_t reported, const DiarizationLabelRecord& record,
                     const ReportContext& context);
  void Reattribute(const ReportContext& context);
  void Tell(const ReportContext& context, DiarizationLabelRecord& record, uint64_t* time);
  void TellNames(int32_t speaker, const NameChanges& changes, const ReportContext& context);

  NameBinder names_;
  std::map<int32_t, int32_t> label_segment_counts_;
  std::map<int32_t, float> label_talk_time_;
  int32_t last_label_end_ = 0;
  int32_t last_label_ = 0;
  std::map<int32_t, std::vector<DiarizationTime>> pending_intervals_;
  int32_t hangover_count_ = 0;
  int32_t last_speaker_ = DiarizationLabel::Undetermined;
  std::vector<int32_t> sampled_speakers_;
  int32_t last_report_end_ = 0;
  int32_t last_report_speaker_ = 0;
  std::map<int32_t, int32_t> speaker_segment_counts_;
  std::set<uint8_t> reported_speakers_;
  std::map<int32_t, std::vector<float>> reported_centroids_;
  std::vector<DiarizationSegment> label_change_intervals_;
  std::vector<ParkedMove> moved_;  // scratch of Reattribute
  DiarizationTime segment_start_time_ = 0;
  DiarizationTime segment_end_time_ = 0;
};

}  // namespace quorvelex
