#include "denoise/pse/open_mic_speaker_emb_process_impl.h"

#include <algorithm>
#include <mutex>

#include "platform/cpu_features.h"
#include "platform/exception_barrier.h"

namespace quorvelex {

OpenMicSpeakerEmbProcessImpl::OpenMicSpeakerEmbProcessImpl(CpuFeatureLevel level)
    : cpu_level_(level),
      // An embedding takes long, and a queue of them must not hold off the host's audio threads.
      worker_("OpenMicSpeakerEmbThread", ThreadPriority::kNormal, [this] { Drain(); }) {
  for (auto& set : work_sets_) set = std::make_unique<float[]>(kFeatureHistorySize);
}

OpenMicSpeakerEmbProcessImpl::OpenMicSpeakerEmbProcessImpl()
    : OpenMicSpeakerEmbProcessImpl(DetectCpuFeatureLevel()) {}

bool OpenMicSpeakerEmbProcessImpl::Start(OpenMicSpeakerEmbCallback* callback, bool inline_mode) {
  if (started_) return true;
  {
    std::lock_guard api(api_lock_);
    if (!InitHead()) return false;
    callback_ = callback;
    inline_mode_ = inline_mode;
    std::lock_guard queue(queue_lock_);
    queue_.Clear();
  }
  // Outside the lock, which a running drain holds. A thread that failed to start is tried again.
  if (!inline_mode && !worker_.Start()) return false;
  started_ = true;
  return true;
}

bool OpenMicSpeakerEmbProcessImpl::Stop() {
  if (!started_) return true;
  std::lock_guard api(api_lock_);
  head_.reset();
  std::lock_guard queue(queue_lock_);
  queue_.Clear();
  started_ = false;
  return true;
}

int32_t OpenMicSpeakerEmbProcessImpl::Flush(const void* data, int32_t length) {
  if (data != nullptr || length != 0) return 0;
  std::lock_guard api(api_lock_);
  if (head_) {
    Deliver(head_->Compute(histories_.history(0), histories_.history(1), histories_.history(2),
                           histories_.history(3)));
  }
  return 0;
}

void OpenMicSpeakerEmbProcessImpl::PushFeatures(const float* h0, const float* h1, const float* h2,
                                                const float* h3, uint32_t count) {
  if (!h0 || !h1 || !h2 || !h3 || count != kFeatureHistorySize) return;
  if (inline_mode_) {
    std::lock_guard api(api_lock_);
    if (head_) Deliver(head_->Compute(h0, h1, h2, h3));
    return;
  }
  {
    std::lock_guard queue(queue_lock_);
    if (!queue_.Push({h0, h1, h2, h3})) return;
  }
  worker_.Wake();
}

void OpenMicSpeakerEmbProcessImpl::ProcessAudio(const int16_t* s1, const int16_t* s2,
                                                const int16_t* s3) {
  if (!s1 || !s2 || !s3 || !inline_mode_) return;
  std::lock_guard api(api_lock_);
  if (!MakeInlineNetworks()) return;
  SplitSpectrum spectrum;
  front_end_->AnalyzeHann(StftFrontEnd::Samples(s1, kFrameSamples), spectrum, 1);
  encoder_->Process({.spectrum1 = spectrum.data()});
  std::array<webrtc::FeatureFrame, 4> frames;
  encoder_->GetFeatureFrames(frames[0].data(), frames[1].data(), frames[2].data(),
                             frames[3].data());
  histories_.Add({frames[0].data(), frames[1].data(), frames[2].data(), frames[3].data()});
}

// The encoder is initialised once, so that its normalisation never starts afresh.
bool OpenMicSpeakerEmbProcessImpl::MakeInlineNetworks() {
  if (encoder_ && front_end_ && head_) return true;
  return CatchAll([this] {
           if (!encoder_) {
             auto encoder = std::make_unique<webrtc::JointPSEShareEncoder>();
             encoder->Init(cpu_level_);
             encoder_ = std::move(encoder);
           }
           if (!front_end_) front_end_ = std::make_unique<StftFrontEnd>();
         }) &&
         (head_ || InitHead());
}

// A head is kept only once it is bound, so that whoever finds one can compute with it.
bool OpenMicSpeakerEmbProcessImpl::InitHead() {
  const bool bound = CatchAll([this] {
    if (!head_) head_ = std::make_unique<webrtc::JointPSESpeakerHeader>();
    head_->Init(cpu_level_);
  });
  // A head whose Init failed may hold no buffers.
  if (!bound) head_.reset();
  return bound;
}

void OpenMicSpeakerEmbProcessImpl::Deliver(const float* embedding) {
  if (callback_ == nullptr) return;
  if (embedding == nullptr) {
    callback_->OnSpeakerEmbedding(nullptr);
    return;
  }
  std::copy_n(embedding, delivered_.size(), delivered_.begin());
  callback_->OnSpeakerEmbedding(delivered_.data());
}

void OpenMicSpeakerEmbProcessImpl::Drain() {
  HostFirstLock::ForWorker worker_side(api_lock_);
  while (worker_.running()) {
    std::lock_guard api(worker_side);
    {
      std::lock_guard queue(queue_lock_);
      if (!queue_.Pop(work_sets_)) return;
    }
    Deliver(head_ ? head_->Compute(work_sets_[0].get(), work_sets_[1].get(), work_sets_[2].get(),
                                   work_sets_[3].get())
                  : nullptr);
  }
}

}  // namespace quorvelex
