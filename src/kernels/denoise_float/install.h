/*
 * Binds each slot of the float denoise table to a layer template, with the lane type and the
 * layer's shape fixed at compile time. Each build calls the one installer with its own lanes, so
 * the slots match across builds. Only pointers are stored here; no layer runs.
 */
#pragma once

#include "kernels/denoise_float/kernel_table.h"
#include "kernels/layers/conv_bn.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/gru.h"
#include "kernels/layers/narrow_conv_bn.h"

namespace quorvelex::denoise_float {

template <class Lanes>
void Install(FloatKernelTable& table) {
  table.CausalConvBnHardswish = DualInputConvBn<Lanes, kInput>;
  table.SigmoidGatedDense = SigmoidGatedDense<Lanes, kGatedDense>;
  table.DualInputConvBnLeakyRelu = DualInputConvBn<Lanes, kInputJoin, kLeakyConvBn>;
  // The index is a template argument because the shape it selects must be a constant.
  FillSlots(table.ConvBnHardswishA, []<size_t kI>() { return &ConvBn<Lanes, kPlainEncoders[kI]>; });
  // Position-major output keeps the 64 channels of a position together, as one recurrent step
  // reads them.
  table.ConvBnHardswishB = TapMajorConvBn<Lanes, kLastEncoder, TensorLayout::kPositionMajor>;
  table.ConvBnHardswishC = ConvBn<Lanes, kGroupedEncoder, kWideShuffledConvBn>;
  table.ConvBnHardswishD = ConvBn<Lanes, kDepthwiseEncoder>;
  FillSlots(table.PointwiseConvBias,
            []<size_t kI>() { return &PointwiseConvBias<Lanes, kBiasLayers[kI]>; });
  table.GruCell = GruCell<Lanes>;
  FillSlots(table.SkipConvBnHardswishA,
            []<size_t kI>() { return &DualInputConvBn<Lanes, kSkipJoins[kI]>; });
  table.SkipResidualConvBnHardswishA = ResidualConvBn<Lanes, kSkipJoins[0]>;
  table.SkipResidualConvBnHardswishB = PositionMajorResidualConvBn<Lanes, kBottleneckJoin>;
  // Reads the position-major layout too, so this slot and the last encoder's must change together.
  table.SkipConvBnHardswishB = PositionMajorConvBn<Lanes, kBottleneckJoin>;
  FillSlots(table.ConvBnHardswishE, []<size_t kI>() { return &ConvBn<Lanes, kPlainDecoders[kI]>; });
  FillSlots(table.ConvBnHardswishF,
            []<size_t kI>() { return &ConvBn<Lanes, kGroupedDecoders[kI], kShuffledConvBn>; });
}

}  // namespace quorvelex::denoise_float
