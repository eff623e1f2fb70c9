#include "kernels/share_encoder/kernel_table.h"

#include <cstdio>

#include "kernels/share_encoder/install.h"
#include "kernels/simd/sse2.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const ShareEncoderKernelTable& InstallShareEncoderKernels(CpuFeatureLevel level) {
  static constinit ShareEncoderKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx)) {
    std::puts("AVX model initialized!");
    InstallShareEncoderKernelsAvx(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse2)) {
    std::puts("SSE2 model initialized!");
    share_encoder::Install<simd::Sse2>(table);
  } else {
    share_encoder::Install<simd::Scalar>(table);
  }
  std::fflush(stdout);
  return table;
}

}  // namespace quorvelex
