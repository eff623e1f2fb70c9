#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"
#include "platform/recursive_lock.h"

namespace webrtc {
class ThreadWrapper;
}

namespace quorvelex {

// A named thread that sleeps until it is woken and then calls its owner's `drain`.
//
// Every operation may be called from any thread, `drain` included. `Start`, `Stop` and the
// destructor may wait for a drain to end, so their caller must hold no lock that `drain` takes.
// Declare the worker as its owner's last member: it is then stopped before the others go.
class WorkerThread {
 public:
  // An exception ends the drain that threw it, not the thread.
  WorkerThread(const char* name, std::function<void()> drain);
  ~WorkerThread();

  // Returns true if the thread runs, whether it did already or a fresh one was started. Asks for
  // real-time priority and goes on without it.
  bool Start();

  // Makes the thread drain once more. Neither allocates nor waits for a drain.
  void Wake() { wake_.Set(); }

  // Lets the thread end after its current drain, and returns at once. Safe under any lock.
  void RequestStop();

  // Requests a stop and waits for the thread to end. From `drain` it only requests.
  void Stop();

  // False from the moment a stop is requested. A long drain should keep asking.
  bool running() const { return state_ == State::kRunning; }

  // True if called from `drain`.
  bool IsCurrent() const;

 private:
  enum class State { kStopped, kRunning, kStopRequested };

  static bool ThreadRun(void* worker);
  void Join();

  const char* const name_;
  const std::function<void()> drain_;
  std::atomic<State> state_ = State::kStopped;
  std::atomic<std::thread::id> thread_id_;
  Event wake_;
  RecursiveLock control_lock_;  // Guards thread_. The worker never takes it.
  std::unique_ptr<::webrtc::ThreadWrapper> thread_;
};

}  // namespace quorvelex
