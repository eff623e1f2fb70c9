#pragma once

#include <chrono>
#include <memory>

namespace webrtc {
class EventWrapper;
}

namespace quorvelex {

// A signal that stays set until one wait takes it.
class Event {
 public:
  Event();
  ~Event();

  void Set();
  void Reset();

  void Wait();
  // Returns false if no signal came in time.
  bool WaitFor(std::chrono::milliseconds limit);

  // Waits until `done()` holds, asking again after every signal, so that a signal left over from
  // earlier does not cut the wait short. Returns the last answer.
  template <class Condition>
  bool WaitUntil(const Condition& done, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::round<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !WaitFor(left)) return done();
    }
    return true;
  }

 private:
  const std::unique_ptr<::webrtc::EventWrapper> event_;
};

}  // namespace quorvelex
