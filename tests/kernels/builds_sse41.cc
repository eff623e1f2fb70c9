/*
 * Compiles the float and the quantised layers for SSE4.1, as two tables.
 */
#include "builds.h"
#include "kernels/simd/sse41.h"

namespace quorvelex::test {

const FloatLayers kSse41FloatLayers = MakeFloatLayers<simd::Sse41>();
const QuantLayers kSse41QuantLayers = MakeQuantLayers<simd::Sse41>();

}  // namespace quorvelex::test
