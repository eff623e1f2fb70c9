#include "kernels/simd/avx2.h"

#include "kernels/classifier/build.h"

namespace quorvelex {

// Four of the cell's five units in one vector.
constinit const ClassifierKernels kClassifierKernelsAvx2 =
    classifier::Build<simd::Avx2, simd::Sse2>();

}  // namespace quorvelex
