/*
 * Owns the one upper-band table of the process and fills it for the given processor level.
 */
#include "kernels/high_band/kernel_table.h"

#include "kernels/quantize/install.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const HighBandKernelTable& InstallHighBandKernels(CpuFeatureLevel level) {
  // Constant initialisation needs no first-call guard, and static storage keeps the returned
  // reference valid.
  static constinit HighBandKernelTable table;
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx2, InstallHighBandKernelsAvx2},
                      {CpuFeatureBit::Sse41, InstallHighBandKernelsSse41}},
                     [](HighBandKernelTable& plain) { high_band::Install<simd::Scalar>(plain); });
  return table;
}

}  // namespace quorvelex
