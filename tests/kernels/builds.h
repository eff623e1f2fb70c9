// The shared layers in shapes around the vector widths, compiled once for each build.
#pragma once

#include <array>
#include <utility>

#include "kernels/layers/conv_bn.h"
#include "kernels/layers/dense.h"
#include "kernels/layers/gru.h"
#include "kernels/layers/narrow_conv_bn.h"
#include "kernels/layers/quant_conv.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex::test {

// One convolution to compile and test. A case that names no policy gets the default ConvBnPolicy.
struct ConvCase {
  LayerShape shape;
  ConvBnPolicy policy;
};

// Entry i of FloatLayers::conv is compiled from entry i here, and tests find a case by its index:
// the leaky ReLU test needs the Join at index 9, so new cases belong at the end.
inline constexpr std::array<ConvCase, 11> kConvCases = {{
    {Halving(33, 3, 8)},
    {Halving(26, 2, 3)},
    {Halving(6, 1, 1)},
    {Halving(32, 8, 8, 8)},
    {Halving(32, 8, 12, 4), kWideShuffledConvBn},
    {Doubling(9, 8, 16, 4), kShuffledConvBn},
    {{8, 17, 4, 2, 5, 1, 2, 3, 1, 2}},
    {{64, 32, 2, 1, 3, 2, 0, 1}, {.order = {.last_vector_as_single = true}}},
    {{19, 19, 5, 3, 3, 1, 1, 1}, {.order = {.single = TapOrder::kSubtotal}}},
    {Join(41, 2, 3, 4), kLeakyConvBn},
    {Pointwise(1, 21, 16)},
}};

// The tap-major test spells this shape out as 24 outputs, 3 inputs and 5 taps, so both change
// together.
inline constexpr LayerShape kTapMajorShape = Halving(7, 3, 24);
// 32 channels in the first input and 64 in the second, numbers that the residual test repeats when
// it transposes them.
inline constexpr LayerShape kResidualShape = Join(12, 32, 64, 3);

inline constexpr std::array<LayerShape, 9> kQuantShapes = {{
    Pointwise(1, 6, 40),
    Halving(14, 8, 16),
    Halving(16, 16, 32, 2),
    Halving(6, 24, 24, 24),
    {8, 2, 8, 2, 5, 4, 0, 1},
    {3, 1, 16, 4, 5, 4, 1, 2},
    Doubling(3, 4, 8),
    Polyphase(2, 4, 4, 16),
    Polyphase(4, 1, 8, 16, 2),
}};
inline constexpr LayerShape kQuantBnShape = Halving(8, 16, 32, 4);

// Plain function pointers let one test body call every build, while `width`, the lanes in a
// vector, tells it which rounding to expect.
struct FloatLayers {
  int width;
  std::array<void (*)(const float*, const float*, float*, const ConvBnLayer&), kConvCases.size()>
      conv;
  void (*tap_major)(const float*, float*, const ConvBnLayer&);
  void (*residual)(const float*, const float*, const float*, float*, const ConvBnLayer&);
  void (*position_major_residual)(const float*, const float*, const float*, float*,
                                  const ConvBnLayer&);
  void (*dense)(const DenseWeights&, const float*, int, int, float*);
  void (*input_major_dense)(const DenseWeights&, const float*, int, int, float*);
  std::array<void (*)(const float*, float*, const GruWeights&), 2> gru;  // update, reset first
};

template <class Format>
using QuantKernel = void (*)(const int16_t*, int16_t*, const QuantLayerBundle<Format>&);

struct QuantLayers {
  // True for the builds with more than one lane.
  bool ties_to_even;
  std::array<QuantKernel<Codes8>, kQuantShapes.size()> codes8;
  std::array<QuantKernel<Codes13>, kQuantShapes.size()> codes13;
  QuantKernel<Codes8> batch_norm;
};

// Being consteval, this instantiates the kernels in the file that calls it, for that file's Lanes,
// and leaves nothing to run at start-up. The index pack makes one kernel for each case, in order.
template <class Lanes>
consteval FloatLayers MakeFloatLayers() {
  return []<size_t... kI>(std::index_sequence<kI...>) {
    return FloatLayers{Lanes::kWidth,
                       {DualInputConvBn<Lanes, kConvCases[kI].shape, kConvCases[kI].policy>...},
                       TapMajorConvBn<Lanes, kTapMajorShape, TensorLayout::kChannelMajor>,
                       ResidualConvBn<Lanes, kResidualShape>,
                       PositionMajorResidualConvBn<Lanes, kResidualShape>,
                       Dense<Lanes>,
                       InputMajorDense<Lanes>,
                       {GruCell<Lanes, UpdateFirstGru>, GruCell<Lanes, ResetFirstGru>}};
  }
  (std::make_index_sequence<kConvCases.size()>());
}

template <class Lanes>
consteval QuantLayers MakeQuantLayers() {
  return []<size_t... kI>(std::index_sequence<kI...>) {
    return QuantLayers{(Lanes::kWidth > 1),
                       {QuantConv<Lanes, kQuantShapes[kI], Codes8>...},
                       {QuantConv<Lanes, kQuantShapes[kI], Codes13>...},
                       QuantConvBn<Lanes, kQuantBnShape>};
  }
  (std::make_index_sequence<kQuantShapes.size()>());
}

// A const at namespace scope is private to its file unless declared extern first, so the files
// that define these tables must include this header.
extern const FloatLayers kSse41FloatLayers, kAvxFloatLayers;
extern const QuantLayers kSse41QuantLayers, kAvx2QuantLayers;

// The table lives as long as the program. Nothing here asks the CPU what it supports, so the
// caller must do so before running a kernel.
const FloatLayers& FloatLayersFor(CpuFeatureLevel level);
const QuantLayers& QuantLayersFor(CpuFeatureLevel level);

}  // namespace quorvelex::test
