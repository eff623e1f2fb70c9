/*
 * Builds the kernels of both quantized denoise networks with SSE4.1 lanes, for the installers in
 * kernel_tables.cc.
 */
#include "kernels/simd/sse41.h"

#include "kernels/quantize/install.h"

namespace quorvelex {

void InstallQuantizeAutoKernelsSse41(QuantizeAutoKernelTable& table) {
  quantize_auto::Install<simd::Sse41>(table);
}

void InstallQuantizeKernelsSse41(QuantizeKernelTable& table) { mode4::Install<simd::Sse41>(table); }

}  // namespace quorvelex
