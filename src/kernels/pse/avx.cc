/*
 * Fills a denoise-head table with the layer templates instantiated for AVX lanes.
 */
#include "kernels/simd/avx.h"

#include "kernels/pse/install.h"

namespace quorvelex {

void InstallPseKernelsAvx(PseKernelTable& table) { pse::Install<simd::Avx>(table); }

}  // namespace quorvelex
