/*
 * Defines the plain build's constant table, and takes the roots of the window classifier's
 * batch-norm variances ahead of time, for ClassifyWindow to divide by.
 */
#include "kernels/lipsync/kernel_table.h"

#include "kernels/lipsync/network.h"

namespace quorvelex {

LipsyncWindowNorms::LipsyncWindowNorms() {
  const lipsync::WindowWeights& window = lipsync::kWeights.window;
  for (int k = 0; k < lipsync::kRowSize; ++k) {
    deviation1[k] = BatchNormDeviation(window.norm1.variance[k], BatchNormRoot::kSingle);
  }
  // The second norm acts on the kHidden hidden values, the first on the kRowSize temporal sums.
  for (int o = 0; o < lipsync::kHidden; ++o) {
    deviation2[o] = BatchNormDeviation(window.norm2.variance[o], BatchNormRoot::kSingle);
  }
}

constinit const LipsyncKernels kLipsyncKernelsPlain = lipsync::Build<simd::Scalar>();

}  // namespace quorvelex
