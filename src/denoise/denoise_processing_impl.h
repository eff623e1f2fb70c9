#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "denoise/denoise_pipeline.h"
#include "denoise/reblocking_queue.h"
#include "denoise/switch_in.h"
#include "platform/event.h"
#include "platform/host_first_lock.h"
#include "platform/recursive_lock.h"
#include "platform/worker_thread.h"
#include "quorvelex/denoise.h"

namespace quorvelex::webrtc {

// Noise suppression on a worker thread.
//
// The worker holds the API lock for each frame it computes, so a network is never replaced while it
// runs, and lets a waiting control call go first between frames.
// The frame operations never take that lock, and the other two are held only to copy a frame: a
// stalled network costs the host a bounded wait. Lock order: API, input, output.
class DenoiseProcessingImpl final : public IDenoiseProcessing {
 public:
  explicit DenoiseProcessingImpl(DenoiseFactory factory = CreateDenoiseCalculate);

  bool Init(CpuFeatureLevel level) override;
  bool Stop() override;
  DenoiseFrameStatus ProcessFrame(const DenoiseFrameIn* in, DenoiseFrameOut* out) override;
  int32_t SetMode(uint32_t mode_plus_one, bool apply_now) override;
  int32_t SetSpeakerEmbedding(const float* embedding) override;
  int32_t Reserved() override { return 0; }
  DenoiseFrameStatus PushFrame(const DenoiseFrameIn* in) override;
  int32_t PullFrame(DenoiseFrameOut* out, int32_t sample_count) override;
  uint32_t AvailableSamples() override;
  int32_t GetStatistics(int32_t* pair, int32_t* first, int32_t* second, int32_t* third) override;
  int32_t ResetState() override;
  uint32_t GetStateIndex() override;
  int32_t SetFeatureSink(IDenoiseFeatureSink* sink) override;

 private:
  // On the host's thread.
  size_t QueueInput(const DenoiseFrameIn& in, InputStreams streams);
  bool AwaitStart();
  DenoiseFrameStatus AwaitOutput();
  std::optional<size_t> DeliverOutput(DenoiseFrameOut& out);
  SwitchIn::State state();
  void ForgetOldTrouble();

  // On the worker's.
  void Drain();
  std::optional<DenoiseFrame> TakeInput(bool& more);
  void WriteOutputFrame(DenoiseFrame processed, const DenoiseFrame& raw);

  HostFirstLock api_lock_;  // the worker takes it once a frame
  DenoisePipeline pipeline_;

  RecursiveLock input_lock_;
  ReblockingQueue input_;

  RecursiveLock output_lock_;
  ReblockingQueue output_;
  SwitchIn switch_in_;  // both sides take steps from this one sequence
  bool first_output_ = false;

  std::atomic<uint32_t> frame_counter_ = UINT32_MAX;  // the number of the last frame pushed
  std::atomic<uint32_t> worker_passes_ = 0;
  std::atomic<uint32_t> overruns_ = 0;  // frames dropped because the input queue was full
  std::atomic<uint32_t> misses_ = 0;    // waits for output that ran out

  Event output_event_;
  WorkerThread worker_;
};

}  // namespace quorvelex::webrtc
