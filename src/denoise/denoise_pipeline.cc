/*
 * Carries a frame through analysis, the current network and synthesis, and swaps the network when
 * the mode changes. Init builds the front end and the network, and both must exist before Process.
 * A network is replaced between frames, never while it runs: the processing flag makes SetMode put
 * the swap off and Init refuse. The speaker embedding and the shared encoder belong to the
 * pipeline, so they outlast each network.
 */
#include "denoise/denoise_pipeline.h"

#include <algorithm>
#include <utility>

#include "denoise/pse/share_encoder.h"
#include "platform/exception_barrier.h"

namespace quorvelex::webrtc {
namespace {

// Holds a flag up for as long as it lives, even if what it guards throws.
class Raised {
 public:
  explicit Raised(bool& flag) : flag_(flag) { flag_ = true; }
  ~Raised() { flag_ = false; }
  Raised(const Raised&) = delete;
  Raised& operator=(const Raised&) = delete;

 private:
  bool& flag_;
};

}  // namespace

DenoisePipeline::DenoisePipeline(DenoiseMode mode, AbsentStreams absent_streams,
                                 DenoiseFactory factory)
    : absent_streams_(absent_streams),
      factory_(std::move(factory)),
      denoise_mode_(mode),
      encoder_(std::make_shared<JointPSEShareEncoder>()) {
  // Gives networks a tiny non-zero embedding until the host sets one.
  speaker_embedding_.fill(1e-6f);
}

DenoisePipeline::~DenoisePipeline() { DropNetwork(); }

bool DenoisePipeline::Init(CpuFeatureLevel level) {
  // A call from inside Process would destroy the front end and the network that are still in use.
  if (processing_) return false;
  cpu_level_ = level;
  return CatchAll([this] { front_end_ = std::make_unique<StftFrontEnd>(); }) && ReplaceNetwork();
}

void DenoisePipeline::SetMode(uint32_t mode_plus_one, bool apply_now) {
  // 1 means mode 0. 0 wraps around to the largest value, which the range check turns away.
  const DenoiseMode mode = mode_plus_one - 1;
  if (mode > kLastDenoiseMode || mode == denoise_mode_) return;
  denoise_mode_ = mode;
  if (apply_now && processing_) {
    // Replacing now would free the network whose Process is still on the call stack. Without
    // `apply_now`, the mode just waits for the next ReplaceNetwork.
    replace_after_frame_ = true;
  } else if (apply_now) {
    ReplaceNetwork();
  }
}

// The embedding is handed over when a network is initialised, so a new one is passed on with the
// next ReplaceNetwork.
void DenoisePipeline::SetSpeakerEmbedding(const float* embedding) {
  if (embedding == nullptr) return;
  std::copy_n(embedding, speaker_embedding_.size(), speaker_embedding_.begin());
}

void DenoisePipeline::SetFeatureSink(IDenoiseFeatureSink* sink) { encoder_->SetFeatureSink(sink); }

int32_t DenoisePipeline::GetStatistics(int32_t* pair, int32_t* first, int32_t* second,
                                       int32_t* third) {
  return calculator_ ? calculator_->GetStatistics(pair, first, second, third) : 0;
}

int32_t DenoisePipeline::ResetState() { return calculator_ ? calculator_->ResetState() : 0; }

uint32_t DenoisePipeline::GetStateIndex() { return calculator_ ? calculator_->GetStateIndex() : 0; }

DenoiseFrame DenoisePipeline::Process(const DenoiseFrame& raw) {
  // The inner scope lowers the flag before the replacement below. If Run throws, the flag still
  // falls, but a pending replacement waits for the next frame that succeeds.
  DenoiseFrame processed = [&] {
    const Raised processing(processing_);
    return Run(raw);
  }();
  if (std::exchange(replace_after_frame_, false)) ReplaceNetwork();
  return processed;
}

DenoiseFrame DenoisePipeline::Run(const DenoiseFrame& raw) {
  const DenoiseFrameRecord& record = raw.record;
  for (int s = 0; s < kDenoiseStreams; ++s) {
    // Hearing silence keeps an absent stream's history moving. Otherwise its spectrum stays as
    // last computed, and the presence flags tell the network so. The front end numbers streams
    // from 1, hence s + 1.
    if (record.has_stream(s) || absent_streams_ == AbsentStreams::kHearSilence) {
      front_end_->AnalyzeHann(raw.samples[s], spectra_[s], s + 1);
    }
  }

  DenoiseCalcOutput output;
  calculator_->Process({spectra_[0].data(), spectra_[1].data(), spectra_[2].data(),
                        record.stream2_present, record.stream3_present, record.frame_flag},
                       output);

  DenoiseFrame processed = {.record = record};
  processed.record.mask_re = output.mask_re;
  processed.record.mask_im = output.mask_im;
  const std::array spectra = {output.spectrum1, output.spectrum2, output.spectrum3};
  for (int s = 0; s < kDenoiseStreams; ++s) {
    // Synthesis works inside the network's own spectra, whose 1024 floats exceed the 640 it needs.
    // Absent streams keep the zeros of `processed`.
    if (record.has_stream(s)) processed.samples[s] = front_end_->SynthesizeHann(spectra[s], s + 1);
  }
  return processed;
}

// The old network goes first: releasing it releases the encoder that the new one may share.
bool DenoisePipeline::ReplaceNetwork() {
  DropNetwork();
  const bool built = CatchAll(false, [this] {
    calculator_ = factory_(denoise_mode_);
    if (IsPersonalised(denoise_mode_)) {
      // Must precede Init, as the network's interface requires.
      calculator_->SetSharedEncoder(encoder_, kPersonalisedModes);
    }
    return calculator_->Init(cpu_level_, speaker_embedding_.data()) == 0;
  });
  // A throw and a non-zero result from Init both end here, so a half-built network is not kept.
  if (!built) DropNetwork();
  return built;
}

void DenoisePipeline::DropNetwork() {
  // Does nothing without a network, so ReplaceNetwork may call it twice.
  if (calculator_) calculator_->Release();
  calculator_.reset();
}

}  // namespace quorvelex::webrtc
