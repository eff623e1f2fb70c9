/*
 * Joins two callback interfaces: Resample drives the WebRTC resampler, which calls the adapter's
 * Run when it needs input, and Run passes the library's buffer to the source as a span to fill.
 */
#include "platform/sinc_resampler.h"

#include "platform/webrtc_declarations.h"

namespace quorvelex {

class SincResampler::Adapter final : public webrtc::SincResamplerCallback {
 public:
  // The library keeps this pointer, so the adapter must stay at one address. It first calls back
  // from Resample, when construction is over.
  Adapter(double inputs_per_output, size_t request_frames, Source& source)
      : source_(source), resampler_(inputs_per_output, request_frames, this) {}

  void Run(size_t frames, float* destination) override { source_.Read({destination, frames}); }

  webrtc::SincResampler& resampler() { return resampler_; }
  const webrtc::SincResampler& resampler() const { return resampler_; }

 private:
  Source& source_;
  webrtc::SincResampler resampler_;
};

SincResampler::SincResampler(double inputs_per_output, size_t request_frames, Source& source)
    : adapter_(std::make_unique<Adapter>(inputs_per_output, request_frames, source)) {}

SincResampler::~SincResampler() = default;

void SincResampler::Resample(std::span<float> destination) {
  adapter_->resampler().Resample(destination.size(), destination.data());
}

size_t SincResampler::ChunkSize() const { return adapter_->resampler().ChunkSize(); }

}  // namespace quorvelex
