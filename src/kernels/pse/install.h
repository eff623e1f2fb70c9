/*
 * Points the denoise head's slots at one lane type's instantiations.
 */
#pragma once

#include "kernels/layers/conv_bn.h"
#include "kernels/layers/gru.h"
#include "kernels/pse/kernel_table.h"
#include "kernels/pse/shapes.h"

namespace quorvelex::pse {

template <class Lanes>
void Install(PseKernelTable& table) {
  table.PointwiseConvBias = PointwiseConvBias<Lanes, kMaskPart>;
  table.GruCell = GruCell<Lanes, ResetFirstGru>;
  table.ConcatDensePrelu = ConcatDensePrelu<Lanes, kConcat>;
  // The index arrives as a template argument because kDenses[kI] must be a constant to select the
  // DensePrelu instantiation.
  FillSlots(table.DensePrelu, []<size_t kI>() { return &DensePrelu<Lanes, kDenses[kI]>; });
}

}  // namespace quorvelex::pse
