#pragma once

#include <array>
#include <cstddef>

namespace quorvelex {

// The latest `kCapacity` values of a series, with their running sum. Allocates nothing.
template <class T, size_t kCapacity>
class StepWindow {
 public:
  // Drops the oldest value when full.
  void Push(T value) {
    if (count_ == kCapacity) {
      sum_ -= values_[next_];
    } else {
      ++count_;
    }
    values_[next_] = value;
    sum_ += value;
    next_ = (next_ + 1) % kCapacity;
  }

  void Clear() { *this = {}; }

  size_t size() const { return count_; }
  T sum() const { return sum_; }
  // 0 when empty.
  T mean() const { return count_ == 0 ? T{} : sum_ / static_cast<T>(count_); }

  // The mean, summed afresh in double precision from the oldest value. 0 when empty.
  T ExactMean() const {
    if (count_ == 0) return T{};
    double sum = 0.0;
    const size_t oldest = (next_ + kCapacity - count_) % kCapacity;
    for (size_t i = 0; i < count_; ++i) sum += values_[(oldest + i) % kCapacity];
    return static_cast<T>(sum / static_cast<double>(count_));
  }

 private:
  std::array<T, kCapacity> values_{};
  size_t count_ = 0;
  size_t next_ = 0;
  T sum_{};
};

}  // namespace quorvelex
