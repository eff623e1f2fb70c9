// The slot types of the float layers.
#pragma once

#include "kernels/kernel_slot.h"
#include "kernels/layers/float_weights.h"

namespace quorvelex {

// (in, out, layer)
using ConvBnSlot = KernelSlot<const float*, float*, const ConvBnLayer&>;
using DenseSlot = KernelSlot<const float*, float*, const DenseWeights&>;
using GatedDenseSlot = KernelSlot<const float*, float*, const GatedDenseWeights&>;
// (first, second, out, layer)
using DualInputConvBnSlot = KernelSlot<const float*, const float*, float*, const ConvBnLayer&>;
// (first, second, residual, out, layer)
using ResidualConvBnSlot =
    KernelSlot<const float*, const float*, const float*, float*, const ConvBnLayer&>;
// (in, out, even phase, odd phase)
using TwoPhaseConvBnSlot = KernelSlot<const float*, float*, const ConvBnLayer&, const ConvBnLayer&>;
// (in, state, layer)
using GruSlot = KernelSlot<const float*, float*, const GruWeights&>;

}  // namespace quorvelex
