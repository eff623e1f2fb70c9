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

// How urgently the system runs a worker. The levels are the thread wrapper's: each asks for the
// real-time policy, at a place in its range that the wrapper chooses, the lowest level lowest.
// `kOrdinary` is the system's time-sharing policy, whatever the thread that starts the worker has.
enum class ThreadPriority {
  kOrdinary = 0,
  kLow = 1,
  kNormal = 2,
  kHigh = 3,
  kHighest = 4,
  kRealtime = 5
};

// A named thread that sleeps until it is woken and then calls its owner's `drain`.
//
// Every operation may be called from any thread, `drain` included. `Start`, `Stop` and the
// destructor may wait for a drain to end, so their caller must hold no lock that `drain` takes.
// Declare the worker as its owner's last member: it is then stopped before the others go.
class WorkerThread {
 public:
  // An exception ends the drain that threw it, not the thread.
  WorkerThread(const char* name, ThreadPriority priority, std::function<void()> drain);
  ~WorkerThread();

  // Returns true if the thread runs, whether it did already or a fresh one was started. Asks for
  // its priority and goes on without it.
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
  const ThreadPriority priority_;
  const std::function<void()> drain_;
  std::atomic<State> state_ = State::kStopped;
  std::atomic<std::thread::id> thread_id_;
  Event wake_;
  RecursiveLock control_lock_;  // Guards thread_. The worker never takes it.
  std::unique_ptr<::webrtc::ThreadWrapper> thread_;
};

}  // namespace quorvelex
