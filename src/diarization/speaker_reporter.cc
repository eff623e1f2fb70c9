#include "diarization/speaker_reporter.h"

#include <algorithm>

namespace quorvelex {
namespace {

constexpr int kHangoverSegments = 5;
constexpr float kCentroidChange = 0.6f;
constexpr double kReattributeSimilarity = 0.4;
// 1.5 s in 32.32.
constexpr DiarizationTime kIntervalGap = (DiarizationTime{1} << 32) + (DiarizationTime{1} << 31);

}  // namespace

void SpeakerReporter::Tell(const ReportContext& context, DiarizationLabelRecord& record,
                           uint64_t* time) {
  if (context.observer == nullptr) return;
  context.observer->OnSegmentLabel(&record, time);
  if (time != nullptr) context.anchors.SetAnchorIfNone(*time, context.frame_counter);
}

void SpeakerReporter::TellBoundary(SpeakerDiarizationObserver* observer, bool speech_start,
                                   TimeAnchors& anchors, uint32_t frame) {
  if (observer == nullptr) return;
  DiarizationLabelRecord record{
      speech_start ? DiarizationLabel::SpeechStart : DiarizationLabel::TooShort,
      0,
      0,
      0,
      DiarizationLabel::Undetermined,
      DiarizationLabel::Undetermined};
  DiarizationTime* time = speech_start ? &segment_start_time_ : nullptr;
  observer->OnSegmentLabel(&record, time);
  if (time != nullptr) anchors.SetAnchorIfNone(*time, frame);
}

void SpeakerReporter::Enrol(int32_t aligned_label, int32_t speaker_label, const std::string& name) {
  if (!name.empty()) names_.bindings().Bind(speaker_label, name);
  label_segment_counts_[aligned_label] = kEnrolledSegments;
  reported_speakers_.insert(static_cast<uint8_t>(speaker_label));
}

void SpeakerReporter::ApplyEarlyLabels(std::span<const int32_t> early_labels,
                                       OnlineAssigner& assigner, SpeakerClusterStore& store) {
  assigner.ApplyEarlyLabels(early_labels, store, label_segment_counts_);
  for (const auto& [label, online] : assigner.early_label_map()) {
    label_segment_counts_[label] = kEnrolledSegments;
  }
}

void SpeakerReporter::TellNames(int32_t speaker, const NameChanges& changes,
                                const ReportContext& context) {
  if (context.observer == nullptr) return;
  DiarizationSpeakerInfo info{static_cast<uint8_t>(speaker), nullptr, changes.cleared, false};
  if (!changes.cleared.empty()) context.observer->OnSpeakerNameCleared(&info);
  if (changes.bound.empty()) return;
  info = {static_cast<uint8_t>(speaker), changes.statistics, changes.bound, changes.by_evidence};
  context.observer->OnSpeakerInfo(&info);
}

void SpeakerReporter::Report(Assignment& assignment, const ReportContext& context) {
  names_.Score(context.embedding, assignment.uncertain, assignment.relabelled, context.registry);
  // After the re-seeding, the labels of the reports continue those given out before it.
  const int32_t label = context.assigner.Remap(assignment.label);
  ++label_segment_counts_[label];
  CountTalk(label, context.range);
  DiarizationLabelRecord& record = assignment.record;
  record.second_label = label;
  const auto speaker = context.store.speaker_labels.find(label);
  record.third_label = speaker == context.store.speaker_labels.end()
                           ? DiarizationLabel::Undetermined
                           : speaker->second;

  int32_t reported;
  if (label != -1 && label_segment_counts_[label] >= kEstablishedSegments) {
    reported = ReportEstablished(assignment, label, context);
  } else {
    reported = Hangover();
    record.label = reported;
    Tell(context, record, &segment_end_time_);
    std::vector<DiarizationTime>& interval = pending_intervals_[label];
    if (interval.size() >= 2 && interval.back() == segment_start_time_) {
      interval.back() = segment_end_time_;
    } else {
      interval.push_back(segment_start_time_);
      interval.push_back(segment_end_time_);
    }
    segment_start_time_ = segment_end_time_;
  }
  ReportSegment(reported, record, context);
  Reattribute(context);
  const float* answer = context.registry.TakeAnsweredRecord(reported);
  if (answer != nullptr && context.observer != nullptr) {
    const DiarizationSpeakerInfo info{static_cast<uint8_t>(reported), answer, names_.report_name(),
                                      false};
    context.observer->OnSpeakerRecord(&info);
  }
}

void SpeakerReporter::CountTalk(int32_t label, SegmentRange range) {
  int32_t from = range.start_frame;
  if (last_label_end_ > range.start_frame) {
    if (label == last_label_ || label == -1) {
      from = last_label_end_;
    } else {
      const int32_t mid = (range.start_frame + last_label_end_) / 2;
      const auto previous = label_talk_time_.find(last_label_);
      if (previous != label_talk_time_.end())
        previous->second -= static_cast<float>(last_label_end_ - mid) / 100.0f;
      from = mid;
    }
  }
  label_talk_time_[label] += static_cast<float>(range.end_frame - from) / 100.0f;
  last_label_end_ = range.end_frame;
  last_label_ = label;
}

int32_t SpeakerReporter::Hangover() {
  if (hangover_count_ < kHangoverSegments && last_speaker_ != DiarizationLabel::Undetermined) {
    ++hangover_count_;
    return last_speaker_;
  }
  return DiarizationLabel::Undetermined;
}

void SpeakerReporter::CountStatistics(const Assignment& assignment, int32_t label, int32_t out,
                                      const ReportContext& context) {
  std::lock_guard guard(context.results.lock);
  auto [entry, added] = context.results.speaker_stats.try_emplace(out);
  SpeakerLabelStats& stats = entry->second;
  if (added) {
    const auto talk = label_talk_time_.find(label);
    stats.label_talk_seconds = talk == label_talk_time_.end() ? -1.0f : talk->second;
  }
  stats.uncertain_segments += assignment.uncertain;
  stats.relabelled_segments += assignment.relabelled;
  ++stats.segments;
  int32_t from = context.range.start_frame;
  if (last_report_end_ > context.range.start_frame) {
    if (out == DiarizationLabel::Undetermined || out == last_report_speaker_) {
      from = last_report_end_;
    } else {
      const int32_t mid = (context.range.start_frame + last_report_end_) / 2;
      const auto previous = context.results.speaker_stats.find(last_report_speaker_);
      if (previous != context.results.speaker_stats.end()) {
        previous->second.talk_seconds -= static_cast<float>(last_report_end_ - mid) / 100.0f;
      }
      from = mid;
    }
  }
  stats.talk_seconds += static_cast<float>(context.range.end_frame - from) / 100.0f;
}

int32_t SpeakerReporter::ReportEstablished(Assignment& assignment, int32_t label,
                                           const ReportContext& context) {
  SpeakerClusterStore& store = context.store;
  context.assigner.NoteEstablished(assignment.embedding, label);
  if (!store.speaker_labels.contains(label)) {
    if (store.last_speaker_label == DiarizationLabel::TooShort - 1) {
      store.last_speaker_label = DiarizationLabel::TooShort;
    }
    store.speaker_labels[label] = ++store.last_speaker_label;
  }
  const int32_t speaker = store.speaker_labels[label];
  names_.LogScores(speaker, context.results);
  sampled_speakers_.push_back(speaker);
  context.shared.AppendSampled(context.segment_count, sampled_speakers_);
  const int32_t out =
      speaker >= 1 && speaker <= kLastSpeakerLabel ? speaker : DiarizationLabel::Undetermined;
  CountStatistics(assignment, label, out, context);
  last_report_end_ = context.range.end_frame;
  last_report_speaker_ = out;
  context.shared.Announce(static_cast<uint8_t>(out));
  ++speaker_segment_counts_[out];
  if (context.clean) {
    context.registry.AddToRecord(out, context.statistics, names_.best_score());
  }

  DiarizationLabelRecord& record = assignment.record;
  if (out == DiarizationLabel::Undetermined) {
    const int32_t held = Hangover();
    record.label = held;
    Tell(context, record, &segment_start_time_);
    return held;
  }
  last_speaker_ = out;
  hangover_count_ = 0;
  record.label = out;
  TellNames(out,
            names_.Bind(out, context.embedding, context.statistics, assignment.uncertain,
                        assignment.relabelled, context.registry, context.results),
            context);
  DiarizationSpeakerInfo info{static_cast<uint8_t>(out), nullptr, names_.report_name(), false};
  if (reported_speakers_.contains(static_cast<uint8_t>(out))) {
    Tell(context, record, &segment_start_time_);
  } else {
    reported_speakers_.insert(static_cast<uint8_t>(out));
    names_.ForgetReportName();
    info.name.clear();
    info.data = context.embedding.data();
    if (context.observer != nullptr) context.observer->OnSpeakerInfo(&info);
    Tell(context, record, &segment_end_time_);
    const auto pending = pending_intervals_.find(label);
    if (pending != pending_intervals_.end()) {
      if (context.observer != nullptr) {
        for (size_t i = 0; i + 1 < pending->second.size(); i += 2) {
          context.observer->OnLabelInterval(pending->second[i], pending->second[i + 1],
                                            DiarizationLabel::Undetermined, out);
        }
        context.observer->OnLabelInterval(segment_start_time_, segment_end_time_, out, out);
      }
      pending_intervals_.erase(pending);
    }
    segment_start_time_ = segment_end_time_;
  }
  std::vector<float>& sent = reported_centroids_[speaker];
  if (sent.empty()) sent.assign(kStoredEmbeddingSize, 0.0f);
  if (store.member_clusters.size() >= 2) {
    const int32_t cluster = store.member_clusters.back();
    if (cluster >= 0 && static_cast<size_t>(cluster) < store.centroids.size() &&
        Cosine(sent, store.centroids[cluster]) < kCentroidChange) {
      sent = store.centroids[cluster];
      info.data = sent.data();
      if (context.observer != nullptr) context.observer->OnSpeakerEmbedding(&info);
    }
  }
  return speaker;
}

void SpeakerReporter::ReportSegment(int32_t reported, const DiarizationLabelRecord& record,
                                    const ReportContext& context) {
  if (!context.anchors.empty() && context.observer != nullptr) {
    const TimeReference reference = context.anchors.AnchorFor(record.end_frame);
    const std::vector<DiarizationSegment> segment = {
        {reported, FrameToTime(record.start_frame, reference),
         FrameToTime(record.end_frame, reference), 0, 0, 0}};
    context.observer->OnSegments(&segment, &segment);
  }
  context.shared.AppendOnline(reported);
  std::lock_guard guard(context.results.lock);
  std::vector<int32_t>& runs = context.results.collected.hangover_runs;
  const int32_t count = hangover_count_;
  if (runs.empty()) {
    runs.push_back(count);
  } else if (count == runs.back() + 1 && runs.back() != 0) {
    runs.back() = count;
  } else if (count != runs.back()) {
    runs.push_back(count);
  }
}

void SpeakerReporter::Reattribute(const ReportContext& context) {
  OnlineAssigner& assigner = context.assigner;
  const std::map<int32_t, int32_t>& speakers = context.store.speaker_labels;
  moved_.clear();
  assigner.MoveParked(speakers, kReattributeSimilarity, moved_);
  for (const ParkedMove& move : moved_) {
    const auto speaker = speakers.find(assigner.Remap(move.label));
    if (speaker == speakers.end()) continue;
    const TimeReference anchor = context.anchors.anchor();
    label_change_intervals_.push_back({speaker->second, FrameToTime(move.first_frame, anchor),
                                       FrameToTime(move.last_frame, anchor), 1, 0, 0});
  }
  if (!context.shared.TakeReclusterDone()) return;
  assigner.ForgetParked();
  std::lock_guard guard(context.shared.report_lock);
  if (label_change_intervals_.empty()) return;
  std::vector<DiarizationSegment>& intervals = label_change_intervals_;
  std::sort(intervals.begin(), intervals.end(),
            [](const auto& a, const auto& b) { return a.start_time < b.start_time; });
  std::vector<DiarizationSegment> merged = {intervals.front()};
  for (size_t i = 1; i < intervals.size(); ++i) {
    DiarizationSegment& current = merged.back();
    const DiarizationSegment& next = intervals[i];
    if (next.label == current.label && (next.start_time <= current.end_time ||
                                        next.start_time - current.end_time < kIntervalGap)) {
      current.end_time = std::max(current.end_time, next.end_time);
    } else {
      merged.push_back(next);
    }
  }
  if (context.observer != nullptr) {
    for (const DiarizationSegment& interval : merged) {
      context.observer->OnLabelInterval(interval.start_time, interval.end_time,
                                        DiarizationLabel::Undetermined,
                                        static_cast<uint8_t>(interval.label));
    }
  }
  intervals.clear();
}

}  // namespace quorvelex
