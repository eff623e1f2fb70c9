// The layers of the Presenter network: the dense U-Net and the upper band in 13-bit codes, and the
// float layers of its conditioned bottleneck and side classifier.
#pragma once

#include "kernels/layers/layer_shape.h"
#include "kernels/quantize/slot_groups.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {
namespace presenter {

inline constexpr int kBottleneck = 128;
inline constexpr int kSideChannels = 16;
inline constexpr int kStatistics = 2 * kSideChannels;  // means, then variances
inline constexpr int kGateUnits = 8;

// A side history convolution sees all of its history at once: one position of channels x taps.
constexpr LayerShape HistoryConv(int taps) {
  return Pointwise(1, kSideChannels * taps, kSideChannels);
}

inline constexpr LayerShape kConditioning = Pointwise(1, kBottleneck, kBottleneck);
inline constexpr LayerShape kSideDense = Pointwise(1, kBottleneck, kSideChannels);
inline constexpr LayerShape kShortHistory = HistoryConv(10);
inline constexpr LayerShape kLongHistory = HistoryConv(20);
inline constexpr LayerShape kLevelHead = Pointwise(1, kStatistics, 1);
inline constexpr LayerShape kGateDense = Pointwise(1, kStatistics, kGateUnits);
inline constexpr LayerShape kGateHead = Pointwise(1, kGateUnits, 2);

}  // namespace presenter

struct PresenterKernelTable : DenseUnetKernels<Codes13>, HighBandKernels<Codes13> {
  DenseSlot ConditioningDense;  // presenter::kConditioning
  DenseSlot SideDense;          // kSideDense
  DenseSlot ShortHistoryConv;   // kShortHistory
  DenseSlot LongHistoryConv;    // kLongHistory
  DenseSlot LevelHead;          // kLevelHead
  DenseSlot GateDense;          // kGateDense
  DenseSlot GateHead;           // kGateHead
};

// Fills the process-wide table with the AVX2, SSE4.1 or plain build, and returns it.
const PresenterKernelTable& InstallPresenterKernels(CpuFeatureLevel level);

void InstallPresenterKernelsSse41(PresenterKernelTable& table);
void InstallPresenterKernelsAvx2(PresenterKernelTable& table);

}  // namespace quorvelex
