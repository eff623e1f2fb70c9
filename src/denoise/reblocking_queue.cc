/*
 * Passes whole frames through one sample ring per stream and a ring of records, which must stay in
 * step: `Pop` takes the record first, because only the record tells which rings hold samples for
 * that frame.
 */
#include "denoise/reblocking_queue.h"

namespace quorvelex::webrtc {

void ReblockingQueue::Clear() {
  for (Ring<int16_t>& ring : streams_) ring.Clear();
  records_.Clear();
}

bool ReblockingQueue::Push(const DenoiseFrame& frame) {
  // Stream 0 is checked before anything is written, so a refused frame leaves no samples or record
  // behind.
  if (streams_[0].free_space() < kFrameSamples) return false;
  for (int s = 0; s < kDenoiseStreams; ++s) {
    if (frame.record.has_stream(s) && streams_[s].free_space() >= kFrameSamples) {
      streams_[s].Write(frame.samples[s]);
    }
  }
  records_.Push(frame.record);
  return true;
}

DenoiseFrame ReblockingQueue::Pop() {
  DenoiseFrame frame = {.record = PopRecord()};
  for (int s = 0; s < kDenoiseStreams; ++s) {
    if (frame.record.has_stream(s)) streams_[s].Read(frame.samples[s]);
  }
  return frame;
}

DenoiseFrameRecord ReblockingQueue::PopRecord() {
  DenoiseFrameRecord record{};
  records_.Pop(record);
  return record;
}

}  // namespace quorvelex::webrtc
