/*
 * Binds the model's arrays to typed layers at compile time, with each convolution's shape, weight
 * scale and output format beside it. The numbers have to agree with one another and with the maps
 * that the network allocates, because a layer's output channels are the next one's input channels.
 */
#include "sound_detector/sound_net_weights.h"

#include "kernels/weight_scope.h"
#include "models/sound_detector.h"

namespace quorvelex {
namespace {

constexpr WeightScope kSet(models::kSoundDetector);

constexpr QuantConvShape kBlocked3x3(int in, int out, int row_stride, int column_stride) {
  return {in, out, 3, row_stride, column_stride, QuantConvLayout::kBlocked8x4};
}
// One stride serves rows and columns. It equals that of the same block's conv1, so that the
// shortcut's map has the size of conv2's when the two are joined.
constexpr QuantConvShape kBlocked1x1(int in, int out, int stride) {
  return {in, out, 1, stride, stride, QuantConvLayout::kBlocked8x4};
}

constexpr SoundConvWeights BindConv(const WeightScope& layer, const QuantConvShape& shape,
                                    float weight_scale, QuantParams output) {
  return {layer.Array<int8_t>("weight", shape.weight_count()),
          layer.Floats("bias", shape.out_channels), shape, weight_scale, output};
}

// Row strides of 2 in the stem, a and c take 64 rows to 32, 16 and 8; FrontStage's shifts by two
// rows and by one rest on the first two. Column strides of 2 in a, c and last_conv take 80 columns
// to 10, and 10 by 32 channels make gru1's 320 inputs. dense1's 512 are 8 steps of 64 units.
constexpr SoundNetWeights Bind() {
  const WeightScope a = kSet / "block_a";
  const WeightScope b = kSet / "block_b";
  const WeightScope c = kSet / "block_c";
  const WeightScope d = kSet / "block_d";
  // A format is a scale and a zero point: in the window's, code 119 stands for 0 and code 255 for
  // 136 * 0.0951, about 12.9.
  return {
      .window = {0.0950825289f, 119},
      .stem = BindConv(kSet / "stem", {1, 8, 3, 2, 1, QuantConvLayout::kPlain}, 0.00431331014f,
                       {0.0342281908f, 0}),
      .blocks = {{
          {BindConv(a / "conv1", kBlocked3x3(8, 8, 2, 2), 0.0070875599f, {0.0288262106f, 0}),
           BindConv(a / "conv2", kBlocked3x3(8, 8, 1, 1), 0.00794608984f, {0.0595293194f, 121}),
           BindConv(a / "shortcut", kBlocked1x1(8, 8, 2), 0.01020585f, {0.0585043989f, 127}),
           {0.0843238011f, 115}},
          {BindConv(b / "conv1", kBlocked3x3(8, 16, 1, 1), 0.00378582999f, {0.0310336798f, 0}),
           BindConv(b / "conv2", kBlocked3x3(16, 16, 1, 1), 0.00330034993f, {0.072482653f, 106}),
           BindConv(b / "shortcut", kBlocked1x1(8, 16, 1), 0.00608055014f, {0.0642051399f, 124}),
           {0.0916861966f, 109}},
          {BindConv(c / "conv1", kBlocked3x3(16, 16, 2, 2), 0.00225003995f, {0.0341056697f, 0}),
           BindConv(c / "conv2", kBlocked3x3(16, 16, 1, 1), 0.00534236012f, {0.0603192486f, 114}),
           BindConv(c / "shortcut", kBlocked1x1(16, 16, 2), 0.00417453982f, {0.0649766177f, 121}),
           {0.0940150023f, 105}},
          {BindConv(d / "conv1", kBlocked3x3(16, 32, 1, 1), 0.00239676004f, {0.03130899f, 0}),
           BindConv(d / "conv2", kBlocked3x3(32, 32, 1, 1), 0.00214048009f, {0.0662412792f, 122}),
           BindConv(d / "shortcut", kBlocked1x1(16, 32, 1), 0.00528419996f, {0.0758795291f, 134}),
           {0.108111501f, 114}},
      }},
      .last_conv = BindConv(kSet / "last_conv", kBlocked3x3(32, 32, 1, 2), 0.00197620993f,
                            {0.0418893211f, 0}),
      .gru1 = BindGru(kSet / "gru1", 320, 64),
      .dense1 = BindDense(kSet / "dense1", 512, 32),
      .gru2 = BindGru(kSet / "gru2", 32, 64),
      .dense2 = BindDense(kSet / "dense2", 64, 1),
  };
}

}  // namespace

// Ready before any dynamic initialiser runs, so even a static network can take it as its default.
constinit const SoundNetWeights kSoundNetWeights = Bind();

}  // namespace quorvelex
