/*
 * Fills the sound detector's kernel table with its SSE4.1 build.
 */
#include "kernels/simd/sse41.h"

#include "kernels/sound_detector/build.h"

namespace quorvelex {

constinit const SoundNetKernels kSoundNetKernelsSse41 = sound_detector::Build<simd::Sse41>();

}  // namespace quorvelex
