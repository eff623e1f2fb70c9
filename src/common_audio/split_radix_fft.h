#pragma once

#include <span>

#include "common_audio/real_fft.h"

namespace quorvelex {

inline constexpr int kSplitRadixFftSize = 512;

// The forward transform of RealFftTransform, in the same packing, as one unrolled split-radix
// recursion. `tables` are those of InitRealFft(kSplitRadixFftSize).
void SplitRadixRdftForward(std::span<float, kSplitRadixFftSize> a, const RealFftTables& tables);

}  // namespace quorvelex
