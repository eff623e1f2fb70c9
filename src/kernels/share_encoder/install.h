/*
 * Binds the slots of the shared feature encoder to the layers built for one lane type, set in the
 * order that the encoder runs them.
 */
#pragma once

#include "kernels/layers/conv_bn.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/narrow_conv_bn.h"
#include "kernels/share_encoder/kernel_table.h"
#include "kernels/share_encoder/shapes.h"

namespace quorvelex::share_encoder {

// Adapts Dense to the slot, which passes no sizes: kConvolvedSize inputs, 160 outputs.
template <class Lanes>
void DenseLayer(const float* in, float* out, const DenseWeights& layer) {
  Dense<Lanes>(layer, in, kConvolvedSize, kEncoderFeatures, out);
}

template <class Lanes>
void Install(ShareEncoderKernelTable& table) {
  table.DualInputConvBnHardswish = DualInputConvBn<Lanes, kInput>;
  table.SigmoidGatedDense = SigmoidGatedDense<Lanes, kGatedDense>;
  table.DualInputConvBnLeakyRelu = DualInputConvBn<Lanes, kInputJoin, kLeakyConvBn>;
  // The index is a template parameter because the shape has to be a compile-time constant: slot 0
  // takes kPlainEncoders[0] and slot 1 kPlainEncoders[1].
  FillSlots(table.ConvBnHardswishA, []<size_t kI>() { return &ConvBn<Lanes, kPlainEncoders[kI]>; });
  table.ConvBnHardswishC = ConvBn<Lanes, kGroupedEncoder, kWideShuffledConvBn>;
  table.ConvBnHardswishD = ConvBn<Lanes, kDepthwiseEncoder>;
  table.PointwiseConvBias = PointwiseConvBias<Lanes, kPointwiseEncoder>;
  table.ConvBnHardswishB = TapMajorConvBn<Lanes, kLastEncoder, TensorLayout::kChannelMajor>;
  table.Dense = DenseLayer<Lanes>;
  table.TemporalConvBlock = TemporalConvBlock<Lanes>;
}

}  // namespace quorvelex::share_encoder
