/*
 * Converts NTP times and keeps the meeting clock, which moves on by counted chunks, by Advance and
 * by gaps. FindGap only measures a gap; the templates in the header decide when to take it in, and
 * they hold both mutexes while it reads the state.
 */
#include "talk_time/meeting_clock.h"

#include <cmath>

#include "talk_time/threshold_choice.h"

namespace quorvelex {
namespace {

constexpr double kFractionUnit = 4294967296.0;  // 2^32
constexpr double kShortestGap = 0.04;           // seconds beyond the host's block: jitter
// A longer gap is a clock that was set, not a mute, and would add more chunks than a day's meeting.
constexpr double kLongestGap = 24 * 3600.0;

}  // namespace

double NtpSeconds(NtpTime ntp) {
  // The upper 32 bits are whole seconds, the lower 32 a fraction in units of 2^-32.
  return static_cast<double>(ntp >> 32) + static_cast<double>(ntp & 0xffffffff) / kFractionUnit;
}

NtpTime NtpFromSeconds(double seconds) {
  // The negated test also sends NaN to 0.
  if (!(seconds > 0.0)) return 0;
  if (seconds >= kFractionUnit) return UINT64_MAX;
  const auto whole = static_cast<uint32_t>(seconds);
  const auto fraction = static_cast<uint32_t>((seconds - whole) * kFractionUnit);
  return NtpTime{whole} << 32 | fraction;
}

NtpTime NtpAnchor::NtpAt(double seconds) const {
  // Pending audio was heard after the anchor's meeting time. With 0.5 s pending, that meeting time
  // lies 0.5 s before the anchor's NTP time.
  const double heard_late = ntp == 0 ? 0.0 : pending_seconds;
  return NtpFromSeconds((seconds - meeting_time) + NtpSeconds(ntp) - heard_late);
}

double MeetingClock::meeting_time() const {
  std::lock_guard lock(meeting_time_mutex_);
  return meeting_time_;
}

NtpAnchor MeetingClock::anchor() const {
  std::lock_guard lock(anchor_mutex_);
  return anchor_;
}

void MeetingClock::Advance(double seconds) {
  if (!std::isfinite(seconds)) return;
  std::lock_guard lock(meeting_time_mutex_);
  meeting_time_ += seconds;
}

void MeetingClock::SetPending(double seconds) {
  std::lock_guard lock(meeting_time_mutex_);
  pending_seconds_ = seconds;
}

void MeetingClock::CountChunk() {
  std::lock_guard lock(meeting_time_mutex_);
  meeting_time_ += kChunkSeconds;
  pending_seconds_ = 0.0;
}

bool MeetingClock::FindGap(NtpTime ntp, MuteGap& gap) const {
  if (anchor_.ntp == 0 || ntp <= anchor_.ntp) return false;
  const double real = NtpSeconds(ntp) - NtpSeconds(anchor_.ntp);
  // Pending audio counts on both sides, so a chunk completed since the anchor does not look like a
  // gap.
  const double counted =
      (meeting_time_ + pending_seconds_) - (anchor_.meeting_time + anchor_.pending_seconds);
  const double seconds = real - counted;
  if (!(seconds > longest_block_seconds_ + kShortestGap && seconds <= kLongestGap)) return false;
  const double total = mute_residual_ + seconds;
  // With chunks of 1.5 s, a total of 4.0 s gives 2 chunks and a residual of 1.0 s.
  const auto chunks = static_cast<int32_t>(total / kChunkSeconds);
  gap = {chunks, meeting_time_, seconds, total - chunks * kChunkSeconds};
  return true;
}

}  // namespace quorvelex
