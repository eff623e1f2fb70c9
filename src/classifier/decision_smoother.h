#pragma once

#include <array>
#include <cstdint>

#include "common_audio/sliding_window.h"

namespace quorvelex {

// What a smoother reports. Each smoother writes only its own slots.
struct DecisionSmootherResult {
  uint32_t smoothed_class = 0;
  uint32_t decision = 0;   // the vote, or the primary track's decision
  uint32_t secondary = 0;  // the secondary track's decision
  uint32_t tracking = 0;   // 0 while the newest entries all belong to the secondary track's classes
  uint32_t hold = 0;
  uint32_t detected = 0;
};

// Turns a classifier's decisions, one every 250 ms, into steadier ones. Nothing allocates.
class DecisionSmoother {
 public:
  virtual ~DecisionSmoother() = default;

  virtual void Update(uint32_t decided_class) = 0;
  virtual void GetResult(DecisionSmootherResult& out) const = 0;
  // Back to the state after construction; the configuration stays.
  virtual void Reset() = 0;
  virtual void UpdateHold(float /*probability*/) {}
  virtual void UpdateDetector(float /*probability*/, float /*level_db*/) {}
};

// The newest kCounted entries of a stream, and how many of them count, by one or two classes. The
// slot before them holds the entry that just left. Empty slots hold -1, which matches no class.
template <int kCounted>
class CountingWindow {
 public:
  explicit CountingWindow(int32_t counted_class) : counted_{counted_class, counted_class} {}
  CountingWindow(int32_t first_class, int32_t second_class) : counted_{first_class, second_class} {}

  // Pushes an entry, which counts when `counts` says so.
  void Push(int32_t entry, bool counts) {
    if (counts) ++count_;
    entries_.Push(entry);
    if (entries_.oldest() == counted_[0] || entries_.oldest() == counted_[1]) --count_;
  }
  int count() const { return count_; }
  void Reset() {
    entries_.Fill(kEmpty);
    count_ = 0;
  }

 private:
  static constexpr int32_t kEmpty = -1;

  std::array<int32_t, 2> counted_;
  SlidingWindow<int32_t, kCounted + 1> entries_{kEmpty};
  int count_ = 0;
};

}  // namespace quorvelex
