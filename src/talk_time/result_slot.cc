#include "talk_time/result_slot.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace quorvelex {
namespace {

// What the latest GetResult of any module delivered.
struct Delivered {
  std::mutex mutex;  // taken inside a module's result_mutex_
  PvadResultBlock copy{};
  bool valid = false;
};

// Byte by byte, as the host sees them: a different NaN is a change.
bool SameBytes(const PvadResultBlock& a, const PvadResultBlock& b) {
  const auto bytes = [](const PvadResultBlock& block) {
    return std::as_bytes(std::span<const PvadResultBlock, 1>(&block, 1));
  };
  return std::ranges::equal(bytes(a), bytes(b));
}

Delivered& ProcessDelivered() {
  static Delivered delivered;
  return delivered;
}

}  // namespace

void ResultSlot::Publish(const PvadResultBlock& block) {
  std::lock_guard lock(result_mutex_);
  result_block_ = block;
  result_ready_ = true;
}

int ResultSlot::GetResult(const PvadResultBlock** block, uint64_t* size) {
  if (block == nullptr || size == nullptr) return PvadResultStatus::NoResult;
  std::lock_guard lock(result_mutex_);
  *block = &result_block_;
  *size = sizeof(result_block_);
  Delivered& delivered = ProcessDelivered();
  std::lock_guard delivered_lock(delivered.mutex);
  if (!result_ready_ || result_block_.segment_count < 1) {
    delivered.valid = false;
    return PvadResultStatus::NoResult;
  }
  if (delivered.valid && SameBytes(delivered.copy, result_block_)) {
    return PvadResultStatus::Unchanged;
  }
  delivered.copy = result_block_;
  delivered.valid = true;
  return PvadResultStatus::NewResult;
}

}  // namespace quorvelex
