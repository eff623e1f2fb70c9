/*
 * Picks the speaker-embedding kernels by CPU level into one static table that each call returns.
 */
#include "kernels/pse_speaker/kernel_table.h"

#include "kernels/pse_speaker/install.h"
#include "kernels/simd/sse2.h"
#include "kernels/simd/widest_build.h"

namespace quorvelex {

const PseSpeakerKernelTable& InstallPseSpeakerKernels(CpuFeatureLevel level) {
  static constinit PseSpeakerKernelTable table;
  // AVX comes in through a function from another file because avx.h is only for files compiled
  // with -mavx.
  InstallWidestBuild(level, table,
                     {{CpuFeatureBit::Avx, InstallPseSpeakerKernelsAvx},
                      {CpuFeatureBit::Sse2, pse_speaker::Install<simd::Sse2>}},
                     pse_speaker::Install<simd::Scalar>);
  return table;
}

}  // namespace quorvelex
