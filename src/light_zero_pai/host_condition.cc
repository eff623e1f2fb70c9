/*
 * Reads a microsecond clock and turns the host's info record into one decision step. Both host
 * times are tested against the same now_us.
 */
#include "light_zero_pai/host_condition.h"

#include <sys/time.h>

#include <algorithm>
#include <ctime>

namespace quorvelex {
namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int32_t kHostStateRequired = 1;
constexpr int32_t kHighestCodeState = 15;

}  // namespace

int64_t MonotonicMicroseconds() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
    return now.tv_sec * kMicrosecondsPerSecond + now.tv_nsec / 1000;
  }
  timeval wall;
  if (gettimeofday(&wall, nullptr) == 0) return wall.tv_sec * kMicrosecondsPerSecond + wall.tv_usec;
  return 0;
}

bool IsRecent(int32_t flag, int64_t time_ms, int64_t now_us) {
  if (flag == 0) return false;
  if (now_us < 1000) return time_ms >= 0 && time_ms <= kRecentMs;
  const int64_t now_ms = now_us / 1000;
  // A time later than now is refused. With now at 5000 ms, 4200 still counts as recent and 4199
  // does not.
  return time_ms > 0 && time_ms <= now_ms && now_ms - time_ms <= kRecentMs;
}

LightZeroPAIHostStep EvaluateHost(const LightZeroPAIHostInfo& info, int64_t now_us) {
  const bool recent_b = IsRecent(info.flag_b, info.time_b_ms, now_us);
  const bool recent_a = IsRecent(info.flag_a, info.time_a_ms, now_us);
  // The code state needs flag_c and a recent b; the host condition also needs a recent a and state
  // 1. A valid state of 20 is packed as 15, and -3 as 0.
  const bool code_valid = info.flag_c != 0 && recent_b;
  return {.host_condition = code_valid && recent_a && info.state == kHostStateRequired,
          .code_state =
              static_cast<uint8_t>(code_valid ? std::clamp(info.state, 0, kHighestCodeState) : 0),
          .level = info.level,
          .block = info.block,
          .prob_valid = info.prob_valid != 0,
          .prob = info.prob};
}

}  // namespace quorvelex
