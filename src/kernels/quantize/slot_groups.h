// The groups of slots that the tables of the quantized denoise networks are made of.
#pragma once

#include <array>
#include <cstddef>

#include "kernels/layers/float_slots.h"
#include "kernels/layers/quant_format.h"

namespace quorvelex {

// Slots in the order of their layers.
template <class Format, size_t kCount>
using QuantSlotList = std::array<const QuantSlot<Format>*, kCount>;

template <class Format, size_t kStages>
struct QuantCoreSlots {
  QuantSlotList<Format, kStages + 1> encoders;
  QuantSlotList<Format, kStages> joins;
  QuantSlotList<Format, kStages> decoders;
};

// The float layers of an upper-band network. The recurrent cell takes any size.
struct HighBandFloatKernels {
  GruSlot GruCell;
  DualInputConvBnSlot FreqJoinConvBnHardswish;
  DenseSlot GroupedDenseBias;
  TwoPhaseConvBnSlot UpsampleConvBnHardswishB;
  ConvBnSlot PointwiseConvBnHardswish;
  DenseSlot GroupedDenseSigmoid;
};

template <class Format, size_t kDepth>
struct HighBandSlots {
  const HighBandFloatKernels* floats;
  QuantSlotList<Format, kDepth> encoders;
  QuantSlotList<Format, kDepth> decoders;
};

// The upper-band network of high_band::kStandard.
template <class Format>
struct HighBandKernels : HighBandFloatKernels {
  HighBandSlots<Format, 2> high_band() const {
    return {this, {&QConvF, &QConvG}, {&QUpsampleConv4B, &QUpsampleConv4C}};
  }

  QuantSlot<Format> QConvF, QConvG, QUpsampleConv4B, QUpsampleConv4C;
};

// The U-Net of the namespace dense_unet.
template <class Format>
struct DenseUnetKernels {
  QuantCoreSlots<Format, 6> core() const {
    return {{&QConvA, &QConvB, &QConvD, &QConvE, &QPointwiseConvA, &QConvH, &QConvC},
            {&QDenseA, &QPointwiseConvF, &QPointwiseConvB, &QPointwiseConvC, &QPointwiseConvD,
             &QPointwiseConvE},
            {&QUpsampleConv4A, &QUpsampleConv2E, &QUpsampleConv2A, &QUpsampleConv2B,
             &QUpsampleConv2C, &QUpsampleConv2D}};
  }

  DualInputConvBnSlot DualInputConvBnHardswish;
  ConvBnSlot DenseConvBnHardswishA, DenseConvBnHardswishB, DenseConvBnHardswishC;
  QuantSlot<Format> QConvA, QConvB, QConvD, QConvE, QPointwiseConvA, QConvH, QConvC;
  QuantSlot<Format> QDenseA, QPointwiseConvF, QPointwiseConvB, QPointwiseConvC, QPointwiseConvD,
      QPointwiseConvE;
  QuantSlot<Format> QUpsampleConv4A, QUpsampleConv2E, QUpsampleConv2A, QUpsampleConv2B,
      QUpsampleConv2C, QUpsampleConv2D;
  DualInputConvBnSlot SkipConvBnHardswish;
  ConvBnSlot DenseConvBnHardswishD, DenseConvBnHardswishE, DenseConvBnHardswishF;
  TwoPhaseConvBnSlot UpsampleConvBnHardswishA;
  DenseSlot PointwiseConvBias;
};

}  // namespace quorvelex
