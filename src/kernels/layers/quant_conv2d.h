// Two-dimensional convolutions of 8-bit codes: unsigned codes in maps [row][column][channel],
// signed 8-bit weights, and the requantisation of the integer layers (quant_format.h), with a clamp
// to 0..255 and no activation table.
//
// A square kernel of 1 or 3 taps a side, padded by kernel / 2 with the input's zero point, so that
// padding stands for 0. Rows are time and may be computed a few at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/layers/quant_conv.h"
#include "kernels/layers/quant_format.h"

namespace quorvelex {

// The order of a layer's weights, o output channel, i input channel, y row and x column of a tap.
enum class QuantConvLayout : uint8_t {
  kPlain = 0,       // [i][y][x][o]
  kBlocked8x4 = 1,  // [y][x][o / 8][i / 4][o % 8][i % 4]: tiles of 8 outputs by 4 inputs
};

// How the products of two neighbouring input channels are summed: exactly, or as the vector
// instructions that multiply unsigned by signed bytes do, each pair saturated to 16 bits before
// the pairs are added in 32.
enum class PairSums { kExact, kSaturated16 };

template <class Lanes>
inline constexpr PairSums kUsualPairSums =
    Lanes::kWidth == 1 ? PairSums::kExact : PairSums::kSaturated16;

inline constexpr int kMaxQuantConvChannels = 64;  // either way

struct QuantConvShape {
  int in_channels;
  int out_channels;  // a multiple of 8
  int kernel;        // taps a side: 1 or 3
  int row_stride;
  int column_stride;
  QuantConvLayout layout;  // kBlocked8x4 needs whole tiles

  constexpr int taps() const { return kernel * kernel; }
  constexpr int weight_count() const { return out_channels * in_channels * taps(); }
};

constexpr int QuantConvWeightIndex(const QuantConvShape& shape, int o, int i, int tap) {
  if (shape.layout == QuantConvLayout::kPlain) {
    return (i * shape.taps() + tap) * shape.out_channels + o;
  }
  const int tile = (tap * (shape.out_channels / 8) + o / 8) * (shape.in_channels / 4) + i / 4;
  return tile * 32 + o % 8 * 4 + i % 4;
}

// A layer ready to run. Reads its weights and biases in place.
struct QuantConvLayer {
  QuantConvLayer(const int8_t* weights, const float* bias, const QuantConvShape& shape,
                 QuantParams input, float weight_scale, QuantParams output);

  const int8_t* weights;
  QuantConvShape shape;
  uint8_t input_zero_point;
  uint8_t output_zero_point;
  FixedPointRatio ratio;
  std::vector<int64_t> folded_bias;  // see FoldRequantBias
};

// Rows [first, first + count) of a map of `map_rows` rows, stored one after another. A layer asks
// only for these and for rows outside the map, which are padding.
struct CodeRows {
  const uint8_t* codes;
  int first;
  int count;
  int map_rows;
  int columns;
};

namespace quant_conv2d_internal {

template <PairSums kPairs>
QUORVELEX_INLINE int32_t PairSum(int32_t pair) {
  if constexpr (kPairs == PairSums::kSaturated16) return std::clamp(pair, -32768, 32767);
  return pair;
}

// Whole tiles one after another, as they are stored, so that no weight's place is computed. The
// sums are of integers, whose order does not change them.
template <PairSums kPairs>
QUORVELEX_INLINE void ScalarTileSums(const QuantConvLayer& layer, const uint8_t* const* taps,
                                     const uint8_t* padding, int32_t* acc) {
  const QuantConvShape shape = layer.shape;
  const int blocks = shape.out_channels / 8;
  const int groups = shape.in_channels / 4;
  for (int t = 0; t < shape.taps(); ++t) {
    if (layer.input_zero_point == 0 && taps[t] == padding) continue;
    const int8_t* tile = layer.weights + t * shape.out_channels * shape.in_channels;
    for (int b = 0; b < blocks; ++b) {
      for (int g = 0; g < groups; ++g, tile += 32) {
        const uint8_t* codes = taps[t] + 4 * g;
        for (int o = 0; o < 8; ++o) {
          const int8_t* w = tile + 4 * o;
          acc[8 * b + o] += PairSum<kPairs>(w[0] * codes[0] + w[1] * codes[1]) +
                            PairSum<kPairs>(w[2] * codes[2] + w[3] * codes[3]);
        }
      }
    }
  }
}

template <class Lanes, PairSums kPairs>
QUORVELEX_INLINE void ScalarSums(const QuantConvLayer& layer, const uint8_t* const* taps,
                                 const uint8_t* padding, int32_t* sums) {
  const QuantConvShape shape = layer.shape;
  const int outputs = shape.out_channels;
  // On the stack, so that the compiler knows that no weight aliases it.
  int32_t acc[kMaxQuantConvChannels] = {};
  if (shape.layout == QuantConvLayout::kBlocked8x4 && shape.in_channels % 4 == 0) {
    ScalarTileSums<kPairs>(layer, taps, padding, acc);
    std::copy_n(acc, outputs, sums);
    return;
  }
  for (int t = 0; t < shape.taps(); ++t) {
    if (layer.input_zero_point == 0 && taps[t] == padding) continue;
    for (int i = 0; i < shape.in_channels; i += 2) {
      const bool two = i + 1 < shape.in_channels;
      const int32_t first = taps[t][i];
      const int32_t second = two ? taps[t][i + 1] : 0;
      for (int o = 0; o < outputs; ++o) {
        int32_t pair = layer.weights[QuantConvWeightIndex(shape, o, i, t)] * first;
        if (two) pair += layer.weights[QuantConvWeightIndex(shape, o, i + 1, t)] * second;
        acc[o] += PairSum<kPairs>(pair);
      }
    }
  }
  std::copy_n(acc, outputs, sums);
}

// Tiles of 8 outputs by 4 inputs: four codes against a tile give 8 partial sums. Every output of
// the position is summed at once, in registers, so that each group of codes is read once.
template <class Lanes, int kOutputs, int kGroups>
QUORVELEX_INLINE void FixedTileSums(const QuantConvLayer& layer, const uint8_t* const* taps,
                                    const uint8_t* padding, int32_t* sums) {
  using Int = typename Lanes::Int;
  constexpr int kVectors = kOutputs / Lanes::kWidth;
  constexpr int kTapBytes = kOutputs * kGroups * 4;
  const bool skip_padding = layer.input_zero_point == 0;
  Int acc[kVectors];
  for (Int& a : acc) a = Lanes::SplatInt(0);
  for (int t = 0; t < layer.shape.taps(); ++t) {
    if (skip_padding && taps[t] == padding) continue;
    const int8_t* tiles = layer.weights + t * kTapBytes;
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) {
      int32_t four;
      std::memcpy(&four, taps[t] + 4 * g, sizeof(four));
      const Int codes = Lanes::SplatInt(four);
      // Vector v: outputs from v * kWidth on, in block v * kWidth / 8 at lane (v * kWidth) % 8.
#pragma GCC unroll 16
      for (int v = 0; v < kVectors; ++v) {
        constexpr int kWidth = Lanes::kWidth;
        const int8_t* tile = tiles + ((v * kWidth / 8) * kGroups + g) * 32 + (v * kWidth % 8) * 4;
        const Int w = Lanes::LoadInt(reinterpret_cast<const int32_t*>(tile));
        acc[v] = Lanes::AddInt(acc[v], Lanes::MulAddBytePairs(codes, w));
      }
    }
  }
  for (int v = 0; v < kVectors; ++v) Lanes::StoreInt(sums + v * Lanes::kWidth, acc[v]);
}

// Tiled layers of the shapes given here run with their sizes known; others sum one by one.
template <class Lanes>
QUORVELEX_INLINE bool TileSums(const QuantConvLayer& layer, const uint8_t* const* taps,
                               const uint8_t* padding, int32_t* sums) {
  const int outputs = layer.shape.out_channels;
  const int groups = layer.shape.in_channels / 4;
  auto run = [&]<int kOutputs, int kGroups>() {
    if (outputs != kOutputs || groups != kGroups) return false;
    FixedTileSums<Lanes, kOutputs, kGroups>(layer, taps, padding, sums);
    return true;
  };
  return run.template operator()<8, 2>() || run.template operator()<16, 2>() ||
         run.template operator()<16, 4>() || run.template operator()<32, 4>() ||
         run.template operator()<32, 8>();
}

template <class Lanes>
QUORVELEX_INLINE void Requantize8(const QuantConvLayer& layer, int32_t* sums, uint8_t* out) {
  const int outputs = layer.shape.out_channels;
  const int64_t* bias = layer.folded_bias.data();
  for (int o = 0; o < outputs; o += Lanes::kWidth) {
    Lanes::StoreInt(sums + o,
                    Requantize<Lanes, Codes8>(Lanes::LoadInt(sums + o), Lanes::LoadInt64s(bias + o),
                                              layer.ratio, layer.output_zero_point));
  }
  // Through a buffer of its own, which the compiler knows aliases nothing, so that it can narrow
  // whole vectors at once.
  alignas(32) uint8_t bytes[kMaxQuantConvChannels];
  for (int o = 0; o < outputs; ++o) bytes[o] = static_cast<uint8_t>(sums[o]);
  std::memcpy(out, bytes, outputs);
}

}  // namespace quant_conv2d_internal

// Writes output rows [first_row, end_row) to `out`, one after another. The output map has
// in.columns / column_stride columns.
template <class Lanes, PairSums kPairs = kUsualPairSums<Lanes>>
void QuantConv2dRows(const QuantConvLayer& layer, const CodeRows& in, int first_row, int end_row,
                     uint8_t* out) {
  namespace internal = quant_conv2d_internal;
  const QuantConvShape& shape = layer.shape;
  const int out_columns = in.columns / shape.column_stride;
  const int in_row = in.columns * shape.in_channels;
  const int pad = shape.kernel / 2;
  alignas(32) uint8_t padding[kMaxQuantConvChannels];
  std::fill_n(padding, kMaxQuantConvChannels, layer.input_zero_point);
  alignas(32) int32_t sums[kMaxQuantConvChannels];
  constexpr bool kTiled = Lanes::kWidth > 1 && kPairs == PairSums::kSaturated16;
  const bool tiled = kTiled && shape.layout == QuantConvLayout::kBlocked8x4;

  for (int r = first_row; r < end_row; ++r) {
    const uint8_t* rows[3];
    for (int y = 0; y < shape.kernel; ++y) {
      const int row = r * shape.row_stride + y - pad;
      const bool inside = row >= 0 && row < in.map_rows;
      rows[y] = inside ? in.codes + (row - in.first) * in_row : nullptr;
    }
    for (int c = 0; c < out_columns; ++c) {
      const uint8_t* taps[9];
      for (int y = 0; y < shape.kernel; ++y) {
        for (int x = 0; x < shape.kernel; ++x) {
          const int column = c * shape.column_stride + x - pad;
          const bool inside = rows[y] != nullptr && column >= 0 && column < in.columns;
          taps[y * shape.kernel + x] = inside ? rows[y] + column * shape.in_channels : padding;
        }
      }
      if constexpr (kTiled) {
        if (!tiled || !internal::TileSums<Lanes>(layer, taps, padding, sums)) {
          internal::ScalarSums<Lanes, kPairs>(layer, taps, padding, sums);
        }
      } else {
        internal::ScalarSums<Lanes, kPairs>(layer, taps, padding, sums);
      }
      internal::Requantize8<Lanes>(layer, sums, out);
      out += shape.out_channels;
    }
  }
}

}  // namespace quorvelex
