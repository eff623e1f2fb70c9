/*
 * Assembles the sound detector's kernel table for one lane type, at compile time. The recurrent
 * step takes its gate functions from LibraryGates, which leaves the vector registers to call a
 * scalar function on each lane.
 */
#pragma once

#include "kernels/layers/dense.h"
#include "kernels/layers/gru.h"
#include "kernels/layers/quant_bytes.h"
#include "kernels/layers/quant_conv2d.h"
#include "kernels/sound_detector/kernel_table.h"

namespace quorvelex::sound_detector {

// Reset gate first, and the library's single-precision exponential and tangent in every lane.
struct LibraryGates : ResetFirstGru {
  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Float Gate(typename Lanes::Float x) {
    return EachLane<Lanes>(x, NarrowSigmoid);
  }
  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Float Candidate(typename Lanes::Float x) {
    // The lambda settles on the float overload of std::tanh; the bare overloaded name would leave
    // Function undeducible.
    return EachLane<Lanes>(x, [](float v) { return std::tanh(v); });
  }

 private:
  // The lanes go through memory and return in the same order, so a lane's result doesn't depend on
  // its neighbours or on the width.
  template <class Lanes, class Function>
  QUORVELEX_INLINE static typename Lanes::Float EachLane(typename Lanes::Float x, Function f) {
    alignas(32) float values[Lanes::kWidth];
    Lanes::Store(values, x);
    for (float& value : values) value = f(value);
    return Lanes::Load(values);
  }
};

template <class Lanes>
consteval SoundNetKernels Build() {
  return {.QuantizeWindow = QuantizeBytes<Lanes, RoundingLimit::kByteCodes>,
          .Conv = QuantConv2dRows<Lanes>,
          .Residual = ResidualReluBytes<Lanes>,
          .GruStep = GruCell<Lanes, LibraryGates>,
          .Dense = Dense<Lanes>};
}

}  // namespace quorvelex::sound_detector
