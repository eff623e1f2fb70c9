#include "kernels/pse/kernel_table.h"

#include <cstdio>

#include "kernels/pse/install.h"
#include "kernels/simd/sse2.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const PseKernelTable& InstallPseKernels(CpuFeatureLevel level) {
  static constinit PseKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx)) {
    std::puts("AVX model initialized!");
    InstallPseKernelsAvx(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse2)) {
    std::puts("SSE2 model initialized!");
    pse::Install<simd::Sse2>(table);
  } else {
    pse::Install<simd::Scalar>(table);
  }
  std::fflush(stdout);
  return table;
}

}  // namespace quorvelex
