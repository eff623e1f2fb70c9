/*
 * Gives InstallWidestBuild the vector installers, widest first, and the plain one as the fallback,
 * to choose from by CPU level.
 */
#include "kernels/light_zero_pai/kernel_table.h"

#include "kernels/light_zero_pai/install.h"
#include "kernels/simd/sse2.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const LightZeroPaiKernelTable& InstallLightZeroPaiKernels(CpuFeatureLevel level) {
  // Constant-initialised, so it needs no first-call setup; every call returns this same object.
  static constinit LightZeroPaiKernelTable table;
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx, InstallLightZeroPaiKernelsAvx},
                      {CpuFeatureBit::Sse2, light_zero_pai::Install<simd::Sse2>}},
                     light_zero_pai::Install<simd::Scalar>);
  return table;
}

}  // namespace quorvelex
