#pragma once

#include <mutex>
#include <vector>

#include "quorvelex/lipsync.h"

namespace quorvelex::test {

// Keeps every code that the lip-sync module reports, for any thread to read.
class RecordingLipsyncObserver final : public LipsyncObserver {
 public:
  void OnLipsyncResult(int32_t code) override {
    std::lock_guard lock(lock_);
    codes_.push_back(code);
  }

  std::vector<int32_t> codes() {
    std::lock_guard lock(lock_);
    return codes_;
  }

 private:
  std::mutex lock_;
  std::vector<int32_t> codes_;
};

}  // namespace quorvelex::test
