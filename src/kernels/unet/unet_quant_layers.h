// The spectral U-Net's integer layers: the shared integer convolution, with this network's own
// requantisation.
//
// A sum plus the folded bias is taken to float, multiplied by one factor, held within reach of
// int32 (NaN at 0), rounded, offset by the output zero point and clamped to [-4096, 4095]; a table
// then applies the activation. The plain build rounds ties away from zero (adding a half in single
// precision), the others to even; the batch-norm stage and the depthwise layer round away from
// zero in every build.
#pragma once

#include <cstdint>

#include "kernels/layers/integer_conv.h"
#include "kernels/layers/rounding.h"
#include "kernels/unet/unet_records.h"

namespace quorvelex {

namespace unet_quant_internal {

// Up-convolutions hold three taps for each of two output phases, taking turns.
inline constexpr int kPhases = 2;

// The sums of a layer whose input is already padded, [out_width][out_channels], requantised in
// place to clamped codes.
template <class Lanes, LayerShape kShape, class Rounding = BuildTieRule, int kTapStep = 1>
QUORVELEX_INLINE void Codes(const int16_t* in, const int16_t* weights, const UnetQuantConv& conv,
                            int32_t* codes) {
  static_assert(kShape.pad_before == 0 && kShape.pad_after == 0 && kShape.upsample == 1);
  static_assert(kShape.out_channels % Lanes::kWidth == 0);
  IntegerConv<Lanes, kShape, kTapStep>(PaddedCodes<Lanes, kShape>(in, 0), weights, codes);
  const auto multiplier = Lanes::Splat(RequantMultiplier(conv));
  const auto zero_point = Lanes::SplatInt(conv.zero_points[2]);
  for (int o = 0; o < kShape.out_channels; o += Lanes::kWidth) {
    const auto bias = Lanes::LoadInt(conv.folded_bias.data() + o);
    for (int x = 0; x < kShape.out_width; ++x) {
      int32_t* place = codes + x * kShape.out_channels + o;
      const auto scaled = HeldToRound<Lanes, RoundingLimit::kWholeFloats>(
          Lanes::ToFloat(Lanes::AddInt(Lanes::LoadInt(place), bias)) * multiplier);
      const auto code = Lanes::AddInt(Rounding::template Round<Lanes>(scaled), zero_point);
      Lanes::StoreInt(place, Lanes::ClampInt(code, kUnetCodeMin, kUnetCodeMax));
    }
  }
}

QUORVELEX_INLINE const int16_t* TableOf(const UnetActivationTable* activation) {
  return activation->table.data() - kUnetCodeMin;
}

// The batch-norm stage of a code, then the activation.
template <class Lanes>
QUORVELEX_INLINE int16_t Normalised(int32_t code, const UnetQuantBatchNorm& norm, int channel,
                                    const int16_t* table) {
  using One = typename Lanes::Tail;
  const float y = static_cast<float>(code) * norm.multiplier[channel] + norm.offset[channel];
  const int32_t c =
      RoundHalfAway<One>(HeldToRound<One, RoundingLimit::kWholeFloats>(y)) + norm.zero_points[2];
  return table[One::ClampInt(c, kUnetCodeMin, kUnetCodeMax)];
}

// Input pointers of an up-convolution point at x[-1]. Phase f of input i goes to 2i + f.
template <class Lanes, LayerShape kShape>
QUORVELEX_INLINE void Phase(const int16_t* in, const UnetQuantConv& conv, int phase,
                            int32_t* codes) {
  Codes<Lanes, kShape, BuildTieRule, kPhases>(
      in, conv.weights + phase * kShape.in_channels * kPackedBlock, conv, codes);
}

}  // namespace unet_quant_internal

// A strided encoder convolution or a decoder mix, with its activation; position n goes to
// out_offset + n. `kShape` is that of the padded input.
template <class Lanes, LayerShape kShape>
void UnetQuantConvKernel(const int16_t* in, int16_t* out, const UnetQuantConv* conv,
                         const UnetActivationTable* activation, int32_t out_offset) {
  alignas(32) int32_t codes[kShape.out_size()];
  unet_quant_internal::Codes<Lanes, kShape>(in, conv->weights, *conv, codes);
  const int16_t* table = unet_quant_internal::TableOf(activation);
  int16_t* to = out + out_offset * kShape.out_channels;
  for (int i = 0; i < kShape.out_size(); ++i) to[i] = table[codes[i]];
}

// The pointwise encoder layer: codes without an activation.
template <class Lanes, LayerShape kShape>
void UnetQuantPointwiseKernel(const int16_t* in, int16_t* out, const UnetQuantConv* conv,
                              const UnetActivationTable* /*activation*/, int32_t out_offset) {
  alignas(32) int32_t codes[kShape.out_size()];
  unet_quant_internal::Codes<Lanes, kShape>(in, conv->weights, *conv, codes);
  int16_t* to = out + out_offset * kShape.out_channels;
  for (int i = 0; i < kShape.out_size(); ++i) to[i] = static_cast<int16_t>(codes[i]);
}

// The depthwise encoder layer, rounding away from zero in every build; output from position 0.
template <class Lanes, LayerShape kShape>
void UnetQuantDepthwiseKernel(const int16_t* in, int16_t* out, const UnetQuantConv* conv,
                              const UnetActivationTable* activation) {
  alignas(32) int32_t codes[kShape.out_size()];
  unet_quant_internal::Codes<Lanes, kShape, TiesAwayFromZero>(in, conv->weights, *conv, codes);
  const int16_t* table = unet_quant_internal::TableOf(activation);
  for (int i = 0; i < kShape.out_size(); ++i) out[i] = table[codes[i]];
}

// The grouped encoder layer: codes, a channel shuffle that deals out the groups in turn, the batch
// norm and the activation.
template <class Lanes, LayerShape kShape>
void UnetQuantGroupedKernel(const int16_t* in, int16_t* out, const UnetQuantConv* conv,
                            const UnetQuantBatchNorm* norm, const UnetActivationTable* activation,
                            int32_t out_offset) {
  constexpr int kChannels = kShape.out_channels;
  alignas(32) int32_t codes[kShape.out_size()];
  unet_quant_internal::Codes<Lanes, kShape>(in, conv->weights, *conv, codes);
  const int16_t* table = unet_quant_internal::TableOf(activation);
  int16_t* to = out + out_offset * kChannels;
  for (int x = 0; x < kShape.out_width; ++x) {
    for (int c = 0; c < kChannels; ++c) {
      const int o = kShape.ShuffledChannel(c);
      to[x * kChannels + o] =
          unet_quant_internal::Normalised<Lanes>(codes[x * kChannels + c], *norm, o, table);
    }
  }
}

// Twofold nearest-neighbour upsampling and five taps, as three taps for each output phase. Phase 0
// reads x[i - 1..i + 1]; phase 1 the same or, with kPhase1Shape one position wider on its left,
// x[i..i + 2]. Outputs 2i + f go from position 0 on.
template <class Lanes, LayerShape kPhase0Shape, LayerShape kPhase1Shape = kPhase0Shape,
          int kPhase1Shift = 0>
void UnetQuantUpConvKernel(const int16_t* in, int16_t* out, const UnetQuantConv* conv,
                           const UnetActivationTable* activation) {
  constexpr int kChannels = kPhase0Shape.out_channels;
  const int16_t* table = unet_quant_internal::TableOf(activation);
  {
    alignas(32) int32_t codes[kPhase0Shape.out_size()];
    unet_quant_internal::Phase<Lanes, kPhase0Shape>(in, *conv, 0, codes);
    for (int x = 0; x < kPhase0Shape.out_width; ++x) {
      for (int o = 0; o < kChannels; ++o)
        out[2 * x * kChannels + o] = table[codes[x * kChannels + o]];
    }
  }
  alignas(32) int32_t codes[kPhase1Shape.out_size()];
  unet_quant_internal::Phase<Lanes, kPhase1Shape>(in + kPhase1Shift * kPhase1Shape.in_channels,
                                                  *conv, 1, codes);
  for (int x = 0; x < kPhase1Shape.out_width; ++x) {
    for (int o = 0; o < kChannels; ++o) {
      out[(2 * x + 1) * kChannels + o] = table[codes[x * kChannels + o]];
    }
  }
}

// The grouped up-convolution: both phases' codes, then the shuffle, the batch norm and the
// activation.
template <class Lanes, LayerShape kShape>
void UnetQuantGroupedUpConvKernel(const int16_t* in, int16_t* out, const UnetQuantConv* conv,
                                  const UnetQuantBatchNorm* norm,
                                  const UnetActivationTable* activation) {
  constexpr int kChannels = kShape.out_channels;
  const int16_t* table = unet_quant_internal::TableOf(activation);
  for (int phase = 0; phase < unet_quant_internal::kPhases; ++phase) {
    alignas(32) int32_t codes[kShape.out_size()];
    unet_quant_internal::Phase<Lanes, kShape>(in, *conv, phase, codes);
    for (int x = 0; x < kShape.out_width; ++x) {
      int16_t* to = out + (2 * x + phase) * kChannels;
      for (int c = 0; c < kChannels; ++c) {
        const int o = kShape.ShuffledChannel(c);
        to[o] = unet_quant_internal::Normalised<Lanes>(codes[x * kChannels + c], *norm, o, table);
      }
    }
  }
}

}  // namespace quorvelex
