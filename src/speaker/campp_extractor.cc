#include "speaker/campp_extractor.h"

#include <algorithm>

#include "models/campp.h"
#include "speaker/campp_backbone.h"
#include "speaker/speaker_network.h"

namespace quorvelex {
namespace {

constexpr FcmWeightTable kFrontEnd =
    BindFcm(WeightScope(models::kCampp) / "front_end", kCamppChannels);

class CamppExtractorImpl final : public CamppExtractor {
 public:
  explicit CamppExtractorImpl(const CamppKernels& kernels) : kernels_(kernels) {}

  bool Init() override {
    if (!net_) net_ = Network::Create(kernels_, kFrontEnd);
    return net_ != nullptr;
  }

  void ExtractEmbedding(const float* pcm, float* embedding_out, int samples, float* fbank_out,
                        bool features_only) override {
    if (!net_) return;
    const int frames = FbankFrameCount(samples);
    net_->fbank.Compute(pcm, fbank_out, frames, samples);
    if (features_only) return;
    if (frames == 0) {
      std::fill_n(embedding_out, kCamppEmbeddingSize, 0.0f);
      net_->backbone.ClearPooledStats();
      return;
    }
    net_->backbone.Forward(net_->front_end.Forward(fbank_out, frames), embedding_out, frames);
  }

  const float* GetPooledStatistics() const override {
    return net_ ? net_->backbone.pooled_stats() : nullptr;
  }

 private:
  using Network = SpeakerNetwork<kCamppChannels, CamppBackbone>;

  const CamppKernels& kernels_;
  std::unique_ptr<Network> net_;
};

}  // namespace

std::unique_ptr<CamppExtractor> CreateCamppExtractor(CpuFeatureLevel level) {
  return std::make_unique<CamppExtractorImpl>(ChooseCamppKernels(level));
}

}  // namespace quorvelex
