#pragma once

#include "kernels/classifier/kernel_table.h"
#include "kernels/classifier/layers.h"

namespace quorvelex::classifier {

// `Gru` is the lane type of the recurrent cell's gates.
template <class Lanes, class Gru>
consteval ClassifierKernels Build() {
  return {.QuantiseFeatures = QuantiseFeatures<Lanes>,
          .Conv1 = ConvRows<Lanes, kClassifierConv1>,
          .Conv2 = ConvRows<Lanes, kClassifierConv2>,
          .Conv3 = ConvRows<Lanes, kClassifierConv3>,
          .GruCell = GruCell<Gru, ClassifierGru<Lanes>>,
          .streams = Lanes::kWidth > 1};
}

}  // namespace quorvelex::classifier
