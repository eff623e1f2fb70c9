// Layers that combine whole feature maps, [channel][position], without weights.
#pragma once

#include <algorithm>

#include "kernels/layers/activations.h"
#include "kernels/simd/scalar.h"

namespace quorvelex {

namespace map_internal {

// Applies `op(index)` to vectors of indices from 0 up to `count`, and to single ones after them.
template <class Lanes, class Op>
QUORVELEX_INLINE void ForEachVector(int count, const Op& op) {
  int i = 0;
  if constexpr (Lanes::kWidth > 1) {
    for (; i + Lanes::kWidth <= count; i += Lanes::kWidth) op.template operator()<Lanes>(i);
  }
  for (; i < count; ++i) op.template operator()<typename Lanes::Tail>(i);
}

}  // namespace map_internal

// The mean of every window of five positions, `kStride` apart, through running sums:
// out[k] = (r[s k + 5] - r[s k]) * 0.2, where r[i] is the sum of the first i inputs.
template <class Lanes, int kChannels, int kWidth, int kStride>
void AveragePool5(const float* in, float* out) {
  constexpr int kOutWidth = (kWidth - 5) / kStride + 1;
  for (int c = 0; c < kChannels; ++c) {
    float sums[kWidth + 1];
    sums[0] = 0.0f;
    for (int i = 0; i < kWidth; ++i) sums[i + 1] = sums[i] + in[c * kWidth + i];
    float* to = out + c * kOutWidth;
    if constexpr (kStride == 1) {
      map_internal::ForEachVector<Lanes>(kOutWidth, [&]<class L>(int k) {
        L::Store(to + k, (L::Load(sums + k + 5) - L::Load(sums + k)) * 0.2f);
      });
    } else {
      for (int k = 0; k < kOutWidth; ++k) {
        to[k] = (sums[kStride * k + 5] - sums[kStride * k]) * 0.2f;
      }
    }
  }
}

// to[c][j] += from[c][kFromWidth - kToWidth + j] for the first kRows channels: the last positions
// of a wider map added to a narrower one.
template <class Lanes, int kRows, int kFromWidth, int kToWidth>
void AddTrailing(const float* from, float* to) {
  static_assert(kFromWidth >= kToWidth);
  constexpr int kOffset = kFromWidth - kToWidth;
  for (int r = 0; r < kRows; ++r) {
    const float* source = from + r * kFromWidth + kOffset;
    float* row = to + r * kToWidth;
    map_internal::ForEachVector<Lanes>(kToWidth, [&]<class L>(int j) {
      L::Store(row + j, L::Load(row + j) + L::Load(source + j));
    });
  }
}

// The same over every channel of `to`, and then hardswish over all of it.
template <class Lanes, int kRows, int kFromWidth, int kToWidth>
void AddTrailingHardswish(const float* from, float* to) {
  AddTrailing<Lanes, kRows, kFromWidth, kToWidth>(from, to);
  map_internal::ForEachVector<Lanes>(
      kRows * kToWidth, [&]<class L>(int i) { L::Store(to + i, Hardswish<L>(L::Load(to + i))); });
}

}  // namespace quorvelex
