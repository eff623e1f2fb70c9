/*
 * Owns the one float table of the process and fills it for the given processor level.
 */
#include "kernels/denoise_float/kernel_table.h"

#include "kernels/denoise_float/install.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const FloatKernelTable& InstallFloatKernels(CpuFeatureLevel level) {
  // Slots start null, so no kernel may be called before the install below.
  static constinit FloatKernelTable table;
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx, InstallFloatKernelsAvx},
                      {CpuFeatureBit::Sse41, InstallFloatKernelsSse41}},
                     denoise_float::Install<simd::Scalar>);
  return table;
}

}  // namespace quorvelex
