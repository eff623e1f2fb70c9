/*
 * Binds the kernels of the shared feature encoder to AVX lanes of eight floats.
 */
#include "kernels/simd/avx.h"

#include "kernels/share_encoder/install.h"

namespace quorvelex {

void InstallShareEncoderKernelsAvx(ShareEncoderKernelTable& table) {
  share_encoder::Install<simd::Avx>(table);
}

}  // namespace quorvelex
