/*
 * Holds the plain and SSE2 tables of both speaker networks and chooses a table for a given feature
 * level. SSE2 belongs to every x86-64 processor, so those builds can share a file with the plain
 * ones.
 */
#include "kernels/speaker/kernel_table.h"

#include "kernels/speaker/build.h"
#include "platform/cpu_features.h"

namespace quorvelex {

constinit const CamppKernels kCamppKernelsGeneric = speaker::Build<simd::Scalar, kCamppChannels>();
constinit const CamppKernels kCamppKernelsSse = speaker::Build<simd::Sse2, kCamppChannels>();
constinit const OsdKernels kOsdKernelsGeneric = speaker::Build<simd::Scalar, kOsdChannels>();
constinit const OsdKernels kOsdKernelsSse = speaker::Build<simd::Sse2, kOsdChannels>();

const CamppKernels& ChooseCamppKernels(CpuFeatureLevel level) {
  if (HasFeature(level, CpuFeatureBit::Avx)) return kCamppKernelsAvx;
  return HasFeature(level, CpuFeatureBit::Sse2) ? kCamppKernelsSse : kCamppKernelsGeneric;
}

// There is no AVX table for this network, as its 12 channels don't divide into eights; a level
// with AVX takes the SSE2 one.
const OsdKernels& ChooseOsdKernels(CpuFeatureLevel level) {
  const bool vectors =
      HasFeature(level, CpuFeatureBit::Avx) || HasFeature(level, CpuFeatureBit::Sse2);
  return vectors ? kOsdKernelsSse : kOsdKernelsGeneric;
}

}  // namespace quorvelex
