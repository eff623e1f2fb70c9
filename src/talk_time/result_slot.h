#pragma once

#include <mutex>

#include "quorvelex/talk_time.h"

namespace quorvelex {

// The result block that the host reads. Whether a block is new is judged against the one that the
// process last delivered, from whichever module.
class ResultSlot {
 public:
  void Publish(const PvadResultBlock& block);

  // The body of IPvadTimelineProcess::GetResult.
  int GetResult(const PvadResultBlock** block, uint64_t* size);

 private:
  std::mutex result_mutex_;
  PvadResultBlock result_block_{};
  bool result_ready_ = false;
};

}  // namespace quorvelex
