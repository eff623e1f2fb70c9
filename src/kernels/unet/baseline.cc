/*
 * Fills a table with the kernels instantiated for plain simd::Scalar lanes.
 */
#include "kernels/simd/scalar.h"
#include "kernels/unet/install.h"

namespace quorvelex {

void InstallUnetKernelsBaseline(UnetKernelTable& table) {
  unet_kernels::Install<simd::Scalar>(table);
}

}  // namespace quorvelex
