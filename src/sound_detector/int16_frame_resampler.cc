#include "sound_detector/int16_frame_resampler.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {

Int16FrameResampler::Int16FrameResampler(int input_per_10ms) : input_per_10ms_(input_per_10ms) {
  Rebuild(input_per_10ms);
}

void Int16FrameResampler::Rebuild(int input_count) {
  SincResampler::Source& source = *this;
  sinc_ = std::make_unique<SincResampler>(static_cast<double>(input_count) / output_count_,
                                          input_count, source);
  // A new filter holds nothing: without a block of silence first, it would take its first
  // outputs from whatever its buffer held.
  priming_ = true;
}

int Int16FrameResampler::Resample(std::span<const int16_t> in, std::span<int16_t, kMaxOutput> out) {
  const auto wanted =
      static_cast<int>(int64_t{kMaxOutput} * static_cast<int64_t>(in.size()) / input_per_10ms_);
  if (wanted < 1 || wanted > kMaxOutput) return 0;
  if (wanted != output_count_) {
    output_count_ = wanted;
    Rebuild(static_cast<int>(in.size()));
  }
  pending_ = in;
  const std::span<float> outputs(floats_.data(), output_count_);
  if (priming_) {
    const auto chunk = std::min<size_t>(sinc_->ChunkSize(), floats_.size());
    sinc_->Resample({floats_.data(), chunk});
  }
  sinc_->Resample(outputs);
  pending_ = {};
  for (int i = 0; i < output_count_; ++i) {
    const float v = std::clamp(floats_[i], -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(v >= 0.0f ? v + 0.5f : v - 0.5f);
  }
  return output_count_;
}

// The first read of a new filter gets silence, and leaves the block pending for the next.
void Int16FrameResampler::Read(std::span<float> destination) {
  if (pending_.empty() || destination.size() != pending_.size()) return;
  if (priming_) {
    std::fill(destination.begin(), destination.end(), 0.0f);
    priming_ = false;
    return;
  }
  std::copy(pending_.begin(), pending_.end(), destination.begin());
  pending_ = {};
}

}  // namespace quorvelex
