#pragma once

#include "kernels/layers/float_slots.h"
#include "kernels/share_encoder/temporal_block.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// (in, out, block, history)
using TemporalBlockSlot = KernelSlot<const float*, float*, const TemporalBlockWeights&, float*>;

// The layers of the shared feature encoder, in the order that it runs them. Shapes are those of
// share_encoder/shapes.h.
struct ShareEncoderKernelTable {
  DualInputConvBnSlot DualInputConvBnHardswish;
  GatedDenseSlot SigmoidGatedDense;
  DualInputConvBnSlot DualInputConvBnLeakyRelu;
  std::array<ConvBnSlot, 2> ConvBnHardswishA;  // kPlainEncoders
  ConvBnSlot ConvBnHardswishC;                 // grouped
  ConvBnSlot ConvBnHardswishD;                 // depthwise
  DenseSlot PointwiseConvBias;
  ConvBnSlot ConvBnHardswishB;  // weights [tap][in][out]
  DenseSlot Dense;
  TemporalBlockSlot TemporalConvBlock;
};

// Fills the process-wide table with the AVX, SSE2 or plain build, and returns it. The vector
// builds announce themselves on standard output.
const ShareEncoderKernelTable& InstallShareEncoderKernels(CpuFeatureLevel level);

void InstallShareEncoderKernelsAvx(ShareEncoderKernelTable& table);

}  // namespace quorvelex
