#pragma once

#include "kernels/layers/activations.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/float_weights.h"

namespace quorvelex {

// A cell's policy: which block of rows is which gate (the candidate's is always the third), and how
// the gates are evaluated. Derive from it to change one thing.
struct UpdateFirstGru {
  static constexpr int kUpdateBlock = 0;
  static constexpr int kResetBlock = 1;

  // The lanes that form the products with the input and the state.
  template <class Lanes>
  using ProductLanes = Lanes;

  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Float Gate(typename Lanes::Float x) {
    return WideOrPolynomialSigmoid<Lanes>(x);
  }
  template <class Lanes>
  QUORVELEX_INLINE static typename Lanes::Float Candidate(typename Lanes::Float x) {
    return Tanh<Lanes>(x);
  }
};

struct ResetFirstGru : UpdateFirstGru {
  static constexpr int kUpdateBlock = 1;
  static constexpr int kResetBlock = 0;
};

namespace gru_internal {

// Updates one vector of units. All three pointers are to its first unit.
template <class Lanes, class Policy>
QUORVELEX_INLINE void UpdateUnits(const float* from_input, const float* from_state, int units,
                                  float* state) {
  const int z = Policy::kUpdateBlock * units;
  const int r = Policy::kResetBlock * units;
  const int n = 2 * units;
  const auto update =
      Policy::template Gate<Lanes>(Lanes::Load(from_input + z) + Lanes::Load(from_state + z));
  const auto reset =
      Policy::template Gate<Lanes>(Lanes::Load(from_input + r) + Lanes::Load(from_state + r));
  const auto candidate = Policy::template Candidate<Lanes>(Lanes::Load(from_input + n) +
                                                           reset * Lanes::Load(from_state + n));
  Lanes::Store(state, update * Lanes::Load(state) + (1.0f - update) * candidate);
}

}  // namespace gru_internal

// One step of a gated recurrent unit, with `state` updated in place. The reset gate scales the
// recurrent product together with its bias.
template <class Lanes, class Policy = UpdateFirstGru>
void GruCell(const float* in, float* state, const GruWeights& layer) {
  const int units = layer.units;
  alignas(32) float from_input[3 * kMaxGruUnits];
  alignas(32) float from_state[3 * kMaxGruUnits];
  using Products = typename Policy::template ProductLanes<Lanes>;
  Dense<Products>(layer.input, in, layer.inputs, 3 * units, from_input);
  Dense<Products>(layer.recurrent, state, units, 3 * units, from_state);

  int u = 0;
  for (; u + Lanes::kWidth <= units; u += Lanes::kWidth) {
    gru_internal::UpdateUnits<Lanes, Policy>(from_input + u, from_state + u, units, state + u);
  }
  for (; u < units; ++u) {
    gru_internal::UpdateUnits<typename Lanes::Tail, Policy>(from_input + u, from_state + u, units,
                                                            state + u);
  }
}

}  // namespace quorvelex
