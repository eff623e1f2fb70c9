#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorvelex {

// A dense matrix of floats, row by row.
class FloatMatrix {
 public:
  FloatMatrix() = default;
  FloatMatrix(size_t rows, size_t cols) : rows_(rows), cols_(cols), values_(rows * cols, 0.0f) {}

  size_t rows() const { return rows_; }
  size_t cols() const { return cols_; }

  float& operator()(size_t row, size_t col) { return values_[row * cols_ + col]; }
  float operator()(size_t row, size_t col) const { return values_[row * cols_ + col]; }
  std::span<float> row(size_t row) { return {values_.data() + row * cols_, cols_}; }
  std::span<const float> row(size_t row) const { return {values_.data() + row * cols_, cols_}; }

 private:
  size_t rows_ = 0;
  size_t cols_ = 0;
  std::vector<float> values_;
};

}  // namespace quorvelex
