/*
 * Fills the table of map layers with their SSE3 instantiations.
 */
#include "kernels/simd/sse3.h"
#include "map_builds.h"

namespace quorvelex::test {

const MapLayers kSse3MapLayers = MakeMapLayers<simd::Sse3>();

}  // namespace quorvelex::test
