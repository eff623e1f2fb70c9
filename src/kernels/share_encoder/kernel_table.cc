/*
 * Picks the kernels of the shared feature encoder by CPU level into one static table that each
 * call returns.
 */
#include "kernels/share_encoder/kernel_table.h"

#include "kernels/share_encoder/install.h"
#include "kernels/simd/sse2.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const ShareEncoderKernelTable& InstallShareEncoderKernels(CpuFeatureLevel level) {
  static constinit ShareEncoderKernelTable table;
  // The last argument asks for the line that the vector builds print about themselves.
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx, InstallShareEncoderKernelsAvx},
                      {CpuFeatureBit::Sse2, share_encoder::Install<simd::Sse2>}},
                     share_encoder::Install<simd::Scalar>, BuildBanner::kPrinted);
  return table;
}

}  // namespace quorvelex
