// The front end's layers, one plane at a time. Only the pointwise convolution differs between
// builds.
#pragma once

#include "kernels/layers/dense.h"
#include "kernels/speaker/batch_norm.h"
#include "kernels/speaker/kernel_table.h"

namespace quorvelex::speaker {

// Adds the taps frame by frame, and within a frame bin by bin. Those outside the map are left out.
template <class Lanes, int kChannels>
void DepthwiseConv3x3(PlaneTriple in, const float* weights, int frames, float* out) {
  constexpr int kVectors = kChannels / Lanes::kWidth;
  alignas(32) float taps[3][3][kChannels];  // [frame][bin][channel]
  for (int c = 0; c < kChannels; ++c) {
    // Turns [channel][bin][frame] around so that a vector of weights spans channels. Tap 5 of a
    // channel is bin 1, frame 2, and goes to taps[2][1][c].
    for (int tap = 0; tap < 9; ++tap) taps[tap % 3][tap / 3][c] = weights[9 * c + tap];
  }
  for (int t = 0; t < frames; ++t) {
    typename Lanes::Float sums[kVectors] = {};
#pragma GCC unroll 9
    // Here the frame is the slow index, unlike in the weights: tap 5 reads frame t of the third
    // bin. This order fixes the rounding of the sums.
    for (int tap = 0; tap < 9; ++tap) {
      const int frame = t + tap / 3 - 1;
      const float* plane = in.bins[tap % 3];
      // Leaving a tap out amounts to padding with zeros. At t = 0 the first three taps are
      // skipped, and a null plane drops its bin in every frame.
      if (plane == nullptr || frame < 0 || frame >= frames) continue;
      for (int v = 0; v < kVectors; ++v) {
        sums[v] += Lanes::Load(taps[tap / 3][tap % 3] + v * Lanes::kWidth) *
                   Lanes::Load(plane + frame * kChannels + v * Lanes::kWidth);
      }
    }
    // The next frame still reads row t of the input, so `out` mustn't overlap the input planes.
    for (int v = 0; v < kVectors; ++v)
      Lanes::Store(out + t * kChannels + v * Lanes::kWidth, sums[v]);
  }
}

template <class Lanes, int kChannels>
void DepthwiseConv1x1(const float* in, const float* weights, int frames, float* out) {
  for (int row = 0; row < frames * kChannels; row += kChannels) {
    for (int c = 0; c < kChannels; c += Lanes::kWidth) {
      Lanes::Store(out + row + c, Lanes::Load(in + row + c) * Lanes::Load(weights + c));
    }
  }
}

// Widens one float per frame to a row of kChannels, so it can't run in place: the first row would
// overwrite later inputs.
template <class Lanes, int kChannels>
void StemPointwise(const float* in, const float* weights, int frames, float* out) {
  for (int t = 0; t < frames; ++t) {
    const auto x = Lanes::Splat(in[t]);
    for (int c = 0; c < kChannels; c += Lanes::kWidth) {
      Lanes::Store(out + t * kChannels + c, x * Lanes::Load(weights + c));
    }
  }
}

// Multiplies each frame's row by the same square matrix. The sums here run across channels, so the
// lane type decides the order of their additions.
template <class Lanes, int kChannels>
void PointwiseConv1x1(const float* in, const float* weights, int frames, float* out) {
  for (int row = 0; row < frames * kChannels; row += kChannels) {
    MatVec<Lanes, Reduction::kNeighbours>(weights, in + row, kChannels, kChannels, out + row);
  }
}

// `plane` is both an addend and the result. A NaN sum comes out as 0, through Relu.
template <class Lanes, int kChannels>
void AddRelu(const float* shortcut, int frames, float* plane) {
  for (int i = 0; i < frames * kChannels; i += Lanes::kWidth) {
    Lanes::Store(plane + i, Relu<Lanes>(Lanes::Load(plane + i) + Lanes::Load(shortcut + i)));
  }
}

}  // namespace quorvelex::speaker
