#include "diarization/timed_prediction.h"

#include <utility>

namespace quorvelex {

TimedPrediction::TimedPrediction(std::chrono::milliseconds limit)
    : limit_(limit),
      worker_("SpeakerDiarizationModelThread", kThreadPriority, [this] { Drain(); }) {}

std::optional<std::vector<float>> TimedPrediction::Run(std::shared_ptr<LoadedModel> model,
                                                       std::span<const float> input) {
  auto job = std::make_shared<Job>();
  job->model = std::move(model);
  job->input.assign(input.begin(), input.end());
  {
    std::lock_guard lock(lock_);
    if (running_ || !worker_.Start()) return std::nullopt;
    job_ = job;
    running_ = true;
  }
  worker_.Wake();
  if (!job->done.WaitFor(limit_)) return std::nullopt;
  if (!job->succeeded) return std::nullopt;
  return std::move(job->output);
}

void TimedPrediction::Drain() {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(lock_);
    job = job_;
  }
  if (!job) return;
  job->succeeded = job->model->Predict(job->input, job->output) && !job->output.empty();
  {
    std::lock_guard lock(lock_);
    job_.reset();
    running_ = false;
  }
  job->done.Set();
}

}  // namespace quorvelex
