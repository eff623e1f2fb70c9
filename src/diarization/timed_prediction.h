#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "diarization/model_platform.h"
#include "platform/event.h"
#include "platform/worker_thread.h"

namespace quorvelex {

// Runs a model's prediction on a thread of its own, and waits for it only so long. A prediction
// that is late keeps its own copy of the input and its model, and its result is dropped. While one
// is still running, later ones are refused at once.
//
// The caller may run at a real-time priority. It shares no lock with the prediction thread: the
// job passes through a slot that each side claims with an atomic exchange, and the caller waits
// only on the job's event, for no longer than the limit.
class TimedPrediction {
 public:
  // The prediction thread's: the system's time-sharing policy, whatever its starter runs at. Its
  // caller waits for it only so long, and runs the prediction itself when it is late.
  static constexpr ThreadPriority kThreadPriority = ThreadPriority::kOrdinary;

  explicit TimedPrediction(std::chrono::milliseconds limit);
  // Waits for a late prediction to end.
  ~TimedPrediction() = default;

  // The output, if the prediction succeeded within the limit.
  std::optional<std::vector<float>> Run(std::shared_ptr<LoadedModel> model,
                                        std::span<const float> input);

 private:
  struct Job {
    std::shared_ptr<LoadedModel> model;
    std::vector<float> input;
    std::vector<float> output;
    bool succeeded = false;
    Event done;
  };

  // Whose turn it is with `job_`. The caller moves it from kFree to kFilling and, with the job
  // written, to kQueued; the prediction thread takes the job out and frees the slot once the
  // prediction has ended. Only the side whose turn it is touches `job_`.
  enum class Slot { kFree, kFilling, kQueued };

  void Drain();

  const std::chrono::milliseconds limit_;
  std::atomic<Slot> slot_ = Slot::kFree;
  std::shared_ptr<Job> job_;
  WorkerThread worker_;  // last: stopped before the rest goes
};

}  // namespace quorvelex
