/*
 * Instantiates the shared upper-band installer with AVX2 lanes for the 8-bit table.
 */
#include "kernels/simd/avx2.h"

#include "kernels/high_band/kernel_table.h"
#include "kernels/quantize/install.h"

namespace quorvelex {

void InstallHighBandKernelsAvx2(HighBandKernelTable& table) {
  high_band::Install<simd::Avx2>(table);
}

}  // namespace quorvelex
