/*
 * Instantiates the shared upper-band installer with SSE4.1 lanes for the 8-bit table.
 */
#include "kernels/simd/sse41.h"

#include "kernels/high_band/kernel_table.h"
#include "kernels/quantize/install.h"

namespace quorvelex {

void InstallHighBandKernelsSse41(HighBandKernelTable& table) {
  high_band::Install<simd::Sse41>(table);
}

}  // namespace quorvelex
