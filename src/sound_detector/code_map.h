#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/layers/quant_conv2d.h"

namespace quorvelex {

// A map of 8-bit codes, [row][column][channel]. Allocates only when it is constructed.
class CodeMap {
 public:
  CodeMap(int rows, int columns, int channels)
      : rows_(rows),
        columns_(columns),
        channels_(channels),
        codes_(static_cast<size_t>(rows) * row_bytes()) {}

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int row_bytes() const { return columns_ * channels_; }
  uint8_t* row(int r) { return codes_.data() + static_cast<size_t>(r) * row_bytes(); }
  const uint8_t* data() const { return codes_.data(); }
  uint8_t* data() { return codes_.data(); }
  size_t size() const { return codes_.size(); }

  // What a layer reads: every row.
  CodeRows all() const { return {codes_.data(), 0, rows_, rows_, columns_}; }

  // Row r takes row r + `rows`; the last `rows` rows keep what they held.
  void ShiftUp(int rows) {
    std::memmove(codes_.data(), row(rows), static_cast<size_t>(rows_ - rows) * row_bytes());
  }

 private:
  int rows_;
  int columns_;
  int channels_;
  std::vector<uint8_t> codes_;
};

}  // namespace quorvelex
