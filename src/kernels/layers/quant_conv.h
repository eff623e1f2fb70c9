// The integer layers of the quantized denoise networks, as their kernel tables hold them.
#pragma once

#include <cstdint>

#include "kernels/layers/code_rescale.h"
#include "kernels/layers/integer_conv.h"
#include "kernels/layers/quant_format.h"
#include "kernels/layers/rounding.h"

namespace quorvelex {

// Takes sums to codes within the format's range. `bias` is the lanes' `requant_bias`.
template <class Lanes, class Format>
QUORVELEX_INLINE typename Lanes::Int Requantize(typename Lanes::Int sums,
                                                const typename Lanes::Int64s& bias,
                                                FixedPointRatio ratio, int32_t zero_point) {
  const auto scaled = Lanes::MulAddQ31(sums, Lanes::SplatInt(ratio.multiplier), bias);
  const auto steps = Lanes::ShiftRight(scaled, ratio.shift);
  return Lanes::ClampInt(Lanes::AddInt(steps, Lanes::SplatInt(zero_point)), Format::kMin,
                         Format::kMax);
}

namespace quant_conv_internal {

// The codes of one phase, [phase_width][out_channels], in the parameters `target`. Each of several
// phases has output parameters of its own, and is rescaled; a lone phase already has the target's.
template <class Lanes, class Format, LayerShape kShape>
QUORVELEX_INLINE void PhaseCodes(const PaddedCodes<Lanes, kShape>& in, const QuantLayer& layer,
                                 QuantParams target, int32_t* codes) {
  IntegerConv<Lanes, kShape>(in, layer.weights, codes);

  constexpr int kWidth = kShape.phase_width();
  const FixedPointRatio ratio = layer.ratio;
  const int32_t zero_point = layer.output.zero_point;
  const CodeRescale rescale(layer.output, target);
  for (int o = 0; o < kShape.out_channels; o += Lanes::kWidth) {
    const auto bias = Lanes::LoadInt64s(layer.requant_bias.data() + o);
#pragma GCC unroll 1
    for (int x = 0; x < kWidth; ++x) {
      int32_t* place = codes + x * kShape.out_channels + o;
      auto code = Requantize<Lanes, Format>(Lanes::LoadInt(place), bias, ratio, zero_point);
      if constexpr (kShape.phases > 1) {
        code =
            Lanes::ClampInt(rescale.Apply<Lanes, BuildTieRule>(code), Format::kMin, Format::kMax);
      }
      Lanes::StoreInt(place, code);
    }
  }
}

}  // namespace quant_conv_internal

// Pads, convolves, requantises and activates. Phase p of input position x goes to output position
// x * phases + p.
template <class Lanes, LayerShape kShape, class Format>
void QuantConv(const int16_t* in, int16_t* out, const QuantLayerBundle<Format>& layer) {
  constexpr int kChannels = kShape.out_channels;
  const PaddedCodes<Lanes, kShape> padded(in, layer.phases[0].input.zero_point);
  const typename Format::Entry* table = layer.lut.table.data() - Format::kMin;
#pragma GCC unroll 1
  for (int p = 0; p < kShape.phases; ++p) {
    alignas(32) int32_t codes[kShape.phase_width() * kChannels];
    quant_conv_internal::PhaseCodes<Lanes, Format, kShape>(padded, layer.phases[p], layer.lut.input,
                                                           codes);
    for (int x = 0; x < kShape.phase_width(); ++x) {
      int16_t* row = out + (x * kShape.phases + p) * kChannels;
#pragma GCC unroll 8
      for (int o = 0; o < kChannels; ++o) row[o] = table[codes[x * kChannels + o]];
    }
  }
}

// A grouped layer whose channels are shuffled and batch-normalised before the activation.
template <class Lanes, LayerShape kShape>
void QuantConvBn(const int16_t* in, int16_t* out, const QuantLayerBundle<Codes8>& layer) {
  static_assert(kShape.phases == 1);
  constexpr int kChannels = kShape.out_channels;
  const QuantLayer& conv = layer.phases[0];
  alignas(32) int32_t codes[kShape.out_size()];
  quant_conv_internal::PhaseCodes<Lanes, Codes8, kShape>(
      PaddedCodes<Lanes, kShape>(in, conv.input.zero_point), conv, conv.output, codes);
  for (int c = 0; c < kChannels; ++c) {
    const int o = kShape.ShuffledChannel(c);
    const uint8_t* norm = layer.batch_norm.table[o].data();
    for (int x = 0; x < kShape.out_width; ++x) {
      out[x * kChannels + o] = layer.lut.table[norm[codes[x * kChannels + c]]];
    }
  }
}

}  // namespace quorvelex
