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
//
// A control call touches only atomics on its way in unless the worker sleeps on it: the event, a
// mutex and a signal, is set only then. `Signal` is that event (`Event`; a test may count it).
template <class Signal>
class BasicHostFirstLock {
 public:
  void lock() {
    waiting_.fetch_add(1);
    lock_.lock();
    // Both atomics sequentially consistent: either the worker sees the count fall once it has
    // announced its sleep, or this sees the announcement. No wake-up is lost between the two.
    if (waiting_.fetch_sub(1) == 1 && worker_sleeps_.load()) hosts_have_it_.Set();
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
        continue;
      }
      // Announced before the count is read again, so that the last waiting call, once it holds
      // the lock, sees it and sets the event. A signal that comes when the worker no longer waits
      // stays in the event and only makes a later wait ask again.
      worker_sleeps_.store(true);
      if (waiting_.load() > 0) hosts_have_it_.Wait();
      worker_sleeps_.store(false);
    }
    lock_.lock();
  }

  // For std::unique_lock on the worker's side.
  class ForWorker {
   public:
    explicit ForWorker(BasicHostFirstLock& lock) : lock_(lock) {}
    void lock() { lock_.WorkerLock(); }
    void unlock() { lock_.unlock(); }

   private:
    BasicHostFirstLock& lock_;
  };

  // The control calls on their way into the lock.
  int waiting() const { return waiting_.load(); }

 private:
  static constexpr int kYieldsBeforeSleeping = 100;

  RecursiveLock lock_;
  std::atomic<int> waiting_ = 0;
  std::atomic<bool> worker_sleeps_ = false;  // true while the worker waits for the event
  Signal hosts_have_it_;                     // set when the count of waiting calls falls to zero
};

using HostFirstLock = BasicHostFirstLock<Event>;

}  // namespace quorvelex
