// The builds of the sound detector's network. They share the layers' structure and weights, and
// differ where their arithmetic does: the vector builds saturate pairs of products at 16 bits,
// round ties to even after a reciprocal, and add float products in another order.
#pragma once

#include <cstdint>

#include "kernels/layers/float_weights.h"
#include "kernels/layers/quant_bytes.h"
#include "kernels/layers/quant_conv2d.h"

namespace quorvelex {

struct SoundNetKernels {
  void (*QuantizeWindow)(const float* in, int count, QuantParams params, uint8_t* out);
  void (*Conv)(const QuantConvLayer& layer, const CodeRows& in, int first_row, int end_row,
               uint8_t* out);
  void (*Residual)(const ResidualJoin& join, const uint8_t* first, const uint8_t* second, int count,
                   uint8_t* out);
  void (*GruStep)(const float* in, float* state, const GruWeights& layer);
  void (*Dense)(const DenseWeights& layer, const float* in, int inputs, int outputs, float* out);
};

enum class SoundNetBuild { kPlain, kSse41, kAvx2 };

extern const SoundNetKernels kSoundNetKernelsPlain;
extern const SoundNetKernels kSoundNetKernelsSse41;
extern const SoundNetKernels kSoundNetKernelsAvx2;

// AVX2 if the processor has it, else SSE4.1 if it has that, else plain.
SoundNetBuild ProcessorSoundNetBuild();

const SoundNetKernels& SoundNetKernelsOf(SoundNetBuild build);

}  // namespace quorvelex
