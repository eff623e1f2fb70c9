#include "kernels/presenter/kernel_table.h"

#include "kernels/presenter/install.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const PresenterKernelTable& InstallPresenterKernels(CpuFeatureLevel level) {
  static constinit PresenterKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx2)) {
    InstallPresenterKernelsAvx2(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse41)) {
    InstallPresenterKernelsSse41(table);
  } else {
    presenter::Install<simd::Scalar>(table);
  }
  return table;
}

}  // namespace quorvelex
