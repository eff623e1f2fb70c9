/*
 * Pins frame numbers to host time. Record dates the last analysed frame and adds a map entry only
 * when the newest entry no longer predicts that date. AnchorFor later finds the entry that governs
 * a frame, and FrameToTime can count from it. The separate meeting anchor is set once and then
 * stays.
 */
#include "diarization/time_anchors.h"

#include <cmath>

namespace quorvelex {
namespace {

constexpr int64_t kDriftLimitMs = 100;
constexpr int64_t kFrameMs = 10;
constexpr double kFractionScale = 4294967296.0;

uint64_t Milliseconds(DiarizationTime time) {
  // The mask keeps the product below 2^42, so it can't overflow: 0x180000000 gives 1000 + 500 =
  // 1500.
  return (time >> 32) * 1000 + (((time & 0xffffffffu) * 1000) >> 32);
}

// A span of `seconds`, not negative, in 32.32: its whole seconds, and the rest in units of 2^-32,
// truncated in single precision. 32.32 values add and subtract as integers, modulo 2^64.
DiarizationTime SecondsToTime(float seconds) {
  const uint64_t whole = static_cast<uint64_t>(std::floor(seconds));
  const uint64_t fraction = static_cast<uint64_t>((seconds - static_cast<float>(whole)) *
                                                  static_cast<float>(kFractionScale));
  return whole << 32 | fraction;
}

}  // namespace

DiarizationTime FrameToTime(uint32_t frame, TimeReference reference) {
  const float d = static_cast<float>(static_cast<int32_t>(frame)) / 100.0f -
                  static_cast<float>(static_cast<int32_t>(reference.frame)) / 100.0f;
  const DiarizationTime span = SecondsToTime(std::fabs(d));
  // The span is a magnitude, so a frame before the reference has to be subtracted.
  return d < 0 ? reference.time - span : reference.time + span;
}

void TimeAnchors::Record(DiarizationTime now, uint32_t last_analysed, uint32_t newest_buffered) {
  if (now == 0) return;
  // Zero unless frames are waiting, since the unsigned difference would wrap; 130 buffered against
  // 100 analysed sets the time back 0.3 s.
  const uint32_t behind = newest_buffered > last_analysed ? newest_buffered - last_analysed : 0;
  const DiarizationTime time = now - SecondsToTime(static_cast<float>(behind) / 100.0f);
  if (anchors_.empty()) {
    anchors_[last_analysed] = time;
  } else {
    const auto& [frame, previous] = *anchors_.rbegin();
    const int64_t elapsed = static_cast<int64_t>(Milliseconds(time) - Milliseconds(previous));
    const int64_t expected =
        static_cast<int64_t>(static_cast<int32_t>(last_analysed - frame)) * kFrameMs;
    // From frame 1000 to 1500, 5000 ms are expected: 5100 adds nothing, 5101 adds an anchor.
    if (elapsed > expected + kDriftLimitMs || elapsed < expected - kDriftLimitMs) {
      anchors_[last_analysed] = time;
    }
  }
  SetAnchorIfNone(time, last_analysed);
}

void TimeAnchors::SetAnchorIfNone(DiarizationTime time, uint32_t frame) {
  if (time != 0 && anchor_.time == 0) anchor_ = {frame, time};
}

TimeReference TimeAnchors::AnchorFor(uint32_t frame) const {
  auto after = anchors_.upper_bound(frame);
  // With anchors at 100 and 900, frame 899 steps back to 100; frame 50 has nothing before it and
  // also gets 100.
  if (after == anchors_.begin()) return {after->first, after->second};
  --after;
  return {after->first, after->second};
}

}  // namespace quorvelex
