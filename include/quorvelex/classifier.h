// The frame classifiers: ModuleKind::FourClassClassifier (5), BinaryDetector1 (6),
// BinaryDetector3 (7), FourClassTracker (8) and BinaryDetector4 (9).
//
// A module takes 10 ms frames on the caller's thread. Each frame adds a row of log-mel features to
// a window of the last 100; from the 101st frame after `Init` or `Reset` on, a network runs on the
// window every 25th frame (every 250 ms), and a smoother turns its decisions into results that the
// host polls. Kind 9 also measures the input level, and tells an observer when its hold flag
// changes and when its detector first fires.
//
// Calls to one module must not overlap. None throws; only the history queues allocate while
// frames run.
#pragma once

#include <cstdint>

#include "quorvelex/audio_format.h"

namespace quorvelex {

// Values in one history block, oldest first.
inline constexpr int kClassifierHistoryLength = 20;

struct ClassifierFrame {
  const int16_t* samples;  // kFrameSamples of 16 kHz mono
  uint32_t count;          // must be kFrameSamples
};

// Each module writes only the fields that it names, and leaves the others as they were.
struct FourClassResult {  // kind 5
  uint32_t unused;
  uint32_t smoothed_class;  // 0 to 3; a new run of class 1 reads 2 twice first
};

struct BinaryDetectorResult {  // kinds 6, 7 and 9
  uint32_t raw_class;          // of the latest decision
  uint32_t smoothed_class;     // 1 from the third decision of a run of 1s on (kinds 6, 7)
  uint32_t vote;               // 1 while 10 of the last 20 smoothed classes are 1 (kinds 6, 7)
  float probability;           // of class 1, at the latest decision
  uint32_t unused[2];
  uint32_t detected;  // kind 9: 1 while the detector fires
};

struct FourClassTrackerResult {  // kind 8
  uint32_t raw_class;
  uint32_t smoothed_class;
  uint32_t primary;  // 2 while 10 of the last 40 smoothed classes are 2, else 1
  uint32_t unused;
  uint32_t tracking;  // 0 while the last five decisions were all of class 0 or 3
  float probability;  // of class 2, at the latest decision
};

// Kind 9's observer, called on the caller's thread from inside `Process`. The module does not own
// it.
class BinaryDetectorObserver {
 public:
  // Slot 0. The hold flag: 1 for a second after a decision whose probability exceeded 0.2.
  virtual void OnHoldChanged(uint32_t hold) = 0;
  // Slot 1. At most once between one `Init` or `Reset` and the next.
  virtual void OnDetected() = 0;

 protected:
  ~BinaryDetectorObserver() = default;
};

// The interface of kinds 5 to 9. Operations that a kind lacks return the value given for them.
class AudioClassifierBase {
 public:
  // Slot 0. Binds the network and clears the window, the results and the network's memory, but
  // not the smoother or the history. Kinds 5 and 8 ignore `observer`. Returns false if the kind
  // has no network in this library (kind 7, unless one was built in) or memory is short; the
  // module then refuses frames.
  virtual bool Init(BinaryDetectorObserver* observer) = 0;
  // Slot 1. Returns true.
  virtual bool Release() = 0;
  // Slot 2. Returns 0, or -1 with a null record or samples, a count other than kFrameSamples, or
  // before a successful `Init`.
  virtual int32_t Process(const ClassifierFrame* frame) = 0;
  // Slot 3. Writes the kind's result record and returns 0; a null `out` returns -1.
  virtual int32_t GetResult(void* out) = 0;
  // Slot 4. Kinds 6, 7, 9: moves the oldest block of kClassifierHistoryLength probabilities to
  // `out` and returns 0, or returns -1 if there is none. Other kinds return 0 and write nothing.
  virtual int32_t PopProbabilityHistory(float* out) = 0;
  // Slot 5. Kind 8: likewise for raw classes, but returns 1 if there is none. Other kinds return 0.
  virtual int32_t PopClassHistory(uint32_t* out) = 0;
  // Slots 6 and 7. True while a block is waiting.
  virtual bool HasProbabilityHistory() = 0;
  virtual bool HasClassHistory() = 0;
  // Slot 8. Restarts the warm-up, the network's memory and the smoother. Kind 8's probability and
  // the history stay. Returns 0.
  virtual int32_t Reset() = 0;
  // Slot 9. Returns 0.
  virtual int32_t Reserved9() = 0;

 protected:
  // Slots 10 and 11. The host hands modules back to the extension instead.
  virtual ~AudioClassifierBase() = default;

 public:
  // Slot 12. As `Process`, for a frame given as samples and their count.
  virtual int32_t ProcessFrame(const int16_t* samples, int32_t count) = 0;
};

}  // namespace quorvelex
