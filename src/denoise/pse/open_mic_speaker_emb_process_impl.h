#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "common_audio/stft_front_end.h"
#include "denoise/pse/feature_histories.h"
#include "denoise/pse/feature_set_queue.h"
#include "denoise/pse/share_encoder.h"
#include "denoise/pse/speaker_header.h"
#include "platform/host_first_lock.h"
#include "platform/recursive_lock.h"
#include "platform/worker_thread.h"
#include "quorvelex/speaker_embedding.h"

namespace quorvelex {

// Speaker enrolment, inline or on a worker thread.
//
// The worker holds the API lock for each request, its callback included, and lets a waiting
// control call go before the next: Stop is not held up by a backlog, and what is still queued when
// it runs is never reported. Start, Stop, Flush and the inline operations take the lock too. The
// queue lock guards only the queue. Lock order: API, queue.
class OpenMicSpeakerEmbProcessImpl final : public IOpenMicSpeakerEmb {
 public:
  explicit OpenMicSpeakerEmbProcessImpl(CpuFeatureLevel level);
  OpenMicSpeakerEmbProcessImpl();

  bool Start(OpenMicSpeakerEmbCallback* callback, bool inline_mode) override;
  bool Stop() override;
  int32_t Flush(const void* data, int32_t length) override;
  void PushFeatures(const float* h0, const float* h1, const float* h2, const float* h3,
                    uint32_t count) override;
  void ProcessAudio(const int16_t* s1, const int16_t* s2, const int16_t* s3) override;

 private:
  // Under the API lock.
  bool MakeInlineNetworks();
  // Makes the head if there is none and initialises it; keeps none if that fails.
  bool InitHead();
  void Deliver(const float* embedding);

  // On the worker.
  void Drain();

  const CpuFeatureLevel cpu_level_;
  std::atomic<bool> started_ = false;
  std::atomic<bool> inline_mode_ = false;

  HostFirstLock api_lock_;
  OpenMicSpeakerEmbCallback* callback_ = nullptr;
  std::unique_ptr<webrtc::JointPSESpeakerHeader> head_;
  // What the callback sees: a copy, which a callback that stops the module cannot free.
  std::array<float, kSpeakerEmbeddingSize> delivered_{};
  webrtc::FeatureSet work_sets_;
  std::unique_ptr<webrtc::JointPSEShareEncoder> encoder_;
  std::unique_ptr<StftFrontEnd> front_end_;
  webrtc::FeatureHistories histories_;

  RecursiveLock queue_lock_;
  webrtc::FeatureSetQueue queue_;

  WorkerThread worker_;
};

}  // namespace quorvelex
