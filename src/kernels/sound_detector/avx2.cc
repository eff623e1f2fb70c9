/*
 * Fills the sound detector's kernel table with its AVX2 build.
 */
#include "kernels/simd/avx2.h"

#include "kernels/sound_detector/build.h"

namespace quorvelex {

constinit const SoundNetKernels kSoundNetKernelsAvx2 = sound_detector::Build<simd::Avx2>();

}  // namespace quorvelex
