/*
 * Builds the plain and SSE2 tables at compile time and picks among three constant tables, writing
 * no shared state.
 */
#include "kernels/classifier/kernel_table.h"

#include "kernels/classifier/build.h"
#include "platform/cpu_features.h"

namespace quorvelex {

constinit const ClassifierKernels kClassifierKernelsGeneric =
    classifier::Build<simd::Scalar, simd::Scalar>();
constinit const ClassifierKernels kClassifierKernelsSse =
    classifier::Build<simd::Sse2, simd::Scalar>();

const ClassifierKernels& ChooseClassifierKernels(CpuFeatureLevel level) {
  // Widest first: a processor with AVX2 has SSE2 too, and would otherwise stop there.
  if (HasFeature(level, CpuFeatureBit::Avx2)) return kClassifierKernelsAvx2;
  return HasFeature(level, CpuFeatureBit::Sse2) ? kClassifierKernelsSse : kClassifierKernelsGeneric;
}

}  // namespace quorvelex
