// The audio format that most modules share: 16 kHz, 16-bit PCM, in frames of 10 ms.
#pragma once

namespace quorvelex {

inline constexpr int kSampleRateHz = 16000;
inline constexpr int kFrameSamples = 160;

// Bins of a 512-point real transform, from 0 Hz to 8 kHz.
inline constexpr int kSpectrumBins = 257;

}  // namespace quorvelex
