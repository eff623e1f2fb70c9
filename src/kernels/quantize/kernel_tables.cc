#include "kernels/quantize/kernel_tables.h"

#include "kernels/quantize/install.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const QuantizeAutoKernelTable& InstallQuantizeAutoKernels(CpuFeatureLevel level) {
  static constinit QuantizeAutoKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx2)) {
    InstallQuantizeAutoKernelsAvx2(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse41)) {
    InstallQuantizeAutoKernelsSse41(table);
  } else {
    quantize_auto::Install<simd::Scalar>(table);
  }
  return table;
}

const QuantizeKernelTable& InstallQuantizeKernels(CpuFeatureLevel level) {
  static constinit QuantizeKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx2)) {
    InstallQuantizeKernelsAvx2(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse41)) {
    InstallQuantizeKernelsSse41(table);
  } else {
    mode4::Install<simd::Scalar>(table);
  }
  return table;
}

}  // namespace quorvelex
