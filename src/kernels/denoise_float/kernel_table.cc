#include "kernels/denoise_float/kernel_table.h"

#include "kernels/denoise_float/install.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const FloatKernelTable& InstallFloatKernels(CpuFeatureLevel level) {
  static constinit FloatKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx)) {
    InstallFloatKernelsAvx(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse41)) {
    InstallFloatKernelsSse41(table);
  } else {
    denoise_float::Install<simd::Scalar>(table);
  }
  return table;
}

}  // namespace quorvelex
