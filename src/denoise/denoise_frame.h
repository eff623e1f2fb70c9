// A frame on its way through a denoise module.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "common_audio/stft_front_end.h"
#include "denoise/denoise_calculate.h"
#include "quorvelex/denoise.h"

namespace quorvelex::webrtc {

inline constexpr int kDenoiseStreams = StftFrontEnd::kStreams;

// One pointer per stream, null for an absent one.
using InputStreams = std::array<const int16_t*, kDenoiseStreams>;
using OutputStreams = std::array<int16_t*, kDenoiseStreams>;

inline InputStreams StreamsOf(const DenoiseFrameIn& in) {
  return {in.samples1, in.samples2, in.samples3};
}

inline OutputStreams StreamsOf(const DenoiseFrameOut& out) {
  return {out.samples1, out.samples2, out.samples3};
}

struct DenoiseFrameRecord {
  bool has_stream(int index) const {
    return index == 0 || (index == 1 ? stream2_present : stream3_present);
  }

  uint8_t frame_flag;
  uint8_t stream2_present;
  uint8_t stream3_present;
  uint32_t frame_number;
  float frame_value;
  BinValues mask_re;
  BinValues mask_im;
  uint32_t time_stamp;
};

// Gives the host the record's value, and its mask where there is a place for it.
inline void Report(const DenoiseFrameRecord& record, DenoiseFrameOut& out) {
  if (out.mask_re != nullptr) std::copy_n(record.mask_re.begin(), kSpectrumBins, out.mask_re);
  if (out.mask_im != nullptr) std::copy_n(record.mask_im.begin(), kSpectrumBins, out.mask_im);
  out.frame_value = record.frame_value;
}

struct DenoiseFrame {
  // Copies the streams that are given. The others are silent.
  static DenoiseFrame From(const DenoiseFrameIn& in, const InputStreams& streams) {
    DenoiseFrame frame = {.record = {.stream2_present = streams[1] != nullptr,
                                     .stream3_present = streams[2] != nullptr,
                                     .frame_value = in.frame_value,
                                     .time_stamp = in.time_stamp}};
    for (int s = 0; s < kDenoiseStreams; ++s) {
      if (streams[s] != nullptr) std::copy_n(streams[s], kFrameSamples, frame.samples[s].begin());
    }
    return frame;
  }

  void CopyPresentStreams(const OutputStreams& to) const {
    for (int s = 0; s < kDenoiseStreams; ++s) {
      if (to[s] != nullptr && record.has_stream(s)) {
        std::copy_n(samples[s].begin(), kFrameSamples, to[s]);
      }
    }
  }

  OutputStreams buffers() { return {samples[0].data(), samples[1].data(), samples[2].data()}; }

  DenoiseFrameRecord record;
  std::array<AudioFrame, kDenoiseStreams> samples;
};

}  // namespace quorvelex::webrtc
