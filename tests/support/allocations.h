// Watches the process's allocator, the loaded plug-in's use of it included.
#pragma once

#include <cstdint>
#include <functional>

#include "support/sanitized.h"

namespace quorvelex::test {

// The allocations that all threads make while `action` runs.
int64_t CountAllocations(const std::function<void()>& action);

// The same for the calling thread alone.
int64_t CountOwnAllocations(const std::function<void()>& action);

// The sanitizers own the allocator, and let us watch but not interfere.
inline constexpr bool kCanFailAllocations = !kSanitized;

struct FailedRun {
  bool failed;     // false if `action` made too few allocations to reach the failure
  int64_t leaked;  // blocks that it allocated and did not free
};

// Runs `action` with the calling thread's allocation number `index`, counted from 0, failing.
FailedRun FailAllocation(int64_t index, const std::function<void()>& action);

}  // namespace quorvelex::test
