/*
 * Instantiates the lip-sync kernels for SSE3 lanes as a constant table.
 */
#include "kernels/simd/sse3.h"

#include "kernels/lipsync/network.h"

namespace quorvelex {

constinit const LipsyncKernels kLipsyncKernelsSse3 = lipsync::Build<simd::Sse3>();

}  // namespace quorvelex
