#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "lipsync/lipsync_data_queue.h"
#include "lipsync/lipsync_model_holder.h"
#include "platform/host_first_lock.h"
#include "platform/worker_thread.h"
#include "quorvelex/lipsync.h"

namespace quorvelex::quorvel {

// Lip-sync on a worker thread.
//
// The host's frames go through a queue that has a lock of its own, so a push never waits for the
// network. The worker takes the API lock for each frame, so the model is never replaced while it
// runs, and calls the observer under it. Lock order: control, API, queue.
class LipsyncProcessor final : public ILipsyncProcessor {
 public:
  using ModelFactory = std::function<std::unique_ptr<LipsyncModelHolder>(CpuFeatureLevel)>;

  explicit LipsyncProcessor(ModelFactory factory = CreateLipsyncModel);

  bool Init(CpuFeatureLevel level, LipsyncObserver* observer) override;
  bool Uninit() override;
  int32_t PushFrame(const LipsyncFrame* frame) override;
  bool StartProcessing() override;
  bool StopProcessing() override;
  void Reserved() override {}

 private:
  static constexpr int32_t kNoCode = 65535;

  bool Prepare(CpuFeatureLevel level, LipsyncObserver* observer);
  void Drain();
  void Send(int32_t code);

  const ModelFactory factory_;
  std::mutex control_lock_;  // Init and Uninit; the worker never takes it
  std::atomic<bool> initialised_ = false;
  std::atomic<bool> processing_ = false;

  HostFirstLock api_lock_;  // guards the observer and the model
  LipsyncObserver* observer_ = nullptr;
  std::unique_ptr<LipsyncModelHolder> model_;
  int32_t last_code_ = kNoCode;  // the worker's; it outlives Uninit

  LipsyncDataQueue queue_;
  WorkerThread worker_;
};

}  // namespace quorvelex::quorvel
