// The layers of the two LightZeroPAI networks, in a process-wide table of plain, SSE2 and AVX
// builds. The builds differ only in the order of their sums and in the exponential of the
// recurrent gates.
#pragma once

#include "kernels/kernel_slot.h"
#include "kernels/layers/float_slots.h"
#include "kernels/light_zero_pai/layers.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

struct LightZeroPaiKernelTable {
  // (layer, in, inputs, outputs, out)
  KernelSlot<const DenseWeights&, const float*, int, int, float*> Dense;
  // (x in place, n, slopes, slope count)
  KernelSlot<float*, int, const float*, int> Prelu;
  // (x in place, n, gamma, beta)
  KernelSlot<float*, int, const float*, const float*> LayerNorm;
  // Rows in the order reset, update, candidate.
  GruSlot GruCell;
  // (in, history, layer, out)
  KernelSlot<const float*, float*, const light_zero_pai::TemporalConvWeights&, float*>
      TemporalConvRmsNormPrelu;
};

// Fills the process-wide table with the AVX, SSE2 or plain build, and returns it.
const LightZeroPaiKernelTable& InstallLightZeroPaiKernels(CpuFeatureLevel level);

void InstallLightZeroPaiKernelsAvx(LightZeroPaiKernelTable& table);

}  // namespace quorvelex
