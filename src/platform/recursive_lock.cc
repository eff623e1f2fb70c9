/*
 * Forwards to a WebRTC critical section that this object owns; a holder that locks twice must
 * unlock twice.
 */
#include "platform/recursive_lock.h"

#include "platform/webrtc_declarations.h"

namespace quorvelex {

RecursiveLock::RecursiveLock()
    : section_(::webrtc::CriticalSectionWrapper::CreateCriticalSection()) {}

RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::lock() { section_->Enter(); }

void RecursiveLock::unlock() { section_->Leave(); }

}  // namespace quorvelex
