#include "talk_time/result_slot.h"

#include <cstring>

namespace quorvelex {
namespace {

// What the latest GetResult of any module delivered.
struct Delivered {
  std::mutex mutex;  // taken inside a module's result_mutex_
  PvadResultBlock copy{};
  bool valid = false;
};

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
  if (delivered.valid && std::memcmp(&delivered.copy, &result_block_, sizeof(result_block_)) == 0) {
    return PvadResultStatus::Unchanged;
  }
  delivered.copy = result_block_;
  delivered.valid = true;
  return PvadResultStatus::NewResult;
}

}  // namespace quorvelex
