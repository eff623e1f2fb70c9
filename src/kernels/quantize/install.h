/*
 * Binds the slots of the quantized denoise tables to layer templates built for one lane type,
 * nearly all with a fixed shape. quantize_auto fills its table in two independent halves, the
 * U-Net and the upper band. mode4 fills a table that lists its own slots and shares only the float
 * upper-band layers, through InstallFloats. The letters of the integer slots don't follow the
 * order of the layers, so each shape index must agree with the slot's place in the lists of core()
 * and high_band().
 */
#pragma once

#include "kernels/layers/conv_bn.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/gru.h"
#include "kernels/layers/quant_conv.h"
#include "kernels/quantize/kernel_tables.h"
#include "kernels/quantize/shapes.h"

namespace quorvelex {
namespace high_band {

// The join is the one float layer whose shape differs between the upper-band networks, so the
// caller passes it; the other shapes come from this namespace.
template <class Lanes, LayerShape kJoin>
void InstallFloats(HighBandFloatKernels& table) {
  table.GruCell = GruCell<Lanes>;
  table.FreqJoinConvBnHardswish = FreqJoinConvBn<Lanes, kJoin>;
  table.GroupedDenseBias = GroupedDenseBias<Lanes, kInput>;
  table.UpsampleConvBnHardswishB = TwoPhaseConvBn<Lanes, kUpsampling>;
  table.PointwiseConvBnHardswish = ConvBn<Lanes, kPointwise>;
  table.GroupedDenseSigmoid = GroupedDenseSigmoid<Lanes, kOutput>;
}

template <class Lanes, class Format>
void Install(HighBandKernels<Format>& table) {
  InstallFloats<Lanes, kStandard.join>(table);
  table.QConvF = QuantConv<Lanes, kStandard.encoders[0]>;
  table.QConvG = QuantConv<Lanes, kStandard.encoders[1]>;
  table.QUpsampleConv4B = QuantConv<Lanes, kStandard.decoders[0]>;
  table.QUpsampleConv4C = QuantConv<Lanes, kStandard.decoders[1]>;
}

}  // namespace high_band

namespace dense_unet {

template <class Lanes, class Format>
void Install(DenseUnetKernels<Format>& table) {
  table.DualInputConvBnHardswish = DualInputConvBn<Lanes, kSpectrumInput>;
  // The outputs stay at 8 channels while the inputs grow by 8 a layer: 8, 16, then 24.
  table.DenseConvBnHardswishA = ConvBn<Lanes, kDenseBlock[0]>;
  table.DenseConvBnHardswishB = ConvBn<Lanes, kDenseBlock[1]>;
  table.DenseConvBnHardswishC = ConvBn<Lanes, kDenseBlock[2]>;

  // After the seven encoders the widths are 64, 32, 16, 8, 8, 4 and 1. These slots all have one
  // type, so the compiler accepts a wrong index.
  table.QConvA = QuantConv<Lanes, kCore.encoders[0]>;
  table.QConvB = QuantConv<Lanes, kCore.encoders[1]>;
  table.QConvD = QuantConv<Lanes, kCore.encoders[2]>;
  table.QConvE = QuantConv<Lanes, kCore.encoders[3]>;
  table.QPointwiseConvA = QuantConv<Lanes, kCore.encoders[4]>;
  table.QConvH = QuantConv<Lanes, kCore.encoders[5]>;
  table.QConvC = QuantConv<Lanes, kCore.encoders[6]>;

  // Joins and decoders alternate: the join at width 1 comes before a decoder that widens to 4, the
  // join at 4 before one that widens to 8, and so on up to 128.
  table.QDenseA = QuantConv<Lanes, kCore.joins[0]>;
  table.QUpsampleConv4A = QuantConv<Lanes, kCore.decoders[0]>;
  table.QPointwiseConvF = QuantConv<Lanes, kCore.joins[1]>;
  table.QUpsampleConv2E = QuantConv<Lanes, kCore.decoders[1]>;
  table.QPointwiseConvB = QuantConv<Lanes, kCore.joins[2]>;
  table.QUpsampleConv2A = QuantConv<Lanes, kCore.decoders[2]>;
  table.QPointwiseConvC = QuantConv<Lanes, kCore.joins[3]>;
  table.QUpsampleConv2B = QuantConv<Lanes, kCore.decoders[3]>;
  table.QPointwiseConvD = QuantConv<Lanes, kCore.joins[4]>;
  table.QUpsampleConv2C = QuantConv<Lanes, kCore.decoders[4]>;
  table.QPointwiseConvE = QuantConv<Lanes, kCore.joins[5]>;
  table.QUpsampleConv2D = QuantConv<Lanes, kCore.decoders[5]>;

  table.SkipConvBnHardswish = DualInputConvBn<Lanes, kOutputJoin>;
  // The second dense block has the shapes of the first, so D, E and F get the same kernels as A, B
  // and C.
  table.DenseConvBnHardswishD = ConvBn<Lanes, kDenseBlock[0]>;
  table.DenseConvBnHardswishE = ConvBn<Lanes, kDenseBlock[1]>;
  table.DenseConvBnHardswishF = ConvBn<Lanes, kDenseBlock[2]>;
  table.UpsampleConvBnHardswishA = TwoPhaseConvBn<Lanes, kOutputUpsampling>;
  table.PointwiseConvBias = PointwiseConvBias<Lanes, kMaskHead>;
}

}  // namespace dense_unet

namespace quantize_auto {

template <class Lanes>
void Install(QuantizeAutoKernelTable& table) {
  // Format is deduced from the table's base class. The two calls write different slots, so their
  // order doesn't matter.
  dense_unet::Install<Lanes>(table);
  high_band::Install<Lanes>(table);
}

}  // namespace quantize_auto

namespace mode4 {

// Inside this namespace kCore, kOutputJoin, kOutputUpsampling and kMaskHead are mode4's own
// shapes, not those of dense_unet.
template <class Lanes>
void Install(QuantizeKernelTable& table) {
  table.DualInputConvBnHardswish = DualInputConvBn<Lanes, kSpectrumInput>;
  table.SigmoidGatedDense = SigmoidGatedDense<Lanes, kGatedDense>;
  table.DualInputConvBnLeakyRelu = DualInputConvBn<Lanes, kInputJoin, kLeakyConvBn>;

  table.QConvA = QuantConv<Lanes, kCore.encoders[0]>;
  table.QConvB = QuantConv<Lanes, kCore.encoders[1]>;
  // QuantConvBn goes to the three layers with 4 groups, this one and decoders 1 and 3, which have
  // a batch norm and a channel shuffle here. The same encoder shape in dense_unet, where shuffles
  // is false, takes QuantConv.
  table.QConvBnA = QuantConvBn<Lanes, kCore.encoders[2]>;
  table.QConvG = QuantConv<Lanes, kCore.encoders[3]>;
  table.QPointwiseConvA = QuantConv<Lanes, kCore.encoders[4]>;
  table.QConvC = QuantConv<Lanes, kCore.encoders[5]>;

  table.QPointwiseConvB = QuantConv<Lanes, kCore.joins[0]>;
  table.QConvD = QuantConv<Lanes, kCore.decoders[0]>;
  table.QPointwiseConvC = QuantConv<Lanes, kCore.joins[1]>;
  table.QConvBnB = QuantConvBn<Lanes, kCore.decoders[1]>;
  table.QPointwiseConvD = QuantConv<Lanes, kCore.joins[2]>;
  table.QConvE = QuantConv<Lanes, kCore.decoders[2]>;
  table.QPointwiseConvE = QuantConv<Lanes, kCore.joins[3]>;
  table.QConvBnC = QuantConvBn<Lanes, kCore.decoders[3]>;
  table.QPointwiseConvF = QuantConv<Lanes, kCore.joins[4]>;
  table.QConvF = QuantConv<Lanes, kCore.decoders[4]>;

  table.SkipConvBnHardswish = DualInputConvBn<Lanes, kOutputJoin>;
  table.UpsampleConvBnHardswishA = ConvBn<Lanes, kOutputUpsampling>;
  table.PointwiseConvBias = PointwiseConvBias<Lanes, kMaskHead>;

  high_band::InstallFloats<Lanes, kHighBand.join>(table);
  // Slot names don't carry over between tables: QConvH is an upper-band encoder here but a U-Net
  // encoder in dense_unet.
  table.QConvH = QuantConv<Lanes, kHighBand.encoders[0]>;
  table.QConvI = QuantConv<Lanes, kHighBand.encoders[1]>;
  table.QConvJ = QuantConv<Lanes, kHighBand.encoders[2]>;
  table.QUpsampleConv4A = QuantConv<Lanes, kHighBand.decoders[0]>;
  table.QUpsampleConv2A = QuantConv<Lanes, kHighBand.decoders[1]>;
  table.QUpsampleConv2B = QuantConv<Lanes, kHighBand.decoders[2]>;
}

}  // namespace mode4
}  // namespace quorvelex
