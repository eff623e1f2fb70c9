// The layers of the speaker-conditioned denoise head.
#pragma once

#include "kernels/layers/activations.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/float_weights.h"

namespace quorvelex {

// A dense layer followed by a PReLU with one slope per output.
struct DensePreluWeights {
  DenseWeights dense;
  const float* slopes;
};

struct DensePreluShape {
  int inputs;
  int outputs;
};

// Two inputs joined: the first's kFirst values, then the second's.
struct ConcatDenseShape {
  int first;
  int second;
  int outputs;
};

// Weights [output][input].
template <class Lanes, ConcatDenseShape kShape>
void ConcatDensePrelu(const float* first, const float* second, float* out,
                      const DensePreluWeights& layer) {
  alignas(32) float joined[kShape.first + kShape.second];
  for (int i = 0; i < kShape.first; ++i) joined[i] = first[i];
  for (int i = 0; i < kShape.second; ++i) joined[kShape.first + i] = second[i];
  Dense<Lanes>(layer.dense, joined, kShape.first + kShape.second, kShape.outputs, out);
  PreluInPlace<Lanes>(out, kShape.outputs, layer.slopes, kShape.outputs);
}

// Weights [input][output]. Every build gives the same bits.
template <class Lanes, DensePreluShape kShape>
void DensePrelu(const float* in, float* out, const DensePreluWeights& layer) {
  InputMajorDense<Lanes>(layer.dense, in, kShape.inputs, kShape.outputs, out);
  PreluInPlace<Lanes>(out, kShape.outputs, layer.slopes, kShape.outputs);
}

}  // namespace quorvelex
