/*
 * Fills a Presenter table with the layer templates instantiated for SSE4.1 lanes.
 */
#include "kernels/simd/sse41.h"

#include "kernels/presenter/install.h"

namespace quorvelex {

void InstallPresenterKernelsSse41(PresenterKernelTable& table) {
  presenter::Install<simd::Sse41>(table);
}

}  // namespace quorvelex
