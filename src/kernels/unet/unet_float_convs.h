// The spectral U-Net's float convolutions along frequency: the input layer, over one or three
// frames of the plane history, with hard-swish; and the output layer, to the two mask rows, with
// ELU. Both fold a batch norm.
//
// The plain build sums tap by tap into the output element. The others take five taps of whole
// vectors of positions at once as ((w3 x3 + w4 x4) + ((w1 x1 + w2 x2) + (w0 x0 + acc))), and
// evaluate the activations without divisions or library calls; positions past the last whole
// vector take the plain way.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/layers/activations.h"
#include "kernels/unet/unet_records.h"

namespace quorvelex {
namespace unet_float_internal {

struct FloatConvGeometry {
  int bins_out;
  int channels_out;
  int channels_in;
  int taps;
  int frames;
  int stride;
  int row;  // padded input row: padding before + bins in + padding after
};

// `frames` tells an input record of three frames, which has one field more before the stride.
QUORVELEX_INLINE FloatConvGeometry GeometryOf(const UnetLayerShape& shape, bool three_frames) {
  const auto& f = shape.fields;
  const int more = three_frames ? 1 : 0;
  return {f[1],
          f[2],
          f[3],
          f[4],
          three_frames ? f[5] : 1,
          f[5 + more],
          f[6 + more] + f[0] + f[7 + more]};
}

// Adds one input row's taps into one output row.
template <class Lanes>
QUORVELEX_INLINE void AddRow(const float* x, const float* w, const FloatConvGeometry& g,
                             float* out) {
  int j = 0;
  if constexpr (Lanes::kWidth > 1) {
    if (g.taps == 5 && g.stride == 1) {
      const auto w0 = Lanes::Splat(w[0]);
      const auto w1 = Lanes::Splat(w[1]);
      const auto w2 = Lanes::Splat(w[2]);
      const auto w3 = Lanes::Splat(w[3]);
      const auto w4 = Lanes::Splat(w[4]);
      for (; j + Lanes::kWidth <= g.bins_out; j += Lanes::kWidth) {
        const float* at = x + j;
        const auto acc = Lanes::Load(out + j);
        const auto near = w0 * Lanes::Load(at) + acc;
        const auto middle = w1 * Lanes::Load(at + 1) + w2 * Lanes::Load(at + 2);
        const auto far = w3 * Lanes::Load(at + 3) + w4 * Lanes::Load(at + 4);
        Lanes::Store(out + j, far + (middle + near));
      }
    }
  }
  for (; j < g.bins_out; ++j) {
    float acc = out[j];
    for (int k = 0; k < g.taps; ++k) acc = acc + w[k] * x[j * g.stride + k];
    out[j] = acc;
  }
}

template <class Lanes>
QUORVELEX_INLINE void Convolve(const float* in, float* out, int out_stride, int out_offset,
                               const UnetFloatConv& layer, const FloatConvGeometry& g) {
  for (int o = 0; o < g.channels_out; ++o) {
    float* row = out + o * out_stride + out_offset;
    for (int t = 0; t < g.frames; ++t) {
      for (int c = 0; c < g.channels_in; ++c) {
        const float* w = layer.weights + ((o * g.frames + t) * g.channels_in + c) * g.taps;
        AddRow<Lanes>(in + (t * g.channels_in + c) * g.row, w, g, row);
      }
    }
  }
}

template <class Lanes>
QUORVELEX_INLINE auto Normalised(const UnetFloatConv& layer, int o, typename Lanes::Float sum) {
  return (sum + layer.bias[o]) * layer.scale[o] + layer.shift[o];
}

// Hard-swish of whole vectors, then of single positions.
template <class Lanes>
QUORVELEX_INLINE void HardswishRow(const UnetFloatConv& layer, int o, int count, float* row) {
  using One = typename Lanes::Tail;
  int j = 0;
  if constexpr (Lanes::kWidth > 1) {
    for (; j + Lanes::kWidth <= count; j += Lanes::kWidth) {
      Lanes::Store(row + j, Hardswish<Lanes>(Normalised<Lanes>(layer, o, Lanes::Load(row + j))));
    }
  }
  for (; j < count; ++j) row[j] = Hardswish<One>(Normalised<One>(layer, o, row[j]));
}

template <class Lanes>
QUORVELEX_INLINE void EluRow(const UnetFloatConv& layer, int o, int count, float* row) {
  using One = typename Lanes::Tail;
  int j = 0;
  if constexpr (Lanes::kWidth > 1) {
    const auto zero = Lanes::Splat(0.0f);
    for (; j + Lanes::kWidth <= count - 1; j += Lanes::kWidth) {
      const auto y = Normalised<Lanes>(layer, o, Lanes::Load(row + j));
      // Below zero only, so that NaN gives 0; at zero both forms give 0.
      const auto below = Lanes::SelectLess(y, zero, PolynomialExp<Lanes>(y) - 1.0f, zero);
      Lanes::Store(row + j, Lanes::Max(y, zero) + below);
    }
  }
  for (; j < count; ++j) {
    const float y = Normalised<One>(layer, o, row[j]);
    row[j] = y > 0.0f ? y : std::exp(y) - 1.0f;
  }
}

}  // namespace unet_float_internal

// `planes` holds frames of six planes of `row` floats; `out` gets channels_out rows of `out_stride`
// floats, output j at `out_offset` + j and zeros elsewhere.
template <class Lanes, bool kThreeFrames>
void UnetInputConv(const float* planes, float* out, const UnetFloatConv* layer,
                   const UnetLayerShape* shape, int32_t out_stride, int32_t out_offset) {
  const auto g = unet_float_internal::GeometryOf(*shape, kThreeFrames);
  std::memset(out, 0, sizeof(float) * g.channels_out * out_stride);
  unet_float_internal::Convolve<Lanes>(planes, out, out_stride, out_offset, *layer, g);
  for (int o = 0; o < g.channels_out; ++o) {
    unet_float_internal::HardswishRow<Lanes>(*layer, o, g.bins_out,
                                             out + o * out_stride + out_offset);
  }
}

// `in` holds channels_in padded rows; `out` gets channels_out unpadded rows.
template <class Lanes>
void UnetOutputConv(const float* in, float* out, const UnetFloatConv* layer,
                    const UnetLayerShape* shape) {
  const auto g = unet_float_internal::GeometryOf(*shape, false);
  std::memset(out, 0, sizeof(float) * g.channels_out * g.bins_out);
  unet_float_internal::Convolve<Lanes>(in, out, g.bins_out, 0, *layer, g);
  for (int o = 0; o < g.channels_out; ++o) {
    unet_float_internal::EluRow<Lanes>(*layer, o, g.bins_out, out + o * g.bins_out);
  }
}

}  // namespace quorvelex
