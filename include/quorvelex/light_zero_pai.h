// The LightZeroPAI detector, ModuleKind::LightZeroPAI: how much a light denoiser would take out of
// the talker's audio, and how its quality and voice activity score.
//
// The host pushes 10 ms frames of one to three 16 kHz streams and, now and then, its own view of
// the call. A worker thread analyses every frame and, every 200 ms, updates two hysteresis gates:
// the detector gate, on the measurements alone, and the decision gate, which also needs the host's
// view. The host polls the results, and its observer hears once in the module's life when either
// gate first turns on. The module returns no audio.
//
// Any thread may call any operation. Frames wait in a queue of 20 and are dropped, silently, while
// it is full.
#pragma once

#include <cstdint>

#include "quorvelex/audio_format.h"

namespace quorvelex {

// The host's view of the call, for `SetInfo`. Times are milliseconds of the system's monotonic
// clock, and count only while they are at most 800 ms old.
struct LightZeroPAIHostInfo {
  uint64_t tag;        // comes back in the status of every step
  int64_t time_b_ms;   // of the host's event b
  int64_t time_a_ms;   // of the host's event a
  int32_t state;       // the host condition needs 1; reported in byte 0 of the code, as 0..15
  int32_t flag_c;      // the host condition and byte 0 of the code need it nonzero
  int32_t flag_b;      // nonzero: time_b_ms is valid
  int32_t flag_a;      // nonzero: time_a_ms is valid
  float level;         // the decision gate needs it below -3; its mean goes into byte 1
  int32_t block;       // the decision gate needs 0
  int32_t prob_valid;  // nonzero: prob is valid
  float prob;          // the decision gate is allowed from 0.7 until it falls below 0.6
};

// The latest 200 ms step, from `GetInfo`. All zero until the first step after an enable or
// disable. The host condition holds when flag_c is nonzero, both times are valid and recent, and
// state is 1.
struct LightZeroPAIStatus {
  uint64_t step_count;  // steps since the last enable or disable, 1 after the first
  uint64_t tag;         // of the host info in use at that step
  uint32_t valid;       // 1 once a step has run
  uint32_t detector_active;
  uint32_t decision_active;
  uint32_t combined_active;  // either gate
  uint32_t host_condition;
  int32_t host_condition_edge;  // +1 when the host condition rose at that step, -1 when it fell
};

struct LightZeroPAIDetectorState {
  uint32_t recent_active;  // 1 if the detector gate was active in any of its last 60 steps (12 s)
  float mean_mos_sig;      // the mean sig score over those steps; 0 before the first
};

// Byte 0 is the least significant:
//   0  the host state, 0..15, at the last step; 0 unless flag_c is set and time_b_ms recent
//   1  the mean host level over the second's steps with the host condition: 0 for -8 or less to
//      15 for 7 or more; 16 if there was none
//   2  the mean host prob over those steps that had one, 0..15 for 0..1; 16 if there was none
//   3  bit 0: the detector gate was active in a step of the second; bit 1: the decision gate
using LightZeroPAIDecisionCode = uint32_t;

// What GetDecisionState reports before the first enable.
inline constexpr LightZeroPAIDecisionCode kNoLightZeroPAIDecision = 0x10101010;

struct LightZeroPAIDecisionState {
  LightZeroPAIDecisionCode code;  // one a second, the first 1 s after an enable; 0 until then
  uint32_t sequence;              // counts the codes, and is never 0 after the first
};

// Called on the module's worker thread, which may call the module's operations from inside.
class LightZeroPAIObserver {
 public:
  // Slots 0 and 1. The library never calls them.
  virtual void Reserved0() {}
  virtual void Reserved1() {}

  // Slot 2. Once in the module's life, with 1, when either gate first turns on.
  virtual void OnActivated(int32_t activated) = 0;

 protected:
  ~LightZeroPAIObserver() = default;
};

class ILightZeroPAI {
 public:
  // Slots 0 and 1.
  virtual ~ILightZeroPAI() = default;

  // Slot 2. The first enable builds the networks and starts the worker, and the module stays
  // disabled if either is refused. Every change of state forgets all measurements, gates and
  // results, but not the analysis's last 352 samples, the observer or the code's sequence.
  virtual void SetEnabled(bool on) = 0;

  // Slot 3.
  virtual bool IsEnabled() = 0;

  // Slot 4. Queues `samples` samples of each stream; streams 2 and 3 may be null. The worker takes
  // kFrameSamples of stream 1 at a time, each with what one push said of streams 2 and 3 and of
  // `low_latency`, so a host pushes one frame of kFrameSamples a call. Ignored while disabled, with
  // stream 1 null, or with `samples` below 1 or above 20 frames; dropped whole while stream 1's
  // queue lacks room for it. `low_latency` nonzero analyses with a short window. Never waits for
  // the worker.
  virtual void PushAudio(const int16_t* stream1, const int16_t* stream2, const int16_t* stream3,
                         int32_t samples, uint8_t low_latency) = 0;

  // Slot 5. Writes {0, 0} before the first enable. Ignores null.
  virtual void GetDetectorState(LightZeroPAIDetectorState* out) = 0;

  // Slot 6. Kept, and nothing depends on it.
  virtual void SetOption(bool value) = 0;

  // Slot 7. Writes {kNoLightZeroPAIDecision, 0} before the first enable. Ignores null.
  virtual void GetDecisionState(LightZeroPAIDecisionState* out) = 0;

  // Slot 8. Copies the record for the next steps. Ignores null.
  virtual void SetInfo(const LightZeroPAIHostInfo* info) = 0;

  // Slot 9. Returns whether a step has run; false for null.
  virtual bool GetInfo(LightZeroPAIStatus* out) = 0;

  // Slot 10. Null removes it. The module does not own it.
  virtual void SetObserver(LightZeroPAIObserver* observer) = 0;
};

}  // namespace quorvelex
