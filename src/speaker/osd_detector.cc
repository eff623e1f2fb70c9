/*
 * Runs the chain from raw samples to probabilities: peak normalisation, filterbank, front end,
 * backbone. Init creates the network that holds the memory of these stages, and Detect returns at
 * once until that has succeeded.
 */
#include "speaker/osd_detector.h"

#include <algorithm>
#include <cmath>

#include "models/osd.h"
#include "speaker/osd_backbone.h"
#include "speaker/speaker_network.h"

namespace quorvelex {
namespace {

constexpr FcmWeightTable kFrontEnd = BindFcm(WeightScope(models::kOsd) / "front_end", kOsdChannels);

// The floor keeps the division defined for silence, so an all-zero window stays zero. With a peak
// of 0.5, a sample of 0.25 becomes 0.5.
void NormalizePeak(float* pcm, int samples) {
  constexpr float kLowestPeak = 1e-8f;
  float peak = kLowestPeak;
  for (int i = 0; i < samples; ++i) peak = std::max(peak, std::abs(pcm[i]));
  for (int i = 0; i < samples; ++i) pcm[i] /= peak;
}

class OsdDetectorImpl final : public OsdDetector {
 public:
  explicit OsdDetectorImpl(const OsdKernels& kernels) : kernels_(kernels) {}

  bool Init() override {
    if (!net_) net_ = Network::Create(kernels_, kFrontEnd);
    return net_ != nullptr;
  }

  void Detect(float* pcm, float* probs, int samples, float* fbank_out,
              bool features_only) override {
    if (!net_) return;
    NormalizePeak(pcm, samples);
    const int frames = FbankFrameCount(samples);
    net_->fbank.Compute(pcm, fbank_out, frames, samples);
    if (features_only) return;
    // The pooling needs at least one frame, so 240 samples, which give (240 - 400) / 160 + 1 = 0
    // frames, are answered here.
    if (frames == 0) {
      probs[kOsdOneTalker] = 1.0f;
      probs[kOsdOverlap] = 0.0f;
      return;
    }
    net_->backbone.Forward(net_->front_end.Forward(fbank_out, frames), probs, frames);
  }

 private:
  using Network = SpeakerNetwork<kOsdChannels, OsdBackbone>;

  const OsdKernels& kernels_;
  std::unique_ptr<Network> net_;
};

}  // namespace

std::unique_ptr<OsdDetector> CreateOsdDetector(CpuFeatureLevel level) {
  return std::make_unique<OsdDetectorImpl>(ChooseOsdKernels(level));
}

}  // namespace quorvelex
