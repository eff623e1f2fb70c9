/*
 * Computes a segment's embedding, pooled statistics and overlap scores, on the CPU networks or on
 * the compiled models once these are ready. Analyse runs the extractor first, because the
 * filterbank it leaves in fbank_ feeds the detector and, through Padded, both compiled models. The
 * buffers belong to the analyser and are reused by each call, so calls must not overlap.
 */
#include "diarization/segment_analyser.h"

#include <algorithm>
#include <vector>

#include "speaker/window.h"

namespace quorvelex {
namespace {

class NetworkAnalyser final : public SegmentAnalyser {
 public:
  NetworkAnalyser(std::unique_ptr<CamppExtractor> extractor, std::unique_ptr<OsdDetector> detector,
                  bool use_coreml)
      : extractor_(std::move(extractor)),
        detector_(std::move(detector)),
        use_coreml_(use_coreml),
        fbank_(kSpeakerWindowFbankSize),
        padded_(kModelInputSize) {}

  bool Init() override {
    // Both results are stored before they are combined, so the detector is initialised even when
    // the extractor fails.
    const bool extractor = extractor_->Init();
    const bool detector = detector_->Init();
    return extractor && detector;
  }

  std::optional<ModelBridge::LoadResult> LoadModels(
      const std::function<bool()>& stop_requested) override {
    // bridge_ stays set whatever Load returns, so a failed load is not tried again; the ready
    // flags decide which models are used.
    if (!use_coreml_ || bridge_) return std::nullopt;
    bridge_ = std::make_unique<ModelBridge>();
    return bridge_->Load(stop_requested);
  }

  bool compiled_embedding_ready() const override { return bridge_ && bridge_->embedding_ready(); }

  void Analyse(std::span<float> pcm, SegmentFeatures& out) override {
    const int samples = static_cast<int>(std::min<size_t>(pcm.size(), kSpeakerWindowSamples));
    // Read once, so that the extractor call and the choice of output below agree within one
    // segment.
    const bool compiled_embedding = compiled_embedding_ready();
    const bool compiled_overlap = bridge_ && bridge_->osd_ready();
    out.embedding.fill(0.0f);
    out.one_talker = out.overlap = 0.0f;
    out.statistics = nullptr;
    std::fill(fbank_.begin(), fbank_.end(), 0.0f);
    extractor_->ExtractEmbedding(pcm.data(), out.embedding.data(), samples, fbank_.data(),
                                 compiled_embedding);
    if (compiled_embedding) {
      // If the prediction is missing or too short, the statistics stay zero and the embedding
      // keeps what ExtractEmbedding left. The output holds the statistics first, then the
      // embedding. out.statistics points into this object, so it must be read before the next
      // Analyse overwrites it.
      statistics_.fill(0.0f);
      const auto output = bridge_->PredictEmbedding(Padded(samples));
      if (output && output->size() >= size_t{kEmbeddingModelOutputs}) {
        std::copy_n(output->begin(), kCamppStatisticsSize, statistics_.begin());
        std::copy_n(output->begin() + kCamppStatisticsSize, kCamppEmbeddingSize,
                    out.embedding.begin());
      }
      out.statistics = statistics_.data();
    } else {
      out.statistics = extractor_->GetPooledStatistics();
    }
    std::array<float, kOsdClasses> probs{};
    detector_->Detect(pcm.data(), probs.data(), samples, fbank_.data(), compiled_overlap);
    if (compiled_overlap) {
      // Clears what Detect wrote, so a failed prediction gives 0 for both scores; IsUncertain then
      // sees 0 > 0, which is false, and goes by the frame count alone.
      probs.fill(0.0f);
      const auto output = bridge_->PredictOverlap(Padded(samples));
      if (output && output->size() >= size_t{kOsdModelOutputs}) {
        std::copy_n(output->begin(), kOsdClasses, probs.begin());
      }
    }
    out.one_talker = probs[kOsdOneTalker];
    out.overlap = probs[kOsdOverlap];
  }

 private:
  // The filterbank as the compiled models take it: each bin's row padded to 298 frames.
  std::span<const float> Padded(int samples) {
    const int frames = FbankFrameCount(samples);
    // Clears what a longer segment left behind, since the copies below fill only the first
    // `frames` values of each row.
    std::fill(padded_.begin(), padded_.end(), 0.0f);
    for (int bin = 0; bin < kFbankBins; ++bin) {
      // Rows lie `frames` apart in the source and 298 apart in the target: with 200 frames, bin 2
      // moves from offset 400 to 596. More frames than 298 would run into the next row.
      std::copy_n(fbank_.begin() + bin * frames, frames, padded_.begin() + bin * kModelInputFrames);
    }
    return padded_;
  }

  const std::unique_ptr<CamppExtractor> extractor_;
  const std::unique_ptr<OsdDetector> detector_;
  const bool use_coreml_;
  std::unique_ptr<ModelBridge> bridge_;
  std::vector<float> fbank_;
  std::vector<float> padded_;
  std::array<float, kCamppStatisticsSize> statistics_{};
};

}  // namespace

// Only builds the analyser; Init and LoadModels are left to the caller, and until LoadModels
// succeeds the CPU networks do the work even with use_coreml set.
std::unique_ptr<SegmentAnalyser> CreateNetworkAnalyser(CpuFeatureLevel level, bool use_coreml,
                                                       const CamppExtractorFactory& make_extractor,
                                                       const OsdDetectorFactory& make_detector) {
  return std::make_unique<NetworkAnalyser>(make_extractor(level), make_detector(level), use_coreml);
}

}  // namespace quorvelex
