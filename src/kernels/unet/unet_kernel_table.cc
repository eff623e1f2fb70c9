/*
 * Chooses a kernel build from the processor level and writes it into one table shared by the
 * process. UnetKernels hands out that same table read-only, so callers find the chosen kernels
 * there only after InstallUnetKernels has run.
 */
#include "kernels/unet/unet_kernel_table.h"

#include "platform/cpu_features.h"

namespace quorvelex {
namespace {

UnetKernelTable& Table() {
  static UnetKernelTable table;
  return table;
}

// A bit that the processor lacks counts as clear.
bool Has(uint32_t level, CpuFeatureBit bit) {
  return HasFeature(static_cast<CpuFeatureLevel>(level), bit);
}

}  // namespace

UnetKernelBuild UnetKernelBuildFor(uint32_t cpu_level) {
  // The widest build is tested first, since processors with AVX2 have SSE4.1 too.
  if (Has(cpu_level, CpuFeatureBit::Avx2)) return UnetKernelBuild::kAvx2;
  if (Has(cpu_level, CpuFeatureBit::Sse41)) return UnetKernelBuild::kSse41;
  return UnetKernelBuild::kBaseline;
}

const UnetKernelTable& UnetKernels() { return Table(); }

UnetKernelBuild InstallUnetKernels(uint32_t cpu_level) {
  const UnetKernelBuild build = UnetKernelBuildFor(cpu_level);
  switch (build) {
    case UnetKernelBuild::kAvx2:
      InstallUnetKernelsAvx2(Table());
      break;
    case UnetKernelBuild::kSse41:
      InstallUnetKernelsSse41(Table());
      break;
    case UnetKernelBuild::kBaseline:
      InstallUnetKernelsBaseline(Table());
      break;
  }
  return build;
}

}  // namespace quorvelex
