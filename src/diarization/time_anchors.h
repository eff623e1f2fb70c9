// Host times of analysed frames, and the conversion of frame numbers into host time.
#pragma once

#include <cstdint>
#include <map>

#include "diarization/thread_handover.h"

namespace quorvelex {

// The 32.32 time of `frame`, counted from `reference` at 10 ms a frame.
DiarizationTime FrameToTime(uint32_t frame, TimeReference reference);

class TimeAnchors {
 public:
  // `now` is the host's time as the newest buffered frame arrived; `last_analysed` the frame that
  // the time is set back to. Records a new anchor when the host clock has drifted from the frame
  // count by over 100 ms.
  void Record(DiarizationTime now, uint32_t last_analysed, uint32_t newest_buffered);
  // Takes the first non-zero host time as the meeting's anchor.
  void SetAnchorIfNone(DiarizationTime time, uint32_t frame);

  TimeReference anchor() const { return anchor_; }
  bool empty() const { return anchors_.empty(); }
  // The anchor at or before `frame`, else the first one. Not empty.
  TimeReference AnchorFor(uint32_t frame) const;

 private:
  std::map<uint32_t, DiarizationTime> anchors_;
  TimeReference anchor_;
};

}  // namespace quorvelex
