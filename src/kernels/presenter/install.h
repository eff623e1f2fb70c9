/*
 * Fills a whole Presenter table for one lane type: the two inherited slot groups through their own
 * installers, then the float layers, each with its shape fixed as a template argument.
 */
#pragma once

#include "kernels/presenter/kernel_table.h"
#include "kernels/quantize/install.h"

namespace quorvelex::presenter {

template <class Lanes>
void Install(PresenterKernelTable& table) {
  dense_unet::Install<Lanes>(table);
  high_band::Install<Lanes>(table);
  table.ConditioningDense = PointwiseConvBias<Lanes, kConditioning>;
  table.SideDense = PointwiseConvBias<Lanes, kSideDense>;
  // As single-position shapes, the histories are 16 * 10 = 160 and 16 * 20 = 320 inputs.
  table.ShortHistoryConv = WindowConvBias<Lanes, kShortHistory>;
  table.LongHistoryConv = WindowConvBias<Lanes, kLongHistory>;
  table.LevelHead = PointwiseConvBias<Lanes, kLevelHead>;
  table.GateDense = PointwiseConvBias<Lanes, kGateDense>;
  table.GateHead = PointwiseConvBias<Lanes, kGateHead>;
}

}  // namespace quorvelex::presenter
