/*
 * Copies frames into and out of a ring, with one lock around each access to it.
 */
#include "lipsync/lipsync_data_queue.h"

#include <algorithm>
#include <mutex>

namespace quorvelex::quorvel {

bool LipsyncDataQueue::Push(const LipsyncFrame* frame) {
  // The size is in bytes, two for each sample, so a plain sample count is refused.
  if (frame == nullptr || frame->samples == nullptr ||
      frame->size != sizeof(QueuedFrame::samples)) {
    return false;
  }
  // Filled before locking, to keep the locked part short.
  QueuedFrame queued;
  std::copy_n(frame->samples, kFrameSamples, queued.samples.begin());
  queued.tag = frame->tag;
  std::lock_guard lock(lock_);
  return frames_.Push(queued);
}

bool LipsyncDataQueue::Pop(QueuedFrame& frame) {
  std::lock_guard lock(lock_);
  return frames_.Pop(frame);
}

void LipsyncDataQueue::Clear() {
  std::lock_guard lock(lock_);
  frames_.Clear();
}

}  // namespace quorvelex::quorvel
