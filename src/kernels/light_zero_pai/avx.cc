/*
 * Fills a kernel table with the layer templates instantiated for AVX lanes.
 */
#include "kernels/simd/avx.h"

#include "kernels/light_zero_pai/install.h"

namespace quorvelex {

void InstallLightZeroPaiKernelsAvx(LightZeroPaiKernelTable& table) {
  light_zero_pai::Install<simd::Avx>(table);
}

}  // namespace quorvelex
