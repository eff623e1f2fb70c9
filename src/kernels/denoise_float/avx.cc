/*
 * Fills every slot of the float table with eight-lane kernels.
 */
#include "kernels/simd/avx.h"

#include "kernels/denoise_float/install.h"

namespace quorvelex {

void InstallFloatKernelsAvx(FloatKernelTable& table) { denoise_float::Install<simd::Avx>(table); }

}  // namespace quorvelex
