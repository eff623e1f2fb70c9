#pragma once

#include <atomic>
#include <thread>

#include "platform/event.h"
#include "platform/recursive_lock.h"

namespace quorvelex {

// The lock between a module's control calls and the one worker that takes it once a frame.
//
// A plain lock is not fair: a worker that is behind retakes it at once after each frame, and a
// control call on another thread can wait for as long as the backlog lasts. Here the worker lets
// any call that waits for the lock go first. Control calls use it with std::lock_guard; the worker
// takes it with `WorkerLock`.
class HostFirstLock {
 public:
  void lock() {
    waiting_.fetch_add(1);
    lock_.lock();
    if (waiting_.fetch_sub(1) == 1) hosts_have_it_.Set();
  }
  void unlock() { lock_.unlock(); }

  // Takes the lock once no control call waits for it. The worker yields a little first, which
  // serves a caller on another core, then sleeps: yielding never lets a thread of lower priority
  // run, and a real-time worker that shares a core with the caller would otherwise hold it off.
  void WorkerLock() {
    for (int yields = 0; waiting_.load() > 0;) {
      if (yields < kYieldsBeforeSleeping) {
        ++yields;
        std::this_thread::yield();
      } else {
        // The last waiting call sets it once it holds the lock; a signal that came earlier, while
        // the worker still yielded, only makes it ask again.
        hosts_have_it_.Wait();
      }
    }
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

  // The control calls on their way into the lock.
  int waiting() const { return waiting_.load(); }

 private:
  static constexpr int kYieldsBeforeSleeping = 100;

  RecursiveLock lock_;
  std::atomic<int> waiting_ = 0;
  Event hosts_have_it_;  // set when the count of waiting calls falls to zero
};

}  // namespace quorvelex
