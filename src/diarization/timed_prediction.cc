#include "diarization/timed_prediction.h"

#include <utility>

#include "platform/exception_barrier.h"

namespace quorvelex {

TimedPrediction::TimedPrediction(std::chrono::milliseconds limit)
    : limit_(limit),
      worker_("SpeakerDiarizationModelThread", kThreadPriority, [this] { Drain(); }) {}

std::optional<std::vector<float>> TimedPrediction::Run(std::shared_ptr<LoadedModel> model,
                                                       std::span<const float> input) {
  auto job = std::make_shared<Job>();
  job->model = std::move(model);
  job->input.assign(input.begin(), input.end());
  Slot free = Slot::kFree;
  if (!slot_.compare_exchange_strong(free, Slot::kFilling, std::memory_order_acquire)) {
    return std::nullopt;
  }
  if (!worker_.running() && !worker_.Start()) {
    slot_.store(Slot::kFree, std::memory_order_release);
    return std::nullopt;
  }
  job_ = job;
  slot_.store(Slot::kQueued, std::memory_order_release);
  worker_.Wake();
  if (!job->done.WaitFor(limit_)) return std::nullopt;
  if (!job->succeeded) return std::nullopt;
  return std::move(job->output);
}

void TimedPrediction::Drain() {
  if (slot_.load(std::memory_order_acquire) != Slot::kQueued) return;
  const std::shared_ptr<Job> job = std::move(job_);
  // A prediction that throws has failed: its slot must still come free, or every later one would
  // be refused.
  job->succeeded = CatchAll(false, [&job] {
    return job->model->Predict(job->input, job->output) && !job->output.empty();
  });
  // Freed before the signal, so that the caller's next prediction finds the slot free. A job whose
  // caller has given up goes with the last reference, here, with the slot already free.
  slot_.store(Slot::kFree, std::memory_order_release);
  job->done.Set();
}

}  // namespace quorvelex
