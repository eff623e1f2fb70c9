#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace quorvelex {

// One slot of a network's kernel table.
//
// A table is process-wide, and any instance's `Init` rewrites it while others may be running. That
// needs no lock, because every build of a slot computes the same layer on the same data. `Init`
// stores only the build it has chosen, so installing the same build again is invisible.
template <class... Arguments>
class KernelSlot {
 public:
  using Kernel = void (*)(Arguments...);

  [[gnu::always_inline]] KernelSlot& operator=(Kernel kernel) {
    kernel_.store(kernel, std::memory_order_relaxed);
    return *this;
  }

  [[gnu::always_inline]] void operator()(Arguments... arguments) const {
    kernel_.load(std::memory_order_relaxed)(arguments...);
  }

 private:
  std::atomic<Kernel> kernel_ = nullptr;
};

// Stores `kernel_of.operator()<i>()` in every slot i, for an operation with several shapes.
template <size_t kIndex = 0, class Slot, size_t kCount, class KernelOf>
void FillSlots(std::array<Slot, kCount>& slots, KernelOf kernel_of) {
  if constexpr (kIndex < kCount) {
    slots[kIndex] = kernel_of.template operator()<kIndex>();
    FillSlots<kIndex + 1>(slots, kernel_of);
  }
}

}  // namespace quorvelex
