#include "lipsync/lipsync_processor.h"

#include <utility>

#include "platform/exception_barrier.h"

namespace quorvelex::quorvel {

LipsyncProcessor::LipsyncProcessor(ModelFactory factory)
    : factory_(std::move(factory)),
      worker_("LipsyncProcessThread", ThreadPriority::kRealtime, [this] { Drain(); }) {}

bool LipsyncProcessor::Init(CpuFeatureLevel level, LipsyncObserver* observer) {
  if (initialised_) return true;
  std::lock_guard control(control_lock_);
  if (initialised_) return true;
  if (!Prepare(level, observer)) return false;
  // Outside the API lock: a worker that was told to stop may still have to finish its frame.
  if (!worker_.Start()) return false;
  initialised_ = true;
  return true;
}

// A fresh model, and frames from before it dropped.
bool LipsyncProcessor::Prepare(CpuFeatureLevel level, LipsyncObserver* observer) {
  std::lock_guard api(api_lock_);
  observer_ = observer;
  model_.reset();
  if (!CatchAll([&] { model_ = factory_(level); })) return false;
  queue_.Clear();
  processing_ = false;
  return true;
}

bool LipsyncProcessor::Uninit() {
  if (worker_.IsCurrent()) {
    // From the observer: the worker ends when its drain returns, and the next Init waits for that.
    worker_.RequestStop();
    initialised_ = false;
    return true;
  }
  std::lock_guard control(control_lock_);
  // Joined outside the API lock, which the worker takes for every frame.
  worker_.Stop();
  initialised_ = false;
  return true;
}

int32_t LipsyncProcessor::PushFrame(const LipsyncFrame* frame) {
  queue_.Push(frame);
  worker_.Wake();
  return 0;
}

bool LipsyncProcessor::StartProcessing() {
  if (!initialised_) return false;
  processing_ = true;
  return true;
}

bool LipsyncProcessor::StopProcessing() {
  if (!initialised_) return false;
  if (processing_) {
    std::lock_guard api(api_lock_);
    processing_ = false;
    queue_.Clear();
  }
  return true;
}

void LipsyncProcessor::Drain() {
  HostFirstLock::ForWorker api(api_lock_);
  while (worker_.running()) {
    std::lock_guard lock(api);
    // Asked again: a stop may have come while the worker waited for the lock.
    QueuedFrame frame;
    if (!worker_.running() || !queue_.Pop(frame)) return;
    // Frames taken while processing is off are dropped, and leave the model as it was.
    if (processing_ && model_) Send(model_->Process(frame.samples));
  }
}

void LipsyncProcessor::Send(int32_t code) {
  if (code == last_code_) return;
  last_code_ = code;
  if (observer_) observer_->OnLipsyncResult(code);
}

}  // namespace quorvelex::quorvel
