/*
 * Fills a Presenter table with the layer templates instantiated for AVX2 lanes.
 */
#include "kernels/simd/avx2.h"

#include "kernels/presenter/install.h"

namespace quorvelex {

void InstallPresenterKernelsAvx2(PresenterKernelTable& table) {
  presenter::Install<simd::Avx2>(table);
}

}  // namespace quorvelex
