#pragma once

#include "kernels/layers/float_slots.h"
#include "kernels/pse/head_layers.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// The layers of the speaker-conditioned denoise head. Shapes are those of pse/shapes.h.
struct PseKernelTable {
  DenseSlot PointwiseConvBias;  // kMaskPart
  GruSlot GruCell;              // gate rows reset, update, candidate
  KernelSlot<const float*, const float*, float*, const DensePreluWeights&> ConcatDensePrelu;
  std::array<KernelSlot<const float*, float*, const DensePreluWeights&>, 2> DensePrelu;  // kDenses
};

// Fills the process-wide table with the AVX, SSE2 or plain build, and returns it. The vector
// builds announce themselves on standard output.
const PseKernelTable& InstallPseKernels(CpuFeatureLevel level);

void InstallPseKernelsAvx(PseKernelTable& table);

}  // namespace quorvelex
