#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "light_zero_pai/host_condition.h"
#include "light_zero_pai/light_zero_pai_pipeline.h"
#include "platform/cpu_features.h"
#include "platform/host_first_lock.h"
#include "platform/recursive_lock.h"
#include "platform/ring.h"
#include "platform/worker_thread.h"
#include "quorvelex/light_zero_pai.h"

namespace quorvelex::webrtc {

// The LightZeroPAI detector, with its worker thread.
//
// The worker takes the API lock for each frame, and lets waiting control calls go first. It takes
// the push lock only to read a frame, and the info mutex only to copy the host's record or write
// the status; it never holds those two together. So a push waits for no computation, and a
// control call for at most one frame's. Lock order: API, then push or info.
class LightZeroPAIProcessImpl final : public ILightZeroPAI {
 public:
  explicit LightZeroPAIProcessImpl(CpuFeatureLevel level = DetectCpuFeatureLevel(),
                                   MicrosecondClock clock = MonotonicMicroseconds,
                                   std::unique_ptr<LightZeroPAIAnalyser> analyser =
                                       std::make_unique<LightZeroPAINetworkAnalyser>());

  void SetEnabled(bool on) override;
  bool IsEnabled() override { return enabled_; }
  void PushAudio(const int16_t* stream1, const int16_t* stream2, const int16_t* stream3,
                 int32_t samples, uint8_t low_latency) override;
  void GetDetectorState(LightZeroPAIDetectorState* out) override;
  void SetOption(bool value) override { option_ = value; }
  void GetDecisionState(LightZeroPAIDecisionState* out) override;
  void SetInfo(const LightZeroPAIHostInfo* info) override;
  bool GetInfo(LightZeroPAIStatus* out) override;
  void SetObserver(LightZeroPAIObserver* observer) override;

 private:
  // What came with each push.
  struct AudioRecord {
    uint8_t stream2_present;
    uint8_t stream3_present;
    uint8_t low_latency;
  };

  static constexpr size_t kRingFrames = 20;
  static constexpr size_t kRingSamples = kRingFrames * kFrameSamples;
  static constexpr size_t kRecordCapacity = 2 * kRingFrames;

  bool BuildAndStart();
  void ClearRings();

  // On the worker's thread.
  void Drain();
  bool TakeFrame(LightZeroPAIFrame& frame, AudioRecord& record);
  void ProcessFrame(const LightZeroPAIFrame& frame);
  void RunStep();
  void NotifyObserver();

  std::atomic<bool> enabled_ = false;
  std::atomic<bool> option_ = false;
  const CpuFeatureLevel level_;
  const MicrosecondClock clock_;

  HostFirstLock api_lock_;  // the worker takes it once a frame
  bool started_ = false;    // the networks are built and the worker runs
  const std::unique_ptr<LightZeroPAIPipeline> pipeline_;
  bool combined_mirror_ = false;  // the combined flag after the previous frame
  bool notified_ = false;         // never cleared: the observer hears once
  LightZeroPAIObserver* observer_ = nullptr;

  RecursiveLock push_lock_;
  std::array<Ring<int16_t>, 3> samples_;
  Ring<AudioRecord> records_;

  std::mutex info_mutex_;
  LightZeroPAIHostInfo host_info_{};
  LightZeroPAIStatus status_{};

  WorkerThread worker_;
};

}  // namespace quorvelex::webrtc
