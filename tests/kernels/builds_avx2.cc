/*
 * Compiles the quantised layers for AVX2, for QuantLayersFor to return.
 */
#include "builds.h"
#include "kernels/simd/avx2.h"

namespace quorvelex::test {

const QuantLayers kAvx2QuantLayers = MakeQuantLayers<simd::Avx2>();

}  // namespace quorvelex::test
