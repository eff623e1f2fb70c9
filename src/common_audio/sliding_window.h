// The newest part of a stream, kept oldest first in one array, so that a network or a statistic
// reads it in place and in time order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace quorvelex {

// Moves the values of `window` `count` places towards its start, dropping the oldest `count`,
// and returns the last `count` places for the newest values. Until the caller writes them, they
// hold what they held before.
template <class T, size_t kSize>
std::span<T> Slide(std::span<T, kSize> window, size_t count) {
  std::copy(window.begin() + count, window.end(), window.begin());
  return window.last(count);
}

// The newest kRows rows of a stream, kRowSize values each: row 0 the oldest. Pushing moves every
// row up by one, which for windows of a few thousand values costs less than the frame that fills
// the row. Allocates nothing.
template <class T, size_t kRows, size_t kRowSize = 1>
class SlidingWindow {
 public:
  using Values = std::array<T, kRows * kRowSize>;

  // Every place holds `empty` until the stream has filled it.
  constexpr explicit SlidingWindow(const T& empty = T{}) { values_.fill(empty); }

  // Drops the oldest row and returns the newest row's place, for the caller to fill.
  std::span<T, kRowSize> Advance() {
    return Slide(std::span(values_), kRowSize).template first<kRowSize>();
  }
  void Push(std::span<const T, kRowSize> row) { std::ranges::copy(row, Advance().begin()); }
  void Push(const T& value) requires(kRowSize == 1) { Advance().front() = value; }
  void Fill(const T& value) { values_.fill(value); }

  const Values& values() const { return values_; }
  std::span<const T, kRowSize> row(size_t index) const {
    return std::span(values_).subspan(index * kRowSize).template first<kRowSize>();
  }
  const T& oldest() const { return values_.front(); }

 private:
  Values values_;
};

}  // namespace quorvelex
