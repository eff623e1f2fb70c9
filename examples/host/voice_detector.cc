#include "voice_detector.h"

#include <stdexcept>

#include "platform/webrtc_declarations.h"

namespace host {
namespace {

// Of the detector's four modes (0 to 3), the second most aggressive: a meeting's background
// noise seldom passes for speech, and quiet speech is still heard.
constexpr int kMode = 2;

}  // namespace

void VoiceDetector::Free::operator()(WebRtcVadInst* instance) const { WebRtcVad_Free(instance); }

VoiceDetector::VoiceDetector() : instance_(WebRtcVad_Create()) {
  if (!instance_ || WebRtcVad_Init(instance_.get()) != 0 ||
      WebRtcVad_set_mode(instance_.get(), kMode) != 0) {
    throw std::runtime_error("the voice detector did not start");
  }
}

float VoiceDetector::Probability(const Frame& frame) {
  const int voice =
      WebRtcVad_Process(instance_.get(), quorvelex::kSampleRateHz, frame.data(), frame.size());
  if (voice < 0) throw std::runtime_error("the voice detector refused a frame");
  return voice == 1 ? 1.0f : 0.0f;
}

}  // namespace host
