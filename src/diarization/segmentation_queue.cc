/*
 * Passes audio frames and their records between threads through two rings that move in step under
 * one lock. Under that lock, accepted_ minus consumed_ is the number of frames queued, so every
 * path that stores or removes frames must update its counter too.
 */
#include "diarization/segmentation_queue.h"

#include <algorithm>
#include <mutex>

namespace quorvelex {

bool SegmentationQueue::Push(const FrameSamples& samples, DiarizationFrameInfo info) {
  std::lock_guard guard(lock_);
  if (audio_.free_space() < samples.size()) return false;
  audio_.Write(samples);
  info_.Push(info);
  accepted_.fetch_add(1, std::memory_order_release);
  return true;
}

void SegmentationQueue::PushDropOldest(const FrameSamples& samples, DiarizationFrameInfo info) {
  std::lock_guard guard(lock_);
  // Drops a frame only if a whole one is queued; audio, record and counter move together to keep
  // the pairs matched.
  if (audio_.free_space() < samples.size() && audio_.size() >= samples.size()) {
    audio_.Skip(samples.size());
    info_.Skip(1);
    consumed_.fetch_add(1, std::memory_order_release);
  }
  if (audio_.free_space() < samples.size()) return;
  audio_.Write(samples);
  info_.Push(info);
  accepted_.fetch_add(1, std::memory_order_release);
}

bool SegmentationQueue::Pop(FrameSamples& samples, DiarizationFrameInfo& info) {
  std::lock_guard guard(lock_);
  if (audio_.size() < samples.size()) return false;
  audio_.Read(samples);
  // A frame whose record went missing is non-speech with no flag.
  if (!info_.Pop(info)) info = {};
  consumed_.fetch_add(1, std::memory_order_release);
  return true;
}

void SegmentationQueue::Discard() {
  std::lock_guard guard(lock_);
  // audio_ counts samples, the counters count frames.
  const size_t frames = audio_.size() / kDiarizationFrameSamples;
  audio_.Clear();
  info_.Clear();
  consumed_.fetch_add(frames, std::memory_order_release);
}

void SegmentationQueue::DiscardBefore(uint64_t mark) {
  std::lock_guard guard(lock_);
  const uint64_t consumed = consumed_.load(std::memory_order_relaxed);
  // Everything before the mark has already left; returning also keeps the unsigned subtraction
  // below from wrapping.
  if (mark <= consumed) return;
  // With mark 120, 100 consumed and 30 queued, 20 frames go and 10 stay; with only 15 queued, all
  // 15 go.
  const size_t frames = std::min<size_t>(mark - consumed, audio_.size() / kDiarizationFrameSamples);
  audio_.Skip(frames * kDiarizationFrameSamples);
  info_.Skip(frames);
  consumed_.fetch_add(frames, std::memory_order_release);
}

}  // namespace quorvelex
