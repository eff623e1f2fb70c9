// WebRTC's voice detector, for 10 ms frames at 16 kHz. Failures throw std::runtime_error.
#pragma once

#include <memory>

#include "sound_file.h"

struct WebRtcVadInst;

namespace host {

class VoiceDetector {
 public:
  VoiceDetector();

  // 1 for a frame with voice, else 0.
  float Probability(const Frame& frame);

 private:
  struct Free {
    void operator()(WebRtcVadInst* instance) const;
  };
  std::unique_ptr<WebRtcVadInst, Free> instance_;
};

}  // namespace host
