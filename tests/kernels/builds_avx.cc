/*
 * Compiles the float layers for AVX, for FloatLayersFor to return.
 */
#include "builds.h"
#include "kernels/simd/avx.h"

namespace quorvelex::test {

const FloatLayers kAvxFloatLayers = MakeFloatLayers<simd::Avx>();

}  // namespace quorvelex::test
