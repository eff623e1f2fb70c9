#pragma once

#include <atomic>
#include <thread>

#include "platform/recursive_lock.h"

namespace quorvelex {

// The lock between a module's control calls and a worker that takes it once a frame.
//
// A plain lock is not fair: a worker that is behind retakes it at once after each frame, and a
// control call on another thread can wait for as long as the backlog lasts. Here the worker lets
// any call that waits for the lock go first. Control calls use it with std::lock_guard; the worker
// takes it with `WorkerLock`.
class HostFirstLock {
 public:
  void lock() {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    lock_.lock();
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  void unlock() { lock_.unlock(); }

  // Takes the lock once no control call waits for it.
  void WorkerLock() {
    while (waiting_.load(std::memory_order_relaxed) > 0) std::this_thread::yield();
    lock_.lock();
  }

  // For std::unique_lock on the worker's side.
  class ForWorker {
   public:
    explicit ForWorker(HostFirstLock& lock) : lock_(lock) {}
    void lock() { lock_.WorkerLock(); }
    void unlock() { lock_.unlock(); }

   private:
    HostFirstLock& lock_;
  };

 private:
  RecursiveLock lock_;
  std::atomic<int> waiting_ = 0;
};

}  // namespace quorvelex
