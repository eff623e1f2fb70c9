/*
 * Binds the speaker-embedding kernels to AVX lanes of eight floats.
 */
#include "kernels/simd/avx.h"

#include "kernels/pse_speaker/install.h"

namespace quorvelex {

void InstallPseSpeakerKernelsAvx(PseSpeakerKernelTable& table) {
  pse_speaker::Install<simd::Avx>(table);
}

}  // namespace quorvelex
