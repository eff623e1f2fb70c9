#pragma once

#include <chrono>
#include <memory>
#include <mutex>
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

  void Drain();

  const std::chrono::milliseconds limit_;
  std::mutex lock_;  // guards job_; the worker holds it only to take or drop the job
  std::shared_ptr<Job> job_;
  bool running_ = false;
  WorkerThread worker_;  // last: stopped before the rest goes
};

}  // namespace quorvelex
