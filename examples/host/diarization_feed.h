#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "diarization_listener.h"
#include "quorvelex/diarization.h"

namespace host {

// Feeds a meeting to a started diarization module, frame by frame with its voice probability, at
// up to `speed` times real time, holding back while the module analyses; then flushes it. Returns
// how many analyses outlasted the listener's limit, each of which may have cost frames. Throws
// std::runtime_error when the module refuses a frame or says that its queue overflowed.
int FeedMeeting(quorvelex::ISpeakerDiarizationProcess& module, DiarizationListener& listener,
                const std::vector<int16_t>& samples, std::span<const float> voice_probabilities,
                double speed);

}  // namespace host
