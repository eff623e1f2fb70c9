/*
 * Fills the 32-channel speaker network's kernel table with its AVX build.
 */
#include "kernels/simd/avx.h"

#include "kernels/speaker/build.h"

namespace quorvelex {

constinit const CamppKernels kCamppKernelsAvx = speaker::Build<simd::Avx, kCamppChannels>();

}  // namespace quorvelex
