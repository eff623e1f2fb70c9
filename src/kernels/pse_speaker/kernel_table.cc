#include "kernels/pse_speaker/kernel_table.h"

#include "kernels/pse_speaker/install.h"
#include "kernels/simd/sse2.h"
#include "platform/cpu_features.h"

namespace quorvelex {

const PseSpeakerKernelTable& InstallPseSpeakerKernels(CpuFeatureLevel level) {
  static constinit PseSpeakerKernelTable table;
  if (HasFeature(level, CpuFeatureBit::Avx)) {
    InstallPseSpeakerKernelsAvx(table);
  } else if (HasFeature(level, CpuFeatureBit::Sse2)) {
    pse_speaker::Install<simd::Sse2>(table);
  } else {
    pse_speaker::Install<simd::Scalar>(table);
  }
  return table;
}

}  // namespace quorvelex
