#pragma once

#include <cstddef>

#include "common_audio/sliding_window.h"

namespace quorvelex {

// The latest `kCapacity` values of a series, with their running sum. Allocates nothing.
template <class T, size_t kCapacity>
class StepWindow {
 public:
  // Drops the oldest value when full.
  void Push(T value) {
    if (count_ == kCapacity) {
      sum_ -= values_.oldest();
    } else {
      ++count_;
    }
    values_.Push(value);
    sum_ += value;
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
    for (size_t i = kCapacity - count_; i < kCapacity; ++i) sum += values_.values()[i];
    return static_cast<T>(sum / static_cast<double>(count_));
  }

 private:
  SlidingWindow<T, kCapacity> values_;  // the last `count_` of them pushed
  size_t count_ = 0;
  T sum_{};
};

}  // namespace quorvelex
