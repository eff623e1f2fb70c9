/*
 * Instantiates the lip-sync kernels for AVX lanes as a constant table.
 */
#include "kernels/simd/avx.h"

#include "kernels/lipsync/network.h"

namespace quorvelex {

constinit const LipsyncKernels kLipsyncKernelsAvx = lipsync::Build<simd::Avx>();

}  // namespace quorvelex
