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

// The partial sums of four output channels, in each of kFrames output frames.
template <class Lanes, int kFrames>
struct FourSums {
  QUORVELEX_INLINE FourSums operator+(const FourSums& other) const {
    FourSums sum;
    for (int f = 0; f < kFrames; ++f) {
      for (int o = 0; o < 4; ++o) sum.of[f][o] = of[f][o] + other.of[f][o];
    }
    return sum;
  }

  QUORVELEX_INLINE __m128 JoinLanes(int frame) const {
    const auto& four = of[frame];
    if constexpr (Lanes::kWidth == 8) {
      return Lanes::SumMirrored(four[0], four[1], four[2], four[3]);
    } else {
      return SumLanes<Lanes, Reduction::kNeighbours>(four);
    }
  }

  typename Lanes::Float of[kFrames][4];
};

// Four output channels of a convolution, and where their inputs and weights lie.
struct TapGroup {
  InputRows in;
  int frames;
  int channels;
  int stride;  // input frames from one output frame to the next
  int dilation;
  int tap_stride;           // floats from one tap's weights to the next's
  const float* weights[4];  // each output channel's row of tap 0
};

// What the group's outputs in kFrames neighbouring output frames are made from. The frames share
// each load of the weights; every sum still takes its products in the same order.
template <class Lanes, int kTaps, int kFrames>
struct TapProducts {
  using Sums = FourSums<Lanes, kFrames>;

  // Adds a tap's products to `sums`: one vector of input channels every `step`, from `first` on.
  // A single frame skips a tap in the padding; several frames must have every tap in the input.
  QUORVELEX_INLINE Sums Add(Sums sums, int tap, int first, int step) const {
    const float* rows[kFrames];
    for (int f = 0; f < kFrames; ++f) {
      const int frame = first_frame + f * group.stride + tap * group.dilation;
      if (kFrames == 1 && (frame < 0 || frame >= group.frames)) return sums;
      rows[f] = group.in.Row(frame);
    }
    const int offset = tap * group.tap_stride;
    for (int c = first; c < group.channels; c += step) {
      typename Lanes::Float x[kFrames];
      for (int f = 0; f < kFrames; ++f) x[f] = Lanes::Load(rows[f] + c);
#pragma GCC unroll 4
      for (int o = 0; o < 4; ++o) {
        const auto w = Lanes::Load(group.weights[o] + offset + c);
        for (int f = 0; f < kFrames; ++f) sums.of[f][o] += w * x[f];
      }
    }
    return sums;
  }

  QUORVELEX_INLINE Sums Of(int tap) const { return Add({}, tap, 0, Lanes::kWidth); }

  // The lower or upper four of every eight input channels.
  QUORVELEX_INLINE Sums Lower(int tap) const { return Add({}, tap, 0, 8); }
  QUORVELEX_INLINE Sums Upper(int tap) const { return Add({}, tap, 4, 8); }

  QUORVELEX_INLINE Sums InOrder() const {
    Sums sums = {};
    for (int tap = 0; tap < kTaps; ++tap) sums = Add(sums, tap, 0, 1);
    return sums;
  }

  const TapGroup& group;
  int first_frame;  // that tap 0 of the first frame reads; below zero in the padding
};

// Frames taken at once share each load of the weights. That pays where a tap reads many channels
// (the plain and SSE2 builds gain most); the masking layer's 32 are too few.
template <class Lanes>
struct TdnnTaps {
  static constexpr int kCount = 5;
  static constexpr int kFramesAtOnce = 2;

  template <int kFrames>
  QUORVELEX_INLINE static auto Sum(const TapProducts<Lanes, kCount, kFrames>& taps) {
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
  static constexpr int kFramesAtOnce = 1;

  template <int kFrames>
  QUORVELEX_INLINE static auto Sum(const TapProducts<Lanes, kCount, kFrames>& taps) {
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

QUORVELEX_INLINE void StoreOutputs(__m128 sums, int outputs, float* to) {
  if (outputs == 4) {
    simd::Sse2::Store(to, sums);
  } else {
    for (int o = 0; o < outputs; ++o) to[o] = sums[o];
  }
}

// Makes the group's outputs in kFrames frames from `t` on, and returns the frame after them.
template <class Lanes, class Taps, int kFrames>
QUORVELEX_INLINE int MakeFrames(const TapGroup& group, int first_frame, int t, int first,
                                int outputs, OutputRows out) {
  const auto sums = Taps::Sum(TapProducts<Lanes, Taps::kCount, kFrames>{group, first_frame});
  for (int f = 0; f < kFrames; ++f)
    StoreOutputs(sums.JoinLanes(f), outputs, out.Row(t + f) + first);
  return t + kFrames;
}

// Makes four output channels at a time: as many frames at once as Taps asks for where none of
// them reads the padding, else one.
template <class Lanes, class Taps>
void TapConv1d(InputRows in, const Conv1dWeights& conv, int frames, OutputRows out) {
  constexpr int kAtOnce = Taps::kFramesAtOnce;
  const Conv1dConfig config = conv.config;
  const int channels = config.in_channels;
  const int out_frames = config.OutputFrames(frames);
  const auto first_frame = [&](int t) { return t * config.stride - config.padding; };
  const auto inside = [&](int t) {
    return first_frame(t) >= 0 &&
           first_frame(t + kAtOnce - 1) + (Taps::kCount - 1) * config.dilation < frames;
  };
  for (int first = 0; first < config.out_channels; first += 4) {
    const int outputs = config.out_channels - first < 4 ? config.out_channels - first : 4;
    TapGroup group = {
        in, frames, channels, config.stride, config.dilation, config.out_channels * channels};
    for (int o = 0; o < 4; ++o) {
      // A last, short group repeats its first channel.
      group.weights[o] = conv.weights + (first + (o < outputs ? o : 0)) * channels;
    }
    for (int t = 0; t < out_frames;) {
      t = kAtOnce > 1 && t + kAtOnce <= out_frames && inside(t)
              ? MakeFrames<Lanes, Taps, kAtOnce>(group, first_frame(t), t, first, outputs, out)
              : MakeFrames<Lanes, Taps, 1>(group, first_frame(t), t, first, outputs, out);
    }
  }
}

}  // namespace quorvelex::speaker
