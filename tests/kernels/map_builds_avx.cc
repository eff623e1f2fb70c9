/*
 * Fills the table of map layers with their AVX instantiations.
 */
#include "kernels/simd/avx.h"
#include "map_builds.h"

namespace quorvelex::test {

const MapLayers kAvxMapLayers = MakeMapLayers<simd::Avx>();

}  // namespace quorvelex::test
