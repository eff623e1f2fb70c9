/*
 * Holds one static table for each quantized denoise network and has it filled with the widest
 * build that suits the CPU level. The installers return a reference to that table, so a later call
 * refills what earlier callers still refer to.
 */
#include "kernels/quantize/kernel_tables.h"

#include "kernels/quantize/install.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const QuantizeAutoKernelTable& InstallQuantizeAutoKernels(CpuFeatureLevel level) {
  // constinit makes the compiler reject a table that would need run-time code to initialise it.
  static constinit QuantizeAutoKernelTable table;
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx2, InstallQuantizeAutoKernelsAvx2},
                      {CpuFeatureBit::Sse41, InstallQuantizeAutoKernelsSse41}},
                     quantize_auto::Install<simd::Scalar>);
  return table;
}

const QuantizeKernelTable& InstallQuantizeKernels(CpuFeatureLevel level) {
  static constinit QuantizeKernelTable table;
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx2, InstallQuantizeKernelsAvx2},
                      {CpuFeatureBit::Sse41, InstallQuantizeKernelsSse41}},
                     mode4::Install<simd::Scalar>);
  return table;
}

}  // namespace quorvelex
