#include "diarization_listener.h"

#include <algorithm>

namespace host {

using quorvelex::DiarizationSegment;
using quorvelex::DiarizationSpeakerInfo;
using quorvelex::kDiarizationEmbeddingSize;

void DiarizationListener::OnSegmentLabel(const quorvelex::DiarizationLabelRecord* record,
                                         uint64_t* time_io) {
  if (time_io != nullptr) *time_io = 0;
  if (record == nullptr) return;
  std::lock_guard guard(lock_);
  if (!pacer_.Labelled(*record)) return;
  // The re-clustering thread may report an analysed segment before its label reaches the host,
  // so the report that covers every segment can come first.
  CheckFinalReport();
  changed_.notify_all();
}

void DiarizationListener::CheckFinalReport() {
  // Once the reports cover the last analysed segment, the labels that they gave never change. A
  // final report in windows lists only the segments after the previous report's, which may be
  // none.
  if (flushed_at_ && pacer_.analysed() > 0 && !pacer_.analysing() &&
      timeline_.Reaches(pacer_.last_end_frame())) {
    final_report_ = true;
  }
}

void DiarizationListener::GetCurrentTime(uint64_t* time_out) {
  if (time_out != nullptr) *time_out = 0;
  std::lock_guard guard(lock_);
  pacer_.AnalysisBegins(Clock::now());
}

void DiarizationListener::OnSegments(const std::vector<DiarizationSegment>* segments,
                                     const std::vector<DiarizationSegment>* label_changes) {
  // The online segment of the segmentation thread comes as both lists.
  if (segments == nullptr || segments == label_changes) return;
  std::lock_guard guard(lock_);
  // A periodic re-clustering may still report after the final one, on fewer segments.
  if (final_report_) return;
  timeline_.Apply(*segments, label_changes != nullptr ? std::span(*label_changes)
                                                      : std::span<const DiarizationSegment>());
  CheckFinalReport();
  changed_.notify_all();
}

void DiarizationListener::OnSpeakerInfo(const DiarizationSpeakerInfo* info) {
  // Only a new online speaker comes with an embedding, of 512 floats; a name comes with pooled
  // statistics, and a label that the re-clustering announces with zeros.
  if (info == nullptr || info->data == nullptr || !info->name.empty() || info->by_evidence) return;
  const std::span data(info->data, kDiarizationEmbeddingSize);
  if (std::all_of(data.begin(), data.end(), [](float value) { return value == 0.0f; })) return;
  std::lock_guard guard(lock_);
  announced_.try_emplace(info->label, data.begin(), data.end());
}

void DiarizationListener::OnSpeakerEmbedding(const DiarizationSpeakerInfo* info) {
  if (info == nullptr || info->data == nullptr) return;
  std::lock_guard guard(lock_);
  centroids_[info->label].assign(info->data, info->data + kDiarizationEmbeddingSize);
}

bool DiarizationListener::WaitWhileAnalysing() {
  std::unique_lock lock(lock_);
  const int overdue = pacer_.overdue();
  while (pacer_.Holds(Clock::now())) changed_.wait_until(lock, pacer_.deadline());
  return pacer_.overdue() == overdue;
}

void DiarizationListener::Flushing() {
  std::lock_guard guard(lock_);
  flushed_at_ = Clock::now();
}

DiarizationListener::End DiarizationListener::WaitForEnd() {
  std::unique_lock lock(lock_);
  if (!flushed_at_) flushed_at_ = Clock::now();
  const Clock::time_point give_up = *flushed_at_ + limits_.final_report;
  const Clock::time_point quiet = *flushed_at_ + limits_.quiet;
  while (!final_report_) {
    const Clock::time_point now = Clock::now();
    const bool idle = pacer_.analysed() == 0 && !pacer_.analysing();
    if (idle && now >= quiet) return End::kNothingAnalysed;
    if (now >= give_up) return End::kTimedOut;
    changed_.wait_until(lock, idle ? std::min(quiet, give_up) : give_up);
  }
  return End::kFinalReport;
}

std::vector<TimedSegment> DiarizationListener::segments() const {
  std::lock_guard guard(lock_);
  return timeline_.segments();
}

std::optional<std::vector<float>> DiarizationListener::EmbeddingOf(int32_t label) const {
  std::lock_guard guard(lock_);
  const std::optional<int32_t> online = timeline_.ContinuedLabel(label);
  if (!online) return std::nullopt;
  for (const auto* kept : {&centroids_, &announced_}) {
    const auto found = kept->find(*online);
    if (found != kept->end()) return found->second;
  }
  return std::nullopt;
}

uint64_t DiarizationListener::analysed() const {
  std::lock_guard guard(lock_);
  return pacer_.analysed();
}

uint32_t DiarizationListener::last_end_frame() const {
  std::lock_guard guard(lock_);
  return pacer_.last_end_frame();
}

}  // namespace host
