#pragma once

#include <array>
#include <deque>

#include "quorvelex/classifier.h"

namespace quorvelex {

// Gathers values into blocks of kClassifierHistoryLength, oldest first, and queues whole blocks for
// the host without a bound: a host that never pops gains a block every 20 decisions.
template <class T>
class HistoryQueue {
 public:
  using Block = std::array<T, kClassifierHistoryLength>;

  // Allocates when a block is completed. If memory is short the block is lost.
  void Append(T value) {
    pending_[pending_count_++] = value;
    if (pending_count_ < kClassifierHistoryLength) return;
    pending_count_ = 0;
    try {
      blocks_.push_back(pending_);
    } catch (...) {
    }
  }

  bool empty() const { return blocks_.empty(); }

  // False if there is no block.
  bool Pop(T* out) {
    if (blocks_.empty()) return false;
    std::copy(blocks_.front().begin(), blocks_.front().end(), out);
    blocks_.pop_front();
    return true;
  }

 private:
  Block pending_{};
  int pending_count_ = 0;
  std::deque<Block> blocks_;
};

}  // namespace quorvelex
