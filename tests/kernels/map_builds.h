// The layers of the lip-sync network's kind, in shapes around the vector widths, once for each of
// the plain, SSE3 and AVX builds.
#pragma once

#include <array>
#include <utility>

#include "kernels/layers/dense.h"
#include "kernels/layers/map_layers.h"
#include "kernels/layers/valid_conv.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex::test {

inline constexpr std::array<LayerShape, 4> kValidConvShapes = {{
    ValidConv(29, 3, 8, 5, 2),
    ValidConv(17, 2, 5, 3),
    ValidConv(40, 1, 3, 3, 3),
    ValidConv(12, 4, 9, 5),
}};
inline constexpr std::array<LayerShape, 2> kResidualShapes = {
    {ValidConv(13, 6, 6), ValidConv(16, 3, 3)}};

// Channels 3, pooled with strides 1, 2 and 3 from these widths.
inline constexpr std::array<int, 3> kPoolWidths = {12, 19, 23};

using MapLayer = void (*)(const float*, float*, const DenseWeights&);

struct MapLayers {
  int width;
  std::array<MapLayer, kValidConvShapes.size()> valid_conv;
  std::array<MapLayer, kResidualShapes.size()> residual;
  std::array<void (*)(const float*, float*), kPoolWidths.size()> pool;
  void (*add_trailing)(const float*, float*);            // 3 rows, 11 wide into 7
  void (*add_trailing_hardswish)(const float*, float*);  // the same
  void (*dense)(const DenseWeights&, const float*, int, int, float*);
};

template <class Lanes>
consteval MapLayers MakeMapLayers() {
  return [&]<size_t... kC, size_t... kR>(std::index_sequence<kC...>, std::index_sequence<kR...>) {
    return MapLayers{
        Lanes::kWidth,
        {ValidConvHardswish<Lanes, kValidConvShapes[kC]>...},
        {PointwiseResidual<Lanes, kResidualShapes[kR]>...},
        {AveragePool5<Lanes, 3, kPoolWidths[0], 1>, AveragePool5<Lanes, 3, kPoolWidths[1], 2>,
         AveragePool5<Lanes, 3, kPoolWidths[2], 3>},
        AddTrailing<Lanes, 3, 11, 7>,
        AddTrailingHardswish<Lanes, 3, 11, 7>,
        Dense<Lanes, Reduction::kNeighbours>};
  }
  (std::make_index_sequence<kValidConvShapes.size()>(),
   std::make_index_sequence<kResidualShapes.size()>());
}

extern const MapLayers kSse3MapLayers, kAvxMapLayers;

// SSE4.1 stands for the SSE3 build, as it does where the lip-sync network chooses one.
const MapLayers& MapLayersFor(CpuFeatureLevel level);

}  // namespace quorvelex::test
