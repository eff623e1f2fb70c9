#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "quorvelex/talk_time.h"

namespace quorvelex {

// An NTP time in seconds, and back. Seconds outside the range of NTP times are clamped to it.
double NtpSeconds(NtpTime ntp);
NtpTime NtpFromSeconds(double seconds);

// One NTP time and the meeting time that it was given at. An NTP time of 0 is no anchor.
struct NtpAnchor {
  NtpTime ntp = 0;
  double meeting_time = 0.0;     // seconds
  double pending_seconds = 0.0;  // of audio then heard, but not yet counted in the meeting time

  // The NTP time at which the meeting time `seconds` was heard. Without an anchor, its seconds
  // are those since the anchor's meeting time.
  NtpTime NtpAt(double seconds) const;
};

// A stretch in which the host's clock ran on and no audio came.
struct MuteGap {
  int32_t chunks;          // whole silent chunks that it adds to the timeline
  double meeting_seconds;  // the meeting time at which it began
  double seconds;
  double residual;  // of this gap and earlier ones, too short for a whole chunk
};

// The module's meeting clock, and its tie to the host's NTP clock. Any thread may call it.
class MeetingClock {
 public:
  double meeting_time() const;
  NtpAnchor anchor() const;

  // Moves the meeting clock on. A value that is not finite is ignored.
  void Advance(double seconds);

  // The audio heard but not yet counted in the meeting clock: what waits for its chunk.
  void SetPending(double seconds);
  // Counts a whole chunk of that audio in the meeting clock. Both change at once, so that a tick
  // on another thread never sees the chunk's audio twice, nor not at all.
  void CountChunk();

  // Anchors the meeting clock at `ntp`. If the host's clock has run on further than the meeting
  // clock, the pending audio and the host's blocks explain, calls `on_gap(const MuteGap&)` before
  // the meeting clock takes the gap in. Parts of gaps too short for a chunk add up. If `on_gap`
  // returns false, the clock stays as it was, and the next call measures the gap again.
  //
  // The host hands audio over a block at a time, so its clock may run ahead of the audio by the
  // block that it is capturing, which may be longer than any before it. A tick that the blocks so
  // far do not explain therefore waits for the host's next block, and is judged with it; if the
  // host ticks again first, it gave nothing for a whole tick, and the gap is a mute.
  template <class OnGap>
  void OnNtpTimestamp(NtpTime ntp, const OnGap& on_gap);

  // The length of a block of audio that the host gives, noted before the block is taken in. Judges
  // a tick that waited for it, as above.
  template <class OnGap>
  void NoteBlock(double seconds, const OnGap& on_gap);

 private:
  // Returns the gap since the anchor, if it is a mute.
  bool FindGap(NtpTime ntp, MuteGap& gap) const;
  // Takes in the gap at `ntp`, if there is one, and anchors there.
  template <class OnGap>
  void Judge(NtpTime ntp, const OnGap& on_gap);

  mutable std::mutex anchor_mutex_;  // taken before meeting_time_mutex_
  NtpAnchor anchor_;
  double mute_residual_ = 0.0;  // of earlier gaps, too short for a whole chunk
  NtpTime waiting_tick_ = 0;    // a tick that waits for the host's next block; 0 for none

  mutable std::mutex meeting_time_mutex_;
  double meeting_time_ = 0.0;
  double pending_seconds_ = 0.0;  // of audio heard, that no chunk has counted yet
  double last_block_seconds_ = 0.0;
  // The longest block since the last anchor, or the one before it: the blocks the host gives now.
  double longest_block_seconds_ = 0.0;
};

template <class OnGap>
void MeetingClock::OnNtpTimestamp(NtpTime ntp, const OnGap& on_gap) {
  std::lock_guard anchor_lock(anchor_mutex_);
  std::lock_guard meeting_time_lock(meeting_time_mutex_);
  if (waiting_tick_ != 0) Judge(std::exchange(waiting_tick_, 0), on_gap);
  if (MuteGap gap; FindGap(ntp, gap)) {
    waiting_tick_ = ntp;
    return;
  }
  Judge(ntp, on_gap);
}

template <class OnGap>
void MeetingClock::NoteBlock(double seconds, const OnGap& on_gap) {
  std::lock_guard anchor_lock(anchor_mutex_);
  std::lock_guard meeting_time_lock(meeting_time_mutex_);
  last_block_seconds_ = seconds;
  longest_block_seconds_ = std::max(longest_block_seconds_, seconds);
  if (waiting_tick_ != 0) Judge(std::exchange(waiting_tick_, 0), on_gap);
}

template <class OnGap>
void MeetingClock::Judge(NtpTime ntp, const OnGap& on_gap) {
  if (MuteGap gap; FindGap(ntp, gap)) {
    if (!on_gap(gap)) return;
    mute_residual_ = gap.residual;
    meeting_time_ += gap.seconds;
  }
  longest_block_seconds_ = last_block_seconds_;
  anchor_ = {ntp, meeting_time_, pending_seconds_};
}

}  // namespace quorvelex
