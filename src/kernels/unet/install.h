// Fills a UnetKernelTable with one build. Included only by the per-build files.
#pragma once

#include "kernels/layers/gru.h"
#include "kernels/unet/unet_float_convs.h"
#include "kernels/unet/unet_kernel_table.h"
#include "kernels/unet/unet_quant_layers.h"
#include "kernels/unet/unet_spectral_stages.h"

namespace quorvelex::unet_kernels {

// The shapes of the integer layers as the shared convolution sees them: inputs already padded
// with their zero points, so that it pads nothing. Up-convolutions are given one phase, three taps
// around each input position.
constexpr LayerShape Strided(int in_width, int in_channels, int out_channels, int groups = 1) {
  // Five taps at stride 2 fit (in_width - 5) / 2 + 1 times, which is (in_width - 3) / 2: a padded
  // width of 259 gives 128 outputs. An output sees only its own group's inputs, so in_channels
  // must be a multiple of groups, or the division drops the remainder.
  return {.in_width = in_width,
          .out_width = (in_width - 3) / 2,
          .out_channels = out_channels,
          .in_channels = in_channels / groups,
          .kernel = 5,
          .stride = 2,
          .groups = groups};
}

constexpr LayerShape UpPhase(int out_width, int in_channels, int out_channels, int groups = 1) {
  // Three taps around each position reach one input past both ends, so 4 outputs need 6 inputs.
  return {.in_width = out_width + 2,
          .out_width = out_width,
          .out_channels = out_channels,
          .in_channels = in_channels / groups,
          .kernel = 3,
          .groups = groups};
}

// Each strided input is the preceding output width plus 3 of padding: 128 + 3 = 131, 64 + 3 = 67,
// down to 8 + 3 = 11. Channel counts chain the same way, so changing one shape means changing its
// neighbour.
inline constexpr LayerShape kEncoder128 = Strided(259, 8, 8);
inline constexpr LayerShape kEncoder64 = Strided(131, 8, 16);
inline constexpr LayerShape kEncoder32 = Strided(67, 16, 32);
inline constexpr LayerShape kEncoder16 = Strided(35, 32, 64, 4);
inline constexpr LayerShape kEncoder8 = Strided(19, 64, 64, 64);
inline constexpr LayerShape kPointwise8 = Pointwise(8, 64, 64);
inline constexpr LayerShape kEncoder4 = Strided(11, 64, 64);

// From kMix8 on, the input channels are the sum of the encoder's and the up-convolution's at that
// width: kMix16 takes 64 + 32 = 96, kMix128 takes 8 + 16 = 24.
inline constexpr LayerShape kMix4 = Pointwise(4, 128, 32);
inline constexpr LayerShape kMix8 = Pointwise(8, 128, 32);
inline constexpr LayerShape kMix16 = Pointwise(16, 96, 32);
inline constexpr LayerShape kMix32 = Pointwise(32, 64, 32);
inline constexpr LayerShape kMix64 = Pointwise(64, 48, 32);
inline constexpr LayerShape kMix128 = Pointwise(128, 24, 16);

// Widths are per phase, half of the layer's output: kUp8 makes 4 positions per phase, 8 in all.
// The input channels equal the output channels of the mix one level down.
inline constexpr LayerShape kUp8 = UpPhase(4, 32, 64);
inline constexpr LayerShape kUp16 = UpPhase(8, 32, 32, 4);
inline constexpr LayerShape kUp32 = UpPhase(16, 32, 32);
inline constexpr LayerShape kUp64 = UpPhase(32, 32, 32, 4);
inline constexpr LayerShape kUp128 = UpPhase(64, 32, 16);
// The last one has one padding position less before its upsampled input: phase 0 covers 128
// inputs, phase 1 only 127, one position further on.
inline constexpr LayerShape kUp255Even = UpPhase(128, 16, 8);
inline constexpr LayerShape kUp255Odd = UpPhase(127, 16, 8);

template <class Lanes>
void GruStep(const float* x, float* h, const float* const* weights, const UnetLayerShape* shape) {
  const int inputs = shape->fields[0];
  const int units = shape->fields[1];
  // Without units there is no state to update, and h stays as it was.
  if (units < 1) return;
  // The weights arrive as w_ih, w_hh, b_ih, b_hh and are regrouped so that each matrix sits with
  // its own bias: 0 with 2, 1 with 3.
  GruCell<Lanes, UpdateFirstGru>(
      x, h, GruWeights{inputs, units, {weights[0], weights[2]}, {weights[1], weights[3]}});
}

template <class Lanes>
void Install(UnetKernelTable& table) {
  // A slot added to UnetKernelTable needs its assignment here, or no build fills it.
  table.InputConv3Frame = UnetInputConv<Lanes, true>;
  table.BottleneckGruStep = GruStep<Lanes>;
  table.OutputConv = UnetOutputConv<Lanes>;
  table.ApplyMask = ApplyMask<Lanes>;
  table.CompressInput = CompressInput<Lanes>;
  table.InputConv1Frame = UnetInputConv<Lanes, false>;

  table.EncoderConv128 = UnetQuantConvKernel<Lanes, kEncoder128>;
  table.EncoderConv64 = UnetQuantConvKernel<Lanes, kEncoder64>;
  table.EncoderConv32 = UnetQuantConvKernel<Lanes, kEncoder32>;
  table.EncoderConv4 = UnetQuantConvKernel<Lanes, kEncoder4>;
  table.DecoderUpConv8 = UnetQuantUpConvKernel<Lanes, kUp8>;
  table.DecoderUpConv32 = UnetQuantUpConvKernel<Lanes, kUp32>;
  table.DecoderUpConv128 = UnetQuantUpConvKernel<Lanes, kUp128>;
  // This layer takes two shapes because its phases differ in length: 128 + 127 = 255 outputs.
  table.DecoderUpConv255 = UnetQuantUpConvKernel<Lanes, kUp255Even, kUp255Odd, 1>;
  table.DecoderMix4 = UnetQuantConvKernel<Lanes, kMix4>;
  table.DecoderMix8 = UnetQuantConvKernel<Lanes, kMix8>;
  table.DecoderMix16 = UnetQuantConvKernel<Lanes, kMix16>;
  table.DecoderMix32 = UnetQuantConvKernel<Lanes, kMix32>;
  table.DecoderMix64 = UnetQuantConvKernel<Lanes, kMix64>;
  table.DecoderMix128 = UnetQuantConvKernel<Lanes, kMix128>;
  table.EncoderConv16 = UnetQuantGroupedKernel<Lanes, kEncoder16>;
  table.DecoderUpConv16 = UnetQuantGroupedUpConvKernel<Lanes, kUp16>;
  table.DecoderUpConv64 = UnetQuantGroupedUpConvKernel<Lanes, kUp64>;
  // With 64 groups over 64 channels each output reads a single input channel; the pointwise layer
  // that follows mixes them.
  table.EncoderConv8 = UnetQuantDepthwiseKernel<Lanes, kEncoder8>;
  table.EncoderPointwise8 = UnetQuantPointwiseKernel<Lanes, kPointwise8>;
}

}  // namespace quorvelex::unet_kernels
