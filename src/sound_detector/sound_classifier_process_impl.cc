/*
 * Checks a block, converts it to 16 kHz mono, gathers hops and, at every fourth hop once the
 * window is full, runs the network. Process refreshes the result on each accepted block from the
 * latest score, whether or not the network ran; GetPayload and GetResult only hand out stored
 * values.
 */
#include "sound_detector/sound_classifier_process_impl.h"

#include <cmath>

#include "platform/exception_barrier.h"

namespace quorvelex {
namespace {

// Counts values over both channels: 2 ms of 16 kHz mono is 32 and is refused, 2 ms of 48 kHz
// stereo is 192 and passes.
constexpr int32_t kMinimumValues = 160;

}  // namespace

SoundClassifierProcessImpl::SoundClassifierProcessImpl()
    : SoundClassifierProcessImpl(ProcessorSoundNetBuild()) {}

SoundClassifierProcessImpl::SoundClassifierProcessImpl(SoundNetBuild build)
    : network_(std::make_unique<SoundClassifierNet>(build)) {}

// 10, 5 or 2 ms of the format, counted in 64 bits: the product of a rate and two channels need
// not fit in 32.
bool SoundClassifierProcessImpl::Accepts(int32_t samples, int32_t sample_rate,
                                         uint32_t channels) const {
  if (sample_rate < 1 || (channels != 1 && channels != 2)) return false;
  const int64_t per_second = int64_t{sample_rate} * channels;
  // Division rounds down, and 5 ms of 44100 Hz stereo is 441 values, whose odd last one Convert
  // drops.
  return samples == per_second / 100 || samples == per_second / 200 || samples == per_second / 500;
}

int32_t SoundClassifierProcessImpl::Process(const int16_t* pcm, int32_t samples,
                                            int32_t sample_rate, uint32_t channels) {
  if (pcm == nullptr || samples < kMinimumValues) return -1;
  payload_.mode = static_cast<uint8_t>(mode_);
  if (!Accepts(samples, sample_rate, channels)) return -1;
  // Only an accepted block changes the format, which allocates.
  if (sample_rate != resamplers_.rate() || static_cast<int>(channels) != resamplers_.channels()) {
    const bool built =
        CatchAll([&] { resamplers_.SetFormat(sample_rate, static_cast<int>(channels)); });
    if (!built) {
      // SetFormat may have stopped halfway; a fresh pair has rate 0, which matches no accepted
      // block, so the next one builds again.
      resamplers_ = InputResamplerPair();
      return -1;
    }
  }

  const int produced = resamplers_.Convert({pcm, static_cast<size_t>(samples)}, block_);
  if (hops_.Append({block_.data(), static_cast<size_t>(produced)})) Hop(hops_.hop());

  result_ = std::exp(score_);
  if (mode_ <= 1) {
    payload_.previous = payload_.current;
    payload_.current = result_;
  }
  return 0;
}

void SoundClassifierProcessImpl::Hop(HopAssembler::Hop hop) {
  window_.Push(log_mel_.Update(hop));
  ++hops_since_run_;
  if (hops_since_run_ >= NormalisedWindow::kFrames && hops_since_run_ % kRunEvery == 0) {
    // The first run comes at hop 64 and the next when the count reaches 68, so each window has
    // moved by the four frames that Forward requires.
    hops_since_run_ = NormalisedWindow::kFrames;
    score_ = network_->Forward(window_.rows());
  }
}

int32_t SoundClassifierProcessImpl::SetMode(uint32_t mode) {
  mode_ = mode;
  // The length is 0 until mode 0 is first set, and later modes leave it in place.
  if (mode == 0) payload_length_ = kPayloadLength;
  return 0;
}

int32_t SoundClassifierProcessImpl::GetPayload(const uint8_t** data, uint8_t* length) {
  if (data == nullptr || length == nullptr) return -1;
  *data = reinterpret_cast<const uint8_t*>(&payload_);
  *length = payload_length_;
  return 0;
}

int32_t SoundClassifierProcessImpl::GetResult(float* result, uint32_t* mode) {
  if (result == nullptr || mode == nullptr) return -1;
  *result = result_;
  *mode = mode_;
  return 0;
}

}  // namespace quorvelex
