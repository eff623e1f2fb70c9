#pragma once

namespace quorvelex {

// The geometry of a convolution along one axis, given to the layers as a template argument.
//
// Float tensors are channel-major, [channel][position], unless a layer says otherwise. Code tensors
// are position-major, [position][channel].
struct LayerShape {
  int in_width;
  int out_width;
  int out_channels;
  int in_channels;  // of one group
  int kernel = 1;
  int stride = 1;
  int pad_before = 0;  // real zeros around the (upsampled) input
  int pad_after = 0;
  int groups = 1;
  int upsample = 1;        // every input position is repeated this often first
  int phases = 1;          // weight sets whose results take turns along the output
  int first_channels = 0;  // with two inputs, the channels that come from the first

  constexpr int total_in_channels() const { return in_channels * groups; }
  constexpr int in_size() const { return total_in_channels() * in_width; }
  constexpr int out_size() const { return out_channels * out_width; }
  constexpr int phase_width() const { return out_width / phases; }
  // Of one phase.
  constexpr int weight_count() const { return out_channels * in_channels * kernel; }
  constexpr bool depthwise() const { return groups > 1 && in_channels == 1; }
  // The positions that the layer can reach, padding included.
  constexpr int padded_width() const {
    const int given = pad_before + in_width * upsample + pad_after;
    const int needed = (phase_width() - 1) * stride + kernel;
    return given > needed ? given : needed;
  }
  // The taps that reach the input at some position. The others only ever see padding.
  constexpr int first_live_tap() const {
    const int tap = pad_before - (phase_width() - 1) * stride;
    return tap > 0 ? tap : 0;
  }
  constexpr int live_tap_end() const {
    const int end = pad_before + in_width * upsample;
    return end < kernel ? end : kernel;
  }
  // Where a channel shuffle, which deals out the groups in turn, puts the sum `channel`.
  constexpr int ShuffledChannel(int channel) const {
    const int per_group = out_channels / groups;
    return channel % per_group * groups + channel / per_group;
  }
};

// Five taps, halving the width.
constexpr LayerShape Halving(int in_width, int in_channels, int out_channels, int groups = 1) {
  return {.in_width = in_width,
          .out_width = in_width / 2,
          .out_channels = out_channels,
          .in_channels = in_channels / groups,
          .kernel = 5,
          .stride = 2,
          .pad_before = 1,
          .pad_after = 2,
          .groups = groups};
}

// Five taps over an input whose positions are each repeated once.
constexpr LayerShape Doubling(int in_width, int in_channels, int out_channels, int groups = 1) {
  return {.in_width = in_width,
          .out_width = in_width * 2,
          .out_channels = out_channels,
          .in_channels = in_channels / groups,
          .kernel = 5,
          .pad_before = 2,
          .pad_after = 2,
          .groups = groups,
          .upsample = 2};
}

// Three taps around each input position, once for every phase.
constexpr LayerShape Polyphase(int phases, int in_width, int in_channels, int out_channels,
                               int groups = 1) {
  return {.in_width = in_width,
          .out_width = in_width * phases,
          .out_channels = out_channels,
          .in_channels = in_channels / groups,
          .kernel = 3,
          .pad_before = 1,
          .pad_after = 1,
          .groups = groups,
          .phases = phases};
}

constexpr LayerShape Pointwise(int width, int in_channels, int out_channels) {
  return {width, width, out_channels, in_channels};
}

// A pointwise layer over two inputs stacked as channels.
constexpr LayerShape Join(int width, int first_channels, int second_channels, int out_channels) {
  LayerShape shape = Pointwise(width, first_channels + second_channels, out_channels);
  shape.first_channels = first_channels;
  return shape;
}

struct GroupedDenseShape {
  int inputs;
  int outputs;
  int groups;
};

struct GatedDenseShape {
  int rows;
  int width;
  int hidden;
};

// The largest of `limit`, `limit` / 2, `limit` / 4 and so on that divides `count`: how many items a
// layer keeps in registers at once.
constexpr int TileSize(int count, int limit) {
  return count % limit == 0 ? limit : TileSize(count, limit / 2);
}

}  // namespace quorvelex
