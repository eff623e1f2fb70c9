// Lip-sync: ModuleKind::Lipsync turns 10 ms frames of 16 kHz speech into a result code on a thread
// of its own, and tells an observer each time the code changes.
//
// A code is a class plus 32 times a window state. The class is 0 for silence, quiet or the first
// 20 frames, and else one of 14 classes of the network; the window state, 0, 1 or 2, is a verdict
// on the last second that changes at most every 250 ms. Neither has a meaning yet: the network is
// untrained.
//
// Any call may come from any thread.
#pragma once

#include <cstdint>

#include "quorvelex/audio_format.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

inline constexpr int kLipsyncClasses = 14;
inline constexpr int32_t kLipsyncStateFactor = 32;

struct LipsyncFrame {
  const int16_t* samples;  // kFrameSamples of them
  uint32_t size;           // of the samples in bytes: must be 2 * kFrameSamples
  alignas(8) uint8_t tag;  // queued with the frame; nothing reads it
};

// The module does not own it.
class LipsyncObserver {
 public:
  // Slot 0. Called on the module's thread with each new code. It must not call Uninit or have the
  // module destroyed.
  virtual void OnLipsyncResult(int32_t code) = 0;

 protected:
  ~LipsyncObserver() = default;
};

class ILipsyncProcessor {
 public:
  // Slot 0. Builds a fresh network and decision, empties the queue and starts the worker, with
  // processing off. Does nothing and returns true if the module is initialised already; returns
  // false if memory or the thread is refused, and may then be tried again.
  virtual bool Init(CpuFeatureLevel level, LipsyncObserver* observer) = 0;

  // Slot 1. Ends the worker, until the next Init. The last code sent is remembered, so the next
  // Init reports only a change. Returns true.
  virtual bool Uninit() = 0;

  // Slot 2. Queues one frame, without waiting or allocating. Twenty frames can wait; a frame beyond
  // them, a null frame or one with other than 2 * kFrameSamples bytes is dropped. Returns 0.
  virtual int32_t PushFrame(const LipsyncFrame* frame) = 0;

  // Slot 3. Lets the worker process the frames it takes; before, it drops them. Returns whether the
  // module is initialised, and does nothing if it is not.
  virtual bool StartProcessing() = 0;

  // Slot 4. Makes the worker drop frames again, and empties the queue. Returns whether the module
  // is initialised, and does nothing if it is not.
  virtual bool StopProcessing() = 0;

  // Slot 5. Does nothing.
  virtual void Reserved() = 0;

  // Slots 6 and 7.
  virtual ~ILipsyncProcessor() = default;
};

}  // namespace quorvelex
