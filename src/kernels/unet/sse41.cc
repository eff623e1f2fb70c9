/*
 * Fills a table with the kernels instantiated for simd::Sse41 lanes.
 */
#include "kernels/simd/sse41.h"

#include "kernels/unet/install.h"

namespace quorvelex {

void InstallUnetKernelsSse41(UnetKernelTable& table) { unet_kernels::Install<simd::Sse41>(table); }

}  // namespace quorvelex
