#pragma once

#include <array>
#include <cstdint>

#include "platform/recursive_lock.h"
#include "platform/ring.h"
#include "quorvelex/lipsync.h"

namespace quorvelex::quorvel {

struct QueuedFrame {
  std::array<int16_t, kFrameSamples> samples;
  uint8_t tag;
};

// The frames between the host and the worker, first in, first out. Any thread may call it; it
// allocates only when it is constructed.
class LipsyncDataQueue {
 public:
  static constexpr int kCapacity = 20;

  LipsyncDataQueue() : frames_(kCapacity) {}

  // False, and nothing queued, for a null frame or samples, a size other than that of a frame, or a
  // full queue.
  bool Push(const LipsyncFrame* frame);
  // False if the queue is empty.
  bool Pop(QueuedFrame& frame);
  void Clear();

 private:
  RecursiveLock lock_;
  Ring<QueuedFrame> frames_;
};

}  // namespace quorvelex::quorvel
