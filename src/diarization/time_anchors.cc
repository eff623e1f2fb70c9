#include "diarization/time_anchors.h"

#include <cmath>

namespace quorvelex {
namespace {

constexpr int64_t kDriftLimitMs = 100;
constexpr int64_t kFrameMs = 10;
constexpr double kFractionScale = 4294967296.0;

uint64_t Milliseconds(DiarizationTime time) {
  return (time >> 32) * 1000 + (((time & 0xffffffffu) * 1000) >> 32);
}

}  // namespace

DiarizationTime FrameToTime(uint32_t frame, TimeReference reference) {
  const float d = static_cast<float>(static_cast<int32_t>(frame)) / 100.0f -
                  static_cast<float>(static_cast<int32_t>(reference.frame)) / 100.0f;
  const float magnitude = std::fabs(d);
  const uint64_t seconds = static_cast<uint64_t>(std::floor(magnitude));
  const uint64_t fraction = static_cast<uint64_t>((magnitude - static_cast<float>(seconds)) *
                                                  static_cast<float>(kFractionScale));
  uint64_t hi = reference.time >> 32;
  uint64_t lo = reference.time & 0xffffffffu;
  if (d < 0) {
    if (lo < fraction) {
      lo = lo + (uint64_t{1} << 32) - fraction;
      hi -= 1;
    } else {
      lo -= fraction;
    }
    hi -= seconds;
  } else {
    lo += fraction;
    if (lo >= (uint64_t{1} << 32)) {
      lo -= uint64_t{1} << 32;
      hi += 1;
    }
    hi += seconds;
  }
  return (hi << 32) | (lo & 0xffffffffu);
}

void TimeAnchors::Record(DiarizationTime now, uint32_t last_analysed, uint32_t newest_buffered) {
  if (now == 0) return;
  const uint32_t behind = newest_buffered > last_analysed ? newest_buffered - last_analysed : 0;
  const float offset = static_cast<float>(behind) / 100.0f;
  const uint64_t seconds = static_cast<uint64_t>(std::floor(offset));
  const uint64_t fraction = static_cast<uint64_t>((offset - static_cast<float>(seconds)) *
                                                  static_cast<float>(kFractionScale));
  uint64_t hi = now >> 32;
  uint64_t lo = now & 0xffffffffu;
  if (lo < fraction) {
    lo += (uint64_t{1} << 32);
    hi -= 1;
  }
  const DiarizationTime time = ((hi - seconds) << 32) | ((lo - fraction) & 0xffffffffu);
  if (anchors_.empty()) {
    anchors_[last_analysed] = time;
  } else {
    const auto& [frame, previous] = *anchors_.rbegin();
    const int64_t elapsed = static_cast<int64_t>(Milliseconds(time) - Milliseconds(previous));
    const int64_t expected =
        static_cast<int64_t>(static_cast<int32_t>(last_analysed - frame)) * kFrameMs;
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
  if (after == anchors_.begin()) return {after->first, after->second};
  --after;
  return {after->first, after->second};
}

}  // namespace quorvelex
