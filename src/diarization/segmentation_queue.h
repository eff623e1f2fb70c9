// The 3 s of frames between the host's audio thread and the segmentation thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "diarization/segmenter.h"
#include "platform/recursive_lock.h"
#include "platform/ring.h"

namespace quorvelex {

struct DiarizationFrameInfo {
  float voice_probability;
  uint8_t flag;
};

// Any thread may call every operation; none allocates or waits for more than a copy.
class SegmentationQueue {
 public:
  static constexpr int kFrames = 300;

  SegmentationQueue() : audio_(size_t{kFrames} * kDiarizationFrameSamples), info_(kFrames) {}

  // False, and nothing stored, when the queue is full.
  bool Push(const FrameSamples& samples, DiarizationFrameInfo info);
  // Drops the oldest frame when the queue is full, so that it keeps the latest 3 s.
  void PushDropOldest(const FrameSamples& samples, DiarizationFrameInfo info);
  // The oldest frame; false when there is none.
  bool Pop(FrameSamples& samples, DiarizationFrameInfo& info);
  // Drops everything queued.
  void Discard();
  // Drops the frames queued before the `accepted()` count `mark`, and none that came after it.
  void DiscardBefore(uint64_t mark);

  // Frames stored since construction, and frames taken out by Pop, drops and discards.
  uint64_t accepted() const { return accepted_.load(std::memory_order_acquire); }
  uint64_t consumed() const { return consumed_.load(std::memory_order_acquire); }

 private:
  RecursiveLock lock_;
  Ring<float> audio_;
  Ring<DiarizationFrameInfo> info_;
  std::atomic<uint64_t> accepted_ = 0;
  std::atomic<uint64_t> consumed_ = 0;
};

}  // namespace quorvelex
