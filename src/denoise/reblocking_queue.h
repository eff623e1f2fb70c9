#pragma once

#include <array>
#include <cstddef>

#include "denoise/denoise_frame.h"
#include "platform/ring.h"

namespace quorvelex::webrtc {

// Frames waiting between a denoise module's two sides: one ring per stream and one of records, so
// that the host can take the samples in blocks of any size. Its owner does the locking.
class ReblockingQueue {
 public:
  void Clear();

  // Drops the whole frame, and returns false, if stream 1 has no room for it.
  bool Push(const DenoiseFrame& frame);

  // Only when has_frame(). Absent streams are silent.
  DenoiseFrame Pop();

  bool has_frame() const { return samples() >= kFrameSamples; }
  size_t samples() const { return streams_[0].size(); }

  // For taking a frame apart. The record is all zeros if there is none.
  DenoiseFrameRecord PopRecord();
  Ring<int16_t>& stream(int index) { return streams_[index]; }

 private:
  static constexpr size_t kSamples = size_t{20} * kFrameSamples;
  static constexpr size_t kRecords = 40;

  std::array<Ring<int16_t>, kDenoiseStreams> streams_ = {
      Ring<int16_t>(kSamples), Ring<int16_t>(kSamples), Ring<int16_t>(kSamples)};
  Ring<DenoiseFrameRecord> records_{kRecords};
};

}  // namespace quorvelex::webrtc
