// The backbone's convolutions. The plain build adds an output's products one after another, tap by
// tap. The vector builds keep a partial sum per lane and tap, and join them as described here.
#pragma once

#include "kernels/layers/dense.h"
#include "kernels/speaker/layers.h"

namespace quorvelex::speaker {

// Outputs go in blocks of eight; those past the last block are summed in order in every build.
template <class Lanes>
void PointwiseConv1d(InputRows in, const Conv1dWeights& conv, int frames, OutputRows out) {
  constexpr int kBlock = 8;
  const int inputs = conv.config.in_channels;
  const int rest = conv.config.out_channels % kBlock;
  const int blocked = conv.config.out_channels - rest;
  for (int first = 0; first < blocked; first += kBlock) {
    for (int t = 0; t < frames; ++t) {
      MatVec<Lanes, Reduction::kNeighbours>(conv.weights + first * inputs, in.Row(t), inputs,
                                            kBlock, out.Row(t) + first);
    }
  }
  for (int t = 0; t < frames; ++t) {
    MatVec<typename Lanes::Tail>(conv.weights + blocked * inputs, in.Row(t), inputs, rest,
                                 out.Row(t) + blocked);
  }
}

template <class Lanes>
void CamLayerConv(const DenseWeights& layer, const float* in, int inputs, int outputs, float* out) {
  Dense<Lanes, Reduction::kNeighbours>(layer, in, inputs, outputs, out);
}

// The partial sums of four output channels.
template <class Lanes>
struct FourSums {
  QUORVELEX_INLINE FourSums operator+(const FourSums& other) const {
    return {{of[0] + other.of[0], of[1] + other.of[1], of[2] + other.of[2], of[3] + other.of[3]}};
  }

  QUORVELEX_INLINE __m128 JoinLanes() const {
    if constexpr (Lanes::kWidth == 8) {
      return Lanes::SumMirrored(of[0], of[1], of[2], of[3]);
    } else {
      return SumLanes<Lanes, Reduction::kNeighbours>(of);
    }
  }

  typename Lanes::Float of[4];
};

// What four output channels of one frame are made from.
template <class Lanes, int kTaps>
struct TapProducts {
  // Adds a tap's products to `sums`: one vector of input channels every `step`, from `first` on.
  QUORVELEX_INLINE FourSums<Lanes> Add(FourSums<Lanes> sums, int tap, int first, int step) const {
    const int frame = first_frame + tap * dilation;
    if (frame < 0 || frame >= frames) return sums;
    const float* row = in.Row(frame);
    const int offset = tap * tap_stride;
    for (int c = first; c < channels; c += step) {
      const auto x = Lanes::Load(row + c);
#pragma GCC unroll 4
      for (int o = 0; o < 4; ++o) sums.of[o] += Lanes::Load(weights[o] + offset + c) * x;
    }
    return sums;
  }

  QUORVELEX_INLINE FourSums<Lanes> Of(int tap) const { return Add({}, tap, 0, Lanes::kWidth); }

  // The lower or upper four of every eight input channels.
  QUORVELEX_INLINE FourSums<Lanes> Lower(int tap) const { return Add({}, tap, 0, 8); }
  QUORVELEX_INLINE FourSums<Lanes> Upper(int tap) const { return Add({}, tap, 4, 8); }

  QUORVELEX_INLINE FourSums<Lanes> InOrder() const {
    FourSums<Lanes> sums = {};
    for (int tap = 0; tap < kTaps; ++tap) sums = Add(sums, tap, 0, 1);
    return sums;
  }

  InputRows in;
  int frames;
  int channels;
  int first_frame;  // that tap 0 reads; below zero in the padding
  int dilation;
  int tap_stride;           // floats from one tap's weights to the next's
  const float* weights[4];  // each output channel's row of tap 0
};

template <class Lanes>
struct TdnnTaps {
  static constexpr int kCount = 5;

  QUORVELEX_INLINE static FourSums<Lanes> Sum(const TapProducts<Lanes, kCount>& taps) {
    if constexpr (Lanes::kWidth == 1) {
      return taps.InOrder();
    } else {
      return (taps.Of(4) + (taps.Of(0) + taps.Of(1))) + (taps.Of(2) + taps.Of(3));
    }
  }
};

template <class Lanes>
struct CamLocalTaps {
  static constexpr int kCount = 3;

  QUORVELEX_INLINE static FourSums<Lanes> Sum(const TapProducts<Lanes, kCount>& taps) {
    if constexpr (Lanes::kWidth == 1) {
      return taps.InOrder();
    } else if constexpr (Lanes::kWidth == 4) {
      return ((taps.Lower(0) + taps.Lower(1)) + (taps.Lower(2) + taps.Upper(0))) +
             (taps.Upper(1) + taps.Upper(2));
    } else {
      return (taps.Of(0) + taps.Of(1)) + taps.Of(2);
    }
  }
};

// Makes four output channels at a time.
template <class Lanes, class Taps>
void TapConv1d(InputRows in, const Conv1dWeights& conv, int frames, OutputRows out) {
  const Conv1dConfig config = conv.config;
  const int channels = config.in_channels;
  const int out_frames = config.OutputFrames(frames);
  for (int first = 0; first < config.out_channels; first += 4) {
    const int outputs = config.out_channels - first < 4 ? config.out_channels - first : 4;
    TapProducts<Lanes, Taps::kCount> taps = {
        in, frames, channels, 0, config.dilation, config.out_channels * channels, {}};
    for (int o = 0; o < 4; ++o) {
      // A last, short group repeats its first channel.
      taps.weights[o] = conv.weights + (first + (o < outputs ? o : 0)) * channels;
    }
    for (int t = 0; t < out_frames; ++t) {
      taps.first_frame = t * config.stride - config.padding;
      const __m128 sums = Taps::Sum(taps).JoinLanes();
      float* to = out.Row(t) + first;
      if (outputs == 4) {
        simd::Sse2::Store(to, sums);
      } else {
        for (int o = 0; o < outputs; ++o) to[o] = sums[o];
      }
    }
  }
}

}  // namespace quorvelex::speaker
