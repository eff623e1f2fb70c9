#pragma once

#include <cstdint>

#include "denoise/denoise_frame.h"

namespace quorvelex::webrtc {

// The change from the caller's signal to the processed one, which lags it: fade the first out, keep
// silent while the second repeats what was already heard, and fade it in.
//
// Frame numbers count from 0 and may wrap.
class SwitchIn {
 public:
  enum class State { kNotStarted = 0, kRunning = 1, kSwitching = 2 };

  State state() const { return state_; }

  // Has no effect once started.
  void Start();

  // Only while switching. Takes one step on `heard`, which holds the caller's signal: scales it, or
  // replaces it by silence or by the scaled `processed` frame. `processed_number` is the input
  // frame that the latter stands for, and `newest_number` the last one that came in.
  // Returns true if `heard` is now processed audio.
  bool Step(const OutputStreams& heard, const DenoiseFrame& processed, uint32_t processed_number,
            uint32_t newest_number);

  // For a frame that is about to be queued, in any state: applies the step to `processed`, with
  // `raw` as the caller's signal, and shifts the time stamp if what remains is processed audio.
  void Prepare(DenoiseFrame& processed, const DenoiseFrame& raw, uint32_t processed_number,
               uint32_t newest_number);

 private:
  State state_ = State::kNotStarted;
  uint32_t switch_frame_ = 0;  // the newest frame when the fade-out ended
  int fade_out_count_ = 0;
  int fade_in_count_ = 0;
};

}  // namespace quorvelex::webrtc
