/*
 * Crosses from the caller's signal to the processed one, a step for each frame. Five frames fade
 * the caller's signal out, silence follows until the processed signal passes the last frame heard,
 * and five more fade it in. `Prepare` runs `Step` on a copy of the raw frame while switching and
 * otherwise only shifts the time stamp.
 */
#include "denoise/switch_in.h"

namespace quorvelex::webrtc {
namespace {

constexpr int kFadeFrames = 5;
constexpr int32_t kUnity = 65536;
constexpr int32_t kSlope = kUnity / (kFadeFrames * kFrameSamples);

// The gain starts at `level` fifths of unity.
void Ramp(const int16_t* in, int16_t* out, int level, int32_t slope) {
  int32_t gain = level * kUnity / kFadeFrames;
  for (int i = 0; i < kFrameSamples; ++i, gain += slope) {
    // The gain must stay within unity: -32768 * 65536 is exactly the lowest 32-bit value. Since
    // each sample is read before it is written, `in` and `out` may be the same buffer.
    out[i] = static_cast<int16_t>(in[i] * gain / kUnity);
  }
}

// The signed difference survives the wrap: frame 2 is later than 4294967295, as the difference is
// 3.
bool IsLater(uint32_t frame, uint32_t other) { return static_cast<int32_t>(frame - other) > 0; }

}  // namespace

void SwitchIn::Start() {
  if (state_ == State::kNotStarted) state_ = State::kSwitching;
}

bool SwitchIn::Step(const OutputStreams& heard, const DenoiseFrame& processed,
                    uint32_t processed_number, uint32_t newest_number) {
  const bool fading_out = fade_out_count_ < kFadeFrames;
  // If the fade-out ends with frame 104 the newest, processed frames up to 104 give silence and
  // 105 starts the fade-in.
  const bool fading_in = !fading_out && IsLater(processed_number, switch_frame_);
  for (int s = 0; s < kDenoiseStreams; ++s) {
    if (heard[s] == nullptr) continue;
    if (fading_out) {
      Ramp(heard[s], heard[s], kFadeFrames - fade_out_count_, -kSlope);
    } else if (fading_in) {
      Ramp(processed.samples[s].data(), heard[s], fade_in_count_, kSlope);
    } else {
      std::fill_n(heard[s], kFrameSamples, 0);
    }
  }
  // The counters move after the loop, so that all streams get the same gain.
  if (fading_out) {
    ++fade_out_count_;
    switch_frame_ = newest_number;
  } else if (fading_in && ++fade_in_count_ == kFadeFrames) {
    state_ = State::kRunning;
  }
  return fading_in;
}

void SwitchIn::Prepare(DenoiseFrame& processed, const DenoiseFrame& raw, uint32_t processed_number,
                       uint32_t newest_number) {
  bool is_processed = true;
  if (state_ == State::kSwitching) {
    DenoiseFrame heard = raw;
    is_processed = Step(heard.buffers(), processed, processed_number, newest_number);
    processed.samples = heard.samples;
  }
  // The raw fade-out and the silence keep the caller's time stamp.
  if (is_processed) processed.record.time_stamp -= kDenoiseStampShift;
}

}  // namespace quorvelex::webrtc
