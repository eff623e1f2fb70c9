/*
 * Fills a table with the kernels instantiated for simd::Avx2 lanes.
 */
#include "kernels/simd/avx2.h"

#include "kernels/unet/install.h"

namespace quorvelex {

void InstallUnetKernelsAvx2(UnetKernelTable& table) { unet_kernels::Install<simd::Avx2>(table); }

}  // namespace quorvelex
