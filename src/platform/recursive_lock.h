#pragma once

#include <memory>
#include <mutex>  // IWYU pragma: export

namespace webrtc {
class CriticalSectionWrapper;
}

namespace quorvelex {

// A lock that its holder may take again. Use it with std::lock_guard.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();

  void lock();
  void unlock();

 private:
  const std::unique_ptr<::webrtc::CriticalSectionWrapper> section_;
};

}  // namespace quorvelex
