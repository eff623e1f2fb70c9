/*
 * Converts each block in one of three ways: at 16 kHz it copies or averages directly, one channel
 * goes straight through its resampler, and two are split, resampled apart and averaged. SetFormat
 * must come before Convert, which divides by the channel count.
 */
#include "sound_detector/input_resampler_pair.h"

#include <algorithm>

namespace quorvelex {

void InputResamplerPair::SetFormat(int rate, int channels) {
  const int per_10ms = rate / 100;
  for (int c = 0; c < channels; ++c) {
    resamplers_[c].reset();
    resamplers_[c] = std::make_unique<Int16FrameResampler>(per_10ms);
    inputs_[c].assign(per_10ms, 0);
  }
  // Stored last, so an allocation that throws leaves the old format here beside an emptied
  // resampler; the object must then be replaced.
  rate_ = rate;
  channels_ = channels;
}

int InputResamplerPair::Convert(std::span<const int16_t> pcm, std::span<float, kMaxOutput> out) {
  const size_t frames = pcm.size() / channels_;
  if (rate_ == kOutputRate) {
    const size_t count = std::min<size_t>(frames, kMaxOutput);
    for (size_t j = 0; j < count; ++j) {
      out[j] = channels_ == 1 ? pcm[j] : 0.5f * (static_cast<float>(pcm[2 * j]) + pcm[2 * j + 1]);
    }
    return static_cast<int>(count);
  }
  if (channels_ == 1) {
    const int count = resamplers_[0]->Resample(pcm, outputs_[0]);
    std::copy_n(outputs_[0].begin(), count, out.begin());
    return count;
  }
  // Within the buffers, whatever the block holds.
  const size_t per_channel = std::min(frames, inputs_[0].size());
  for (size_t j = 0; j < per_channel; ++j) {
    inputs_[0][j] = pcm[2 * j];
    inputs_[1][j] = pcm[2 * j + 1];
  }
  // Both resamplers have the same rate and get equally many samples, so the first one's count
  // holds for both.
  const int count = resamplers_[0]->Resample({inputs_[0].data(), per_channel}, outputs_[0]);
  resamplers_[1]->Resample({inputs_[1].data(), per_channel}, outputs_[1]);
  for (int j = 0; j < count; ++j) {
    out[j] = 0.5f * (static_cast<float>(outputs_[0][j]) + outputs_[1][j]);
  }
  return count;
}

}  // namespace quorvelex
