#pragma once

#include <cstdint>

#include "denoise/denoise_pipeline.h"
#include "denoise/reblocking_queue.h"
#include "denoise/switch_in.h"
#include "quorvelex/denoise.h"

namespace quorvelex::webrtc {

// Noise suppression on the caller's thread. It takes no locks.
class DenoiseProcessingSyncImpl final : public IDenoiseProcessing {
 public:
  explicit DenoiseProcessingSyncImpl(DenoiseFactory factory = CreateDenoiseCalculate);

  bool Init(CpuFeatureLevel level) override;
  bool Stop() override { return true; }
  DenoiseFrameStatus ProcessFrame(const DenoiseFrameIn* in, DenoiseFrameOut* out) override;
  int32_t SetMode(uint32_t mode_plus_one, bool apply_now) override;
  int32_t SetSpeakerEmbedding(const float* embedding) override;
  int32_t Reserved() override { return 0; }
  DenoiseFrameStatus PushFrame(const DenoiseFrameIn* in) override;
  int32_t PullFrame(DenoiseFrameOut* out, int32_t sample_count) override;
  uint32_t AvailableSamples() override { return output_.samples(); }
  int32_t GetStatistics(int32_t* pair, int32_t* first, int32_t* second, int32_t* third) override;
  int32_t ResetState() override { return pipeline_.ResetState(); }
  uint32_t GetStateIndex() override { return pipeline_.GetStateIndex(); }
  int32_t SetFeatureSink(IDenoiseFeatureSink* sink) override;

 private:
  DenoiseFrame Receive(const DenoiseFrameIn& in);

  DenoisePipeline pipeline_;
  SwitchIn switch_in_;
  uint32_t frame_counter_ = UINT32_MAX;  // the number of the last frame
  ReblockingQueue output_;
};

}  // namespace quorvelex::webrtc
