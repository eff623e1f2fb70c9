#pragma once

#include <cstdint>
#include <functional>

#include "light_zero_pai/light_zero_pai_decision.h"
#include "quorvelex/light_zero_pai.h"

namespace quorvelex {

// Microseconds of the system's monotonic clock, or of the wall clock if that fails; 0 if both do.
using MicrosecondClock = std::function<int64_t()>;
int64_t MonotonicMicroseconds();

// How long a host time counts as recent.
inline constexpr int64_t kRecentMs = 800;

// Whether a host time is valid and recent at `now_us`. A clock that reads under 1 ms, as a failed
// one does, takes any time from 0 to kRecentMs as recent.
bool IsRecent(int32_t flag, int64_t time_ms, int64_t now_us);

// The host's part of one step, from its info record at `now_us`.
LightZeroPAIHostStep EvaluateHost(const LightZeroPAIHostInfo& info, int64_t now_us);

}  // namespace quorvelex
