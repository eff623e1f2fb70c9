#pragma once

#include <array>

#include "kernels/denoise_float/shapes.h"
#include "kernels/layers/float_slots.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// The layers of the float denoise networks. Shapes are compiled in, so an operation that serves
// several layers has one entry for each of the shapes that its comment names.
struct FloatKernelTable {
  DualInputConvBnSlot CausalConvBnHardswish;
  GatedDenseSlot SigmoidGatedDense;
  DualInputConvBnSlot DualInputConvBnLeakyRelu;
  std::array<ConvBnSlot, 2> ConvBnHardswishA;  // kPlainEncoders
  ConvBnSlot ConvBnHardswishB;                 // position-major output
  ConvBnSlot ConvBnHardswishC;                 // grouped
  ConvBnSlot ConvBnHardswishD;                 // depthwise
  std::array<DenseSlot, 2> PointwiseConvBias;  // kBiasLayers
  GruSlot GruCell;
  std::array<DualInputConvBnSlot, 5> SkipConvBnHardswishA;  // kSkipJoins
  // The joins with a residual input, in the shapes of the first skip join and of the bottleneck
  // join. None of the present networks has one.
  ResidualConvBnSlot SkipResidualConvBnHardswishA;
  ResidualConvBnSlot SkipResidualConvBnHardswishB;
  DualInputConvBnSlot SkipConvBnHardswishB;    // position-major inputs
  std::array<ConvBnSlot, 4> ConvBnHardswishE;  // kPlainDecoders
  std::array<ConvBnSlot, 2> ConvBnHardswishF;  // kGroupedDecoders
};

// Fills the process-wide table with the AVX, SSE4.1 or plain build, and returns it.
const FloatKernelTable& InstallFloatKernels(CpuFeatureLevel level);

void InstallFloatKernelsSse41(FloatKernelTable& table);
void InstallFloatKernelsAvx(FloatKernelTable& table);

}  // namespace quorvelex
