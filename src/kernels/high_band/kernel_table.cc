#include "kernels/high_band/kernel_table.h"

#include "kernels/quantize/install.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const HighBandKernelTable& InstallHighBandKernels(CpuFeatureLevel level) {
  static constinit HighBandKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx2)) {
    InstallHighBandKernelsAvx2(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse41)) {
    InstallHighBandKernelsSse41(table);
  } else {
    high_band::Install<simd::Scalar>(table);
  }
  return table;
}

}  // namespace quorvelex
