/*
 * Offers InstallWidestBuild the AVX and SSE2 installers, widest first, with the plain build as the
 * fallback.
 */
#include "kernels/pse/kernel_table.h"

#include "kernels/pse/install.h"
#include "kernels/simd/sse2.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const PseKernelTable& InstallPseKernels(CpuFeatureLevel level) {
  // Static, so the returned reference stays valid after the call.
  static constinit PseKernelTable table;
  InstallWidestBuild(
      level, table,
      {{CpuFeatureBit::Avx, InstallPseKernelsAvx}, {CpuFeatureBit::Sse2, pse::Install<simd::Sse2>}},
      pse::Install<simd::Scalar>, BuildBanner::kPrinted);
  return table;
}

}  // namespace quorvelex
