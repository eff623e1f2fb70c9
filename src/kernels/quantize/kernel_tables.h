/*
 * Declares the kernel tables of the two quantized denoise networks and the functions that fill
 * them. The default network's table is put together from slot groups, while that of mode 4 lists
 * most of its slots itself and offers the same kind of view through core() and high_band(). These
 * views hold pointers to the table's slots in layer order, so they are valid only as long as the
 * table is.
 */
#pragma once

#include "kernels/quantize/slot_groups.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// The layers of the default denoise network.
struct QuantizeAutoKernelTable : DenseUnetKernels<Codes8>, HighBandKernels<Codes8> {};

// The layers of the network of mode 4.
struct QuantizeKernelTable : HighBandFloatKernels {
  // A slot's place in its list is the layer's index in mode4::kCore, which the names don't show:
  // the fourth encoder is QConvG, not QConvC.
  QuantCoreSlots<Codes8, 5> core() const {
    return {
        {&QConvA, &QConvB, &QConvBnA, &QConvG, &QPointwiseConvA, &QConvC},
        {&QPointwiseConvB, &QPointwiseConvC, &QPointwiseConvD, &QPointwiseConvE, &QPointwiseConvF},
        {&QConvD, &QConvBnB, &QConvE, &QConvBnC, &QConvF}};
  }
  // `this` serves as the float group, since the table derives from HighBandFloatKernels.
  HighBandSlots<Codes8, 3> high_band() const {
    return {
        this, {&QConvH, &QConvI, &QConvJ}, {&QUpsampleConv4A, &QUpsampleConv2A, &QUpsampleConv2B}};
  }

  DualInputConvBnSlot DualInputConvBnHardswish;
  GatedDenseSlot SigmoidGatedDense;
  DualInputConvBnSlot DualInputConvBnLeakyRelu;
  QuantSlot<Codes8> QConvA, QConvB, QConvBnA, QConvG, QPointwiseConvA, QConvC;
  QuantSlot<Codes8> QPointwiseConvB, QPointwiseConvC, QPointwiseConvD, QPointwiseConvE,
      QPointwiseConvF;
  QuantSlot<Codes8> QConvD, QConvBnB, QConvE, QConvBnC, QConvF;
  DualInputConvBnSlot SkipConvBnHardswish;
  ConvBnSlot UpsampleConvBnHardswishA;
  DenseSlot PointwiseConvBias;
  QuantSlot<Codes8> QConvH, QConvI, QConvJ, QUpsampleConv4A, QUpsampleConv2A, QUpsampleConv2B;
};

// Each fills its process-wide table with the AVX2, SSE4.1 or plain build, and returns it.
const QuantizeAutoKernelTable& InstallQuantizeAutoKernels(CpuFeatureLevel level);
const QuantizeKernelTable& InstallQuantizeKernels(CpuFeatureLevel level);

void InstallQuantizeAutoKernelsSse41(QuantizeAutoKernelTable& table);
void InstallQuantizeAutoKernelsAvx2(QuantizeAutoKernelTable& table);
void InstallQuantizeKernelsSse41(QuantizeKernelTable& table);
void InstallQuantizeKernelsAvx2(QuantizeKernelTable& table);

}  // namespace quorvelex
