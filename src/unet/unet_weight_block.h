// The compiled-in weights of one spectral U-Net mode, and the geometry of its layers.
#pragma once

#include <array>
#include <cstdint>

#include "kernels/unet/unet_records.h"

namespace quorvelex {

inline constexpr int kUnetQuantLayers = 19;
inline constexpr int kUnetShapeRecords = 22;

// Shape records of the input layer, the GRU and the output layer; quantized layer k has record
// k + 1 below the GRU and k + 2 above it.
inline constexpr int kUnetInputShape = 0;
inline constexpr int kUnetGruShape = 8;
inline constexpr int kUnetOutputShape = 21;
constexpr int UnetQuantShapeIndex(int layer) { return layer < 7 ? layer + 1 : layer + 2; }

using UnetShapes = std::array<UnetLayerShape, kUnetShapeRecords>;

// The arrays of one integer layer; `norm` and `activation` are all null where it has none.
struct UnetQuantLayerArrays {
  UnetQuantConvArrays conv;
  UnetBatchNormArrays norm;
  UnetActivationArrays activation;
  int groups;
  bool polyphase;
};

struct UnetWeightBlock {
  UnetFloatConvArrays input;
  std::array<UnetQuantLayerArrays, kUnetQuantLayers> layers;
  std::array<const float*, 4> gru;  // w_ih, w_hh, b_ih, b_hh; gate rows update, reset, candidate
  UnetFloatConvArrays output;
};

// Null for a mode that has no network (anything but 0, 1 and 3).
const UnetWeightBlock* UnetWeightsFor(uint32_t mode);
const UnetShapes* UnetShapesFor(uint32_t mode);

}  // namespace quorvelex
