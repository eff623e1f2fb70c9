/*
 * Builds the kernels of both quantized denoise networks with AVX2 lanes, for the installers in
 * kernel_tables.cc.
 */
#include "kernels/simd/avx2.h"

#include "kernels/quantize/install.h"

namespace quorvelex {

void InstallQuantizeAutoKernelsAvx2(QuantizeAutoKernelTable& table) {
  quantize_auto::Install<simd::Avx2>(table);
}

void InstallQuantizeKernelsAvx2(QuantizeKernelTable& table) { mode4::Install<simd::Avx2>(table); }

}  // namespace quorvelex
