/*
 * Fills every slot of the float table with four-lane kernels.
 */
#include "kernels/simd/sse41.h"

#include "kernels/denoise_float/install.h"

namespace quorvelex {

void InstallFloatKernelsSse41(FloatKernelTable& table) {
  denoise_float::Install<simd::Sse41>(table);
}

}  // namespace quorvelex
