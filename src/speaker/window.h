// The window of 16 kHz audio that the speaker networks read, and the sizes of what they give.
#pragma once

#include <algorithm>

#include "quorvelex/audio_format.h"

namespace quorvelex {

inline constexpr int kFbankFrameLength = 400;  // samples
inline constexpr int kFbankFrameShift = kFrameSamples;
inline constexpr int kFbankBins = 80;

inline constexpr int kSpeakerWindowSamples = 3 * kSampleRateHz;
inline constexpr int kSpeakerWindowFrames = 298;
inline constexpr int kSpeakerWindowFbankSize = kFbankBins * kSpeakerWindowFrames;

inline constexpr int kCamppEmbeddingSize = 512;
inline constexpr int kCamppStatisticsSize = 280;

// The frames that the networks take from a window: none below 241 samples, one up to 559, and never
// more than kSpeakerWindowFrames.
constexpr int FbankFrameCount(int samples) {
  const int frames = (std::max(samples, 0) - kFbankFrameLength) / kFbankFrameShift + 1;
  return std::clamp(frames, 0, kSpeakerWindowFrames);
}
static_assert(FbankFrameCount(kSpeakerWindowSamples) == kSpeakerWindowFrames);

}  // namespace quorvelex
