// The process-wide table of the spectral U-Net's layers, one slot per layer, with a plain, an
// SSE4.1 and an AVX2 build of each.
#pragma once

#include <cstdint>

#include "kernels/kernel_slot.h"
#include "kernels/unet/unet_records.h"

namespace quorvelex {

using UnetCompressSlot = KernelSlot<float*, int32_t, int32_t, uint32_t>;
// (planes, out, layer, shape, out_stride, out_offset)
using UnetInputConvSlot =
    KernelSlot<const float*, float*, const UnetFloatConv*, const UnetLayerShape*, int32_t, int32_t>;
// (x, h, {w_ih, w_hh, b_ih, b_hh}, shape)
using UnetGruSlot = KernelSlot<const float*, float*, const float* const*, const UnetLayerShape*>;
using UnetOutputConvSlot =
    KernelSlot<const float*, float*, const UnetFloatConv*, const UnetLayerShape*>;
// (x_re, x_im, masked_out, mask_re, mask_im, aux_out, mode)
using UnetMaskSlot =
    KernelSlot<const float*, const float*, float*, float*, float*, float*, uint32_t>;
// (in, out, conv, activation, out_offset)
using UnetQuantSlot =
    KernelSlot<const int16_t*, int16_t*, const UnetQuantConv*, const UnetActivationTable*, int32_t>;
// (in, out, conv, batch_norm, activation, out_offset)
using UnetGroupedSlot = KernelSlot<const int16_t*, int16_t*, const UnetQuantConv*,
                                   const UnetQuantBatchNorm*, const UnetActivationTable*, int32_t>;
// (in, out, conv, activation)
using UnetDepthwiseSlot =
    KernelSlot<const int16_t*, int16_t*, const UnetQuantConv*, const UnetActivationTable*>;
using UnetUpConvSlot = UnetDepthwiseSlot;
// (in, out, conv, batch_norm, activation)
using UnetGroupedUpConvSlot = KernelSlot<const int16_t*, int16_t*, const UnetQuantConv*,
                                         const UnetQuantBatchNorm*, const UnetActivationTable*>;

struct UnetKernelTable {
  UnetCompressSlot CompressInput;
  UnetInputConvSlot InputConv3Frame;
  UnetGruSlot BottleneckGruStep;
  UnetOutputConvSlot OutputConv;
  UnetMaskSlot ApplyMask;
  UnetInputConvSlot InputConv1Frame;
  UnetQuantSlot EncoderConv128, EncoderConv64, EncoderConv32, EncoderConv4;
  UnetUpConvSlot DecoderUpConv8, DecoderUpConv32, DecoderUpConv128, DecoderUpConv255;
  UnetQuantSlot DecoderMix4, DecoderMix8, DecoderMix16, DecoderMix32, DecoderMix64, DecoderMix128;
  UnetGroupedSlot EncoderConv16;
  UnetGroupedUpConvSlot DecoderUpConv16, DecoderUpConv64;
  UnetDepthwiseSlot EncoderConv8;
  UnetQuantSlot EncoderPointwise8;
};

// Which build a table holds.
enum class UnetKernelBuild : int32_t { kBaseline = 0, kSse41 = 4, kAvx2 = 32 };

// The build that a processor level chooses: AVX2, else SSE4.1, else the plain one.
UnetKernelBuild UnetKernelBuildFor(uint32_t cpu_level);

// The process-wide table, and what fills it. Every slot is written once with the build chosen, so
// that an instance running beside an `Init` never meets another build.
const UnetKernelTable& UnetKernels();
UnetKernelBuild InstallUnetKernels(uint32_t cpu_level);

// Each writes its build into all slots of a table.
void InstallUnetKernelsBaseline(UnetKernelTable& table);
void InstallUnetKernelsSse41(UnetKernelTable& table);
void InstallUnetKernelsAvx2(UnetKernelTable& table);

}  // namespace quorvelex
