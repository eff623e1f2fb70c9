/*
 * Passes clustering jobs, early labels and shared label lists between threads under a lock.
 * Posters move data in, and takers move it out and leave the slot empty, so a job is handed over
 * once. Apart from the periodic queue, a job slot holds one item, and a new post replaces one not
 * yet taken.
 */
#include "diarization/thread_handover.h"

#include <algorithm>
#include <utility>

namespace quorvelex {

void ReclusterHandover::PostPeriodic(PeriodicJob job) {
  std::lock_guard lock(lock_);
  // A waiting non-window job at the back gives way to a newer one, while window jobs all stay.
  // Posting W1, N1, N2, W2 leaves W1, N2, W2.
  if (!job.window_mode && !periodic_.empty() && !periodic_.back().window_mode) {
    periodic_.back() = std::move(job);
  } else {
    periodic_.push_back(std::move(job));
  }
}

void ReclusterHandover::PostFinal(FinalJob job) {
  std::lock_guard lock(lock_);
  final_ = std::move(job);
}

void ReclusterHandover::PostEarly(std::vector<Embedding> embeddings) {
  std::lock_guard lock(lock_);
  early_ = std::move(embeddings);
}

std::optional<PeriodicJob> ReclusterHandover::TakePeriodic() {
  std::lock_guard lock(lock_);
  if (periodic_.empty()) return std::nullopt;
  PeriodicJob job = std::move(periodic_.front());
  periodic_.pop_front();
  return job;
}

std::optional<FinalJob> ReclusterHandover::TakeFinal() {
  std::lock_guard lock(lock_);
  // Moving from an optional leaves it engaged, so the exchange is what clears it for HasWork.
  return std::exchange(final_, std::nullopt);
}

std::optional<std::vector<Embedding>> ReclusterHandover::TakeEarly() {
  std::lock_guard lock(lock_);
  return std::exchange(early_, std::nullopt);
}

bool ReclusterHandover::HasWork() const {
  std::lock_guard lock(lock_);
  return !periodic_.empty() || final_ || early_;
}

void ReclusterHandover::PublishEarlyLabels(Labels labels) {
  {
    std::lock_guard lock(lock_);
    early_labels_ = std::move(labels);
  }
  // Set after the labels are stored, so a taker that sees the flag also sees them, and
  // TakeEarlyLabels can poll without the lock.
  early_labels_ready_.store(true, std::memory_order_release);
}

std::optional<Labels> ReclusterHandover::TakeEarlyLabels() {
  if (!early_labels_ready_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(lock_);
  early_labels_ready_.store(false, std::memory_order_relaxed);
  return std::exchange(early_labels_, std::nullopt);
}

bool SharedLabels::Announce(uint8_t label) {
  // Search and insertion share one hold of the lock, so two threads cannot both get true for a
  // label.
  std::lock_guard lock(lock_);
  if (std::find(announced_.begin(), announced_.end(), label) != announced_.end()) return false;
  announced_.push_back(label);
  return true;
}

void SharedLabels::AppendOnline(int32_t label) {
  std::lock_guard lock(lock_);
  online_.push_back(label);
}

Labels SharedLabels::OnlineLabels() const {
  std::lock_guard lock(lock_);
  return online_;
}

void SharedLabels::AppendSampled(int32_t segment_number, std::span<const int32_t> speakers) {
  std::lock_guard lock(lock_);
  sampled_segments_.push_back(segment_number);
  if (!sampled_labels_.empty()) AlignLabelPrefixes(sampled_labels_, speakers);
}

void SharedLabels::SetSampledLabels(std::span<const int32_t> labels) {
  std::lock_guard lock(lock_);
  sampled_labels_.clear();
  for (const int32_t segment : sampled_segments_) {
    // Segment numbers count from 1: with 4 labels, segment 2 takes labels[1] and segment 5 is
    // skipped.
    if (segment >= 1 && static_cast<size_t>(segment) <= labels.size())
      sampled_labels_.push_back(labels[segment - 1]);
  }
}

}  // namespace quorvelex
