/*
 * Points the slots of a kernel table at one lane type's instantiations, so that each build differs
 * only in the template argument it passes.
 */
#pragma once

#include "kernels/layers/dense.h"
#include "kernels/layers/gru.h"
#include "kernels/light_zero_pai/kernel_table.h"
#include "kernels/light_zero_pai/layers.h"

namespace quorvelex::light_zero_pai {

template <class Lanes>
void Install(LightZeroPaiKernelTable& table) {
  table.Dense = quorvelex::Dense<Lanes>;
  table.Prelu = PreluInPlace<Lanes>;
  table.LayerNorm = LayerNorm<Lanes>;
  // ResetFirstGru has to agree with the row order documented for this slot: reset, update,
  // candidate.
  table.GruCell = quorvelex::GruCell<Lanes, ResetFirstGru>;
  table.TemporalConvRmsNormPrelu = TemporalConvRmsNormPrelu<Lanes>;
}

}  // namespace quorvelex::light_zero_pai
