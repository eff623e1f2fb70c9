/*
 * Forwards to a WebRTC event whose successful wait also takes the signal.
 */
#include "platform/event.h"

#include "platform/webrtc_declarations.h"

namespace quorvelex {

using ::webrtc::EventWrapper;

Event::Event() : event_(EventWrapper::Create()) {}

Event::~Event() = default;

void Event::Set() { event_->Set(); }

// A wait of zero takes a pending signal without blocking.
void Event::Reset() { event_->Wait(0); }

void Event::Wait() { event_->Wait(EventWrapper::kForever); }

bool Event::WaitFor(std::chrono::milliseconds limit) {
  // A negative limit becomes 0, as it would otherwise convert to a huge unsigned timeout.
  return event_->Wait(limit.count() > 0 ? limit.count() : 0) == EventWrapper::kSignaled;
}

}  // namespace quorvelex
