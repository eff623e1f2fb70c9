/*
 * Binds each mode's compiled-in arrays to the layers of the network at compile time. Bind walks
 * the quantized layers, and for each one BindLayer derives the array sizes from its shape record
 * and its entry in kLayerKinds, so shapes, kinds and model arrays must agree. The two lookup
 * functions hand out pointers to the resulting constants, which live as long as the program.
 */
#include "unet/unet_weight_block.h"

#include "kernels/layers/packed_weights.h"
#include "kernels/weight_scope.h"
#include "models/unet_mode0.h"
#include "models/unet_mode1.h"
#include "models/unet_mode3.h"

namespace quorvelex {
namespace {

// Scales and zero points come in threes, of which the net reads entry 0 for a layer's input and
// entry 2 for its output.
constexpr int kTriple = 3;

// Fields: bins in, bins out, channels out, channels in (of a group), taps, stride, pads; then the
// group count, or for mixes the skip and decoder channels.
constexpr UnetShapes kOneFrameShapes = {{
    {{257, 256, 8, 6, 5, 1, 1, 2}},
    {{256, 128, 8, 8, 5, 2, 1, 2}},
    {{128, 64, 16, 8, 5, 2, 1, 2}},
    {{64, 32, 32, 16, 5, 2, 1, 2}},
    {{32, 16, 64, 8, 5, 2, 1, 2, 4, 0, 0, 0}},
    {{16, 8, 64, 1, 5, 2, 1, 2}},
    {{8, 8, 64, 64, 1, 1, 0, 0}},
    {{8, 4, 64, 64, 5, 2, 1, 2}},
    {{64, 64, 4, 0}},
    {{4, 4, 32, 128, 1, 1, 0, 0, 64, 64, 0, 0}},
    {{4, 8, 64, 32, 5, 1, 2, 2, 2, 0, 0, 0}},
    {{8, 8, 32, 128, 1, 1, 0, 0, 64, 64, 0, 0}},
    {{8, 16, 32, 8, 5, 1, 2, 2, 2, 4, 0, 0}},
    {{16, 16, 32, 96, 1, 1, 0, 0, 64, 32, 0, 0}},
    {{16, 32, 32, 32, 5, 1, 2, 2, 2, 0, 0, 0}},
    {{32, 32, 32, 64, 1, 1, 0, 0, 32, 32, 0, 0}},
    {{32, 64, 32, 8, 5, 1, 2, 2, 2, 4, 0, 0}},
    {{64, 64, 32, 48, 1, 1, 0, 0, 16, 32, 0, 0}},
    {{64, 128, 16, 32, 5, 1, 2, 2, 2, 0, 0, 0}},
    {{128, 128, 16, 24, 1, 1, 0, 0, 8, 16, 0, 0}},
    {{128, 255, 8, 16, 5, 1, 1, 2, 2, 0, 0, 0}},
    {{255, 257, 2, 8, 5, 1, 3, 3}},
}};

// Three frames in the input layer; the grouped up-convolutions' unread fields differ.
constexpr UnetShapes ThreeFrameShapes() {
  UnetShapes shapes = kOneFrameShapes;
  // The frame count 3 is inserted after the taps, which moves stride and pads up by one: the
  // stride is field 6 here, not field 5.
  shapes[kUnetInputShape] = {{257, 256, 8, 6, 5, 3, 1, 1, 2, 0, 0, 0}};
  // Records 12 and 16 belong to quantized layers 10 and 14.
  for (const int record : {12, 16}) {
    shapes[record].fields[8] = 4;
    shapes[record].fields[9] = 2;
  }
  return shapes;
}

constexpr UnetShapes kThreeFrameShapes = ThreeFrameShapes();

// Groups, batch norm, activation and polyphase form of each quantized layer.
struct LayerKind {
  int groups;
  bool norm;
  bool activation;
  bool polyphase;
};

// In the order of the quantized layers: 3, 10 and 14 have four groups and a batch norm, 4 has a
// group per channel, 5 lacks an activation, and the even layers from 8 to 18 are polyphase.
constexpr std::array<LayerKind, kUnetQuantLayers> kLayerKinds = {{
    {1, false, true, false}, {1, false, true, false},  {1, false, true, false},
    {4, true, true, false},  {64, false, true, false}, {1, false, false, false},
    {1, false, true, false}, {1, false, true, false},  {1, false, true, true},
    {1, false, true, false}, {4, true, true, true},    {1, false, true, false},
    {1, false, true, true},  {1, false, true, false},  {4, true, true, true},
    {1, false, true, false}, {1, false, true, true},   {1, false, true, false},
    {1, false, true, true},
}};

constexpr UnetFloatConvArrays BindFloatConv(const WeightScope& scope, int weights, int channels) {
  return {scope.Floats("weights", weights), scope.Floats("bias", channels),
          scope.Floats("gamma", channels),  scope.Floats("beta", channels),
          scope.Floats("mean", channels),   scope.Floats("var", channels)};
}

constexpr UnetQuantLayerArrays BindLayer(const WeightScope& scope, const UnetLayerShape& shape,
                                         const LayerKind& kind) {
  const int out = shape.fields[2];
  // A polyphase layer stores one slot more than it has taps, so 6 for 5 taps.
  const int slots = shape.fields[4] + (kind.polyphase ? 1 : 0);
  // With a group per channel, a slot of a block holds one weight per output channel, otherwise one
  // per input channel of the group as well. Layer 3 comes to 64 x 5 x 8 = 2560 weights, layer 4 to
  // 64 x 5 = 320. The size below divides first, so the output channels must be a multiple of
  // kPackedBlock.
  const int per_block = kind.groups == out ? kPackedBlock : shape.fields[3] * kPackedBlock;
  UnetQuantLayerArrays layer{
      {scope.Array<int16_t>("weights", out / kPackedBlock * slots * per_block),
       scope.Floats("bias", out), scope.Array<double>("scales", kTriple),
       scope.Array<int16_t>("zero_points", kTriple)},
      {},
      {},
      kind.groups,
      kind.polyphase};
  // Without a norm or an activation the pointers stay null, which is how the net tells that the
  // stage is absent.
  if (kind.norm) {
    const WeightScope norm = scope / "norm";
    layer.norm = {norm.Floats("gamma", out),      norm.Floats("beta", out),
                  norm.Floats("mean", out),       norm.Floats("var", out),
                  norm.Floats("scales", kTriple), norm.Array<int16_t>("zero_points", kTriple)};
  }
  if (kind.activation) {
    const WeightScope activation = scope / "activation";
    layer.activation = {activation.Floats("scales", kTriple),
                        activation.Array<int16_t>("zero_points", kTriple)};
  }
  return layer;
}

constexpr UnetWeightBlock Bind(const WeightScope& set, const UnetShapes& shapes, int frames) {
  // Three gates of 64 units each, stacked in one matrix.
  constexpr int kGruRows = 192;
  constexpr int kGruWidth = 64;
  UnetWeightBlock block{
      BindFloatConv(set / "input", 8 * frames * 6 * 5, 8),
      {},
      {set.Floats("gru.w_ih", kGruRows * kGruWidth), set.Floats("gru.w_hh", kGruRows * kGruWidth),
       set.Floats("gru.b_ih", kGruRows), set.Floats("gru.b_hh", kGruRows)},
      BindFloatConv(set / "output", 2 * 8 * 5, 2)};
  for (int k = 0; k < kUnetQuantLayers; ++k) {
    block.layers[k] = BindLayer(set / "layers" / k, shapes[UnetQuantShapeIndex(k)], kLayerKinds[k]);
  }
  return block;
}

constexpr UnetWeightBlock kMode0 = Bind(WeightScope(models::kUnetMode0), kThreeFrameShapes, 3);
constexpr UnetWeightBlock kMode1 = Bind(WeightScope(models::kUnetMode1), kOneFrameShapes, 1);
constexpr UnetWeightBlock kMode3 = Bind(WeightScope(models::kUnetMode3), kOneFrameShapes, 1);

}  // namespace

const UnetWeightBlock* UnetWeightsFor(uint32_t mode) {
  switch (mode) {
    case 0:
      return &kMode0;
    case 1:
      return &kMode1;
    case 3:
      return &kMode3;
    default:
      return nullptr;
  }
}

// Modes 1 and 3 share one geometry and have their own weights. The modes accepted here must match
// those of UnetWeightsFor, since a net binds only when it gets both.
const UnetShapes* UnetShapesFor(uint32_t mode) {
  if (mode == 0) return &kThreeFrameShapes;
  if (mode == 1 || mode == 3) return &kOneFrameShapes;
  return nullptr;
}

}  // namespace quorvelex
