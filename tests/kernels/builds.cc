/*
 * Picks the table of layers compiled for a CPU level. A level with no table of its own gets the
 * plain one, built here from the single-lane code at compile time.
 */
#include "builds.h"

namespace quorvelex::test {

const FloatLayers& FloatLayersFor(CpuFeatureLevel level) {
  static constexpr FloatLayers kPlain = MakeFloatLayers<simd::Scalar>();
  if (level == CpuFeatureLevel::Avx) return kAvxFloatLayers;
  return level == CpuFeatureLevel::Sse41 ? kSse41FloatLayers : kPlain;
}

const QuantLayers& QuantLayersFor(CpuFeatureLevel level) {
  static constexpr QuantLayers kPlain = MakeQuantLayers<simd::Scalar>();
  if (level == CpuFeatureLevel::Avx2) return kAvx2QuantLayers;
  return level == CpuFeatureLevel::Sse41 ? kSse41QuantLayers : kPlain;
}

}  // namespace quorvelex::test
