// The frame classifiers' network: a window of 100 frames of 40 bands, three integer convolutions
// over time and frequency, and a recurrent cell along time for each channel of the last.
#pragma once

namespace quorvelex {

inline constexpr int kClassifierFrames = 100;
inline constexpr int kClassifierBands = 40;
inline constexpr int kClassifierUnits = 5;
// Rows by which the window moves between two runs of the network.
inline constexpr int kClassifierStep = 25;

// One convolution over [channel][row][column] codes, without padding. Rows are time.
struct ClassifierConvShape {
  int in_channels;
  int out_channels;
  int in_rows;
  int in_columns;
  int kernel_rows;
  int kernel_columns;
  int row_stride;
  int column_stride;

  constexpr int out_rows() const { return (in_rows - kernel_rows) / row_stride + 1; }
  constexpr int out_columns() const { return (in_columns - kernel_columns) / column_stride + 1; }
  constexpr int taps() const { return kernel_rows * kernel_columns; }
  constexpr int weight_count() const { return out_channels * in_channels * taps(); }
  constexpr int in_size() const { return in_channels * in_rows * in_columns; }
  constexpr int out_size() const { return out_channels * out_rows() * out_columns(); }
  // A patch holds each input channel's taps row by row, padded with zeros to whole vectors of
  // kPatchAlignment values: per channel when a channel's taps fill most of one vector, else at the
  // end.
  constexpr bool padded_per_channel() const { return taps() <= kPatchAlignment; }
  constexpr int channel_stride() const { return padded_per_channel() ? kPatchAlignment : taps(); }
  constexpr int patch_size() const {
    const int used = in_channels * channel_stride();
    return (used + kPatchAlignment - 1) / kPatchAlignment * kPatchAlignment;
  }

  static constexpr int kPatchAlignment = 16;  // int16 values in one 256-bit vector
};

inline constexpr ClassifierConvShape kClassifierConv1 = {
    1, 25, kClassifierFrames, kClassifierBands, 3, 5, 1, 2};
inline constexpr ClassifierConvShape kClassifierConv2 = {
    25, 20, kClassifierConv1.out_rows(), kClassifierConv1.out_columns(), 3, 5, 1, 1};
inline constexpr ClassifierConvShape kClassifierConv3 = {
    20, 10, kClassifierConv2.out_rows(), kClassifierConv2.out_columns(), 5, 5, 2, 2};

static_assert(kClassifierConv1.out_rows() == 98 && kClassifierConv1.out_columns() == 18);
static_assert(kClassifierConv2.out_rows() == 96 && kClassifierConv2.out_columns() == 14);
static_assert(kClassifierConv3.out_rows() == 46 && kClassifierConv3.out_columns() == 5);
static_assert(kClassifierConv3.out_columns() == kClassifierUnits);

inline constexpr int kClassifierConvOutputs = kClassifierConv3.out_size();  // 2300

}  // namespace quorvelex
