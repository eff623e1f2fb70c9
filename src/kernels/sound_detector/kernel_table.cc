/*
 * Detects the widest build that the processor can run and maps a build to its table.
 */
#include "kernels/sound_detector/kernel_table.h"

#include "kernels/sound_detector/build.h"
#include "platform/cpu_features.h"

namespace quorvelex {

constinit const SoundNetKernels kSoundNetKernelsPlain = sound_detector::Build<simd::Scalar>();

SoundNetBuild ProcessorSoundNetBuild() {
  const CpuFeatureLevel level = DetectCpuFeatureLevel();
  // The wider set is tested first, since a processor with AVX2 has SSE4.1 too.
  if (HasFeature(level, CpuFeatureBit::Avx2)) return SoundNetBuild::kAvx2;
  if (HasFeature(level, CpuFeatureBit::Sse41)) return SoundNetBuild::kSse41;
  return SoundNetBuild::kPlain;
}

// Doesn't look at the processor: asking for a build that it can't run ends in illegal
// instructions.
const SoundNetKernels& SoundNetKernelsOf(SoundNetBuild build) {
  switch (build) {
    case SoundNetBuild::kAvx2:
      return kSoundNetKernelsAvx2;
    case SoundNetBuild::kSse41:
      return kSoundNetKernelsSse41;
    case SoundNetBuild::kPlain:
      break;
  }
  return kSoundNetKernelsPlain;
}

}  // namespace quorvelex
