#include "kernels/light_zero_pai/kernel_table.h"

#include "kernels/light_zero_pai/install.h"
#include "kernels/simd/sse2.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const LightZeroPaiKernelTable& InstallLightZeroPaiKernels(CpuFeatureLevel level) {
  static constinit LightZeroPaiKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx)) {
    InstallLightZeroPaiKernelsAvx(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse2)) {
    light_zero_pai::Install<simd::Sse2>(table);
  } else {
    light_zero_pai::Install<simd::Scalar>(table);
  }
  return table;
}

}  // namespace quorvelex
