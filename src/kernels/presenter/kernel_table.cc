/*
 * Offers InstallWidestBuild the AVX2 and SSE4.1 installers, widest first, with the plain build as
 * the fallback.
 */
#include "kernels/presenter/kernel_table.h"

#include "kernels/presenter/install.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const PresenterKernelTable& InstallPresenterKernels(CpuFeatureLevel level) {
  // One object for the whole process, so callers from earlier calls refer to it too.
  static constinit PresenterKernelTable table;
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx2, InstallPresenterKernelsAvx2},
                      {CpuFeatureBit::Sse41, InstallPresenterKernelsSse41}},
                     presenter::Install<simd::Scalar>);
  return table;
}

}  // namespace quorvelex
