/*
 * Normalizes maps channel by channel, with an optional ReLU after it. BatchNorm walks the channels
 * in vectors and then singly, and each step runs down all frames. No step adds across lanes, so
 * the width doesn't affect the result.
 */
#pragma once

#include "kernels/simd/scalar.h"
#include "kernels/speaker/layers.h"

namespace quorvelex::speaker {

// NaN and -0 give +0.
template <class Lanes>
QUORVELEX_INLINE typename Lanes::Float Relu(typename Lanes::Float x) {
  // Zero must be the second operand: Max returns that one for NaN and when both compare equal, as
  // -0 and +0 do.
  return Lanes::Max(x, Lanes::Splat(0.0f));
}

enum class AfterNorm { kNothing, kRelu };

// One vector of channels, from `c` on, in every row.
template <class Lanes, AfterNorm kAfter, NormRounding kRounding>
QUORVELEX_INLINE void NormalizeChannels(InputRows in, const NormLayer<kRounding>& norm, int c,
                                        int frames, OutputRows out) {
  const auto mean = Lanes::Load(norm.arrays.mean + c);
  const auto gamma = Lanes::Load(norm.arrays.gamma + c);
  const auto beta = Lanes::Load(norm.arrays.beta + c);
  const auto deviation = Lanes::Load(norm.deviations.data() + c);
  for (int t = 0; t < frames; ++t) {
    auto x = Lanes::Load(in.Row(t) + c) - mean;
    // The two orders round differently, so they can't be merged into one.
    x = (kRounding == NormRounding::kFrontEnd ? x / deviation * gamma : x * gamma / deviation) +
        beta;
    Lanes::Store(out.Row(t) + c, kAfter == AfterNorm::kRelu ? Relu<Lanes>(x) : x);
  }
}

// May run in place. Every build gives the same bits.
template <class Lanes, AfterNorm kAfter, NormRounding kRounding>
void BatchNorm(InputRows in, const NormLayer<kRounding>& norm, int frames, OutputRows out) {
  int c = 0;
  for (; c + Lanes::kWidth <= norm.channels; c += Lanes::kWidth) {
    NormalizeChannels<Lanes, kAfter>(in, norm, c, frames, out);
  }
  // With eight lanes and 20 channels, two vectors cover 16 and this loop does the last four.
  for (; c < norm.channels; ++c) {
    NormalizeChannels<typename Lanes::Tail, kAfter>(in, norm, c, frames, out);
  }
}

}  // namespace quorvelex::speaker
