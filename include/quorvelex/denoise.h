// Noise suppression: ModuleKind::Denoise, which computes on a thread of its own, and
// ModuleKind::DenoiseSync, which computes on the caller's.
//
// A frame has up to three streams of kFrameSamples samples. Stream 1 is the band up to 8 kHz;
// streams 2 and 3 are the bands above it. Processed audio is kDenoiseDelaySamples late.
//
// After `Init` a module switches in: five frames of the caller's signal fading out, a few of
// silence, and five of processed signal fading in.
//
// The threaded module takes frames from one thread and any other call from any thread. Calls to the
// synchronous module must not overlap.
#pragma once

#include <cstdint>

#include "quorvelex/audio_format.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

inline constexpr int kDenoiseDelaySamples = 352;
// What is taken off a processed frame's time stamp: the delay, counted at 48 kHz.
inline constexpr uint32_t kDenoiseStampShift = 1056;
inline constexpr int kSpeakerEmbeddingSize = 256;

// Which network runs:
//   0, 2, 5               float: normal, headset, aggressive; 0 is the synchronous module's default
//   1, 3, 8               the default quantized network; 3 is the threaded module's default
//   4                     a second quantized network
//   6, 7, 9, 13, 15, 16   personalised: keep the voice of the speaker embedding
//   10, 11, 12, 14        Presenter
using DenoiseMode = uint32_t;
inline constexpr DenoiseMode kLastDenoiseMode = 16;

enum class DenoiseFrameStatus : int32_t {
  Ok = 0,
  NoOutput = -1,    // nothing was ready within 10 ms, or the arguments were refused
  Overloaded = -2,  // the same, and over 100 frames have been missed or dropped; counting restarts
  NotStarted = -3,  // the frame is queued, but the worker has not yet finished its first
};

struct DenoiseFrameIn {
  const int16_t* samples1;
  const int16_t* samples2;  // or null
  const int16_t* samples3;  // or null; the threaded module ignores it without stream 2
  int16_t sample_count;     // must be kFrameSamples; the synchronous module takes that as read
  float frame_value;        // comes back with the frame
  uint8_t frame_flag;       // threaded module: 1 makes a quantized or Presenter network skip it
  uint32_t time_stamp;
};

struct DenoiseFrameOut {
  int16_t* samples1;
  int16_t* samples2;   // or null
  int16_t* samples3;   // or null
  uint32_t queued_ms;  // audio waiting inside the threaded module
  uint8_t running;     // threaded module: 1 once it has switched in; synchronous module: always 1
  float frame_value;   // 1 if no frame was returned
  // kSpectrumBins floats each: the complex mask, or 1 + 0i if no frame was returned. Required,
  // except in the synchronous module's ProcessFrame.
  float* mask_re;
  float* mask_im;
  uint32_t time_stamp;  // not written by the threaded module's ProcessFrame
};

// Receives the speaker features of every frame while a personalised mode runs, on the thread that
// computes. The module does not own it.
//
// It may call the module back, except to destroy it: `Init` then returns false, and a mode change
// with `apply_now` takes effect once the frame is done. The threaded module calls it holding the
// lock of its control calls (all but the four frame operations), so it must not wait for another
// thread that is making one.
class IDenoiseFeatureSink {
 public:
  // Slot 0. The library never calls it.
  virtual void Reserved() {}

  // Slot 1. Each array has 160 floats, and is valid only during the call.
  virtual void OnEncoderFeatures(const float* first, const float* second, const float* third,
                                 const float* fourth) = 0;

 protected:
  ~IDenoiseFeatureSink() = default;
};

// The frame operations allocate nothing. With a required pointer null, or a count out of range,
// they change nothing and return NoOutput where they have a status.
class IDenoiseProcessing {
 public:
  // Slot 0. Builds the current mode's network, empties the queues, begins the switch-in, and starts
  // the worker if it is not running. Returns false if memory or the thread is refused.
  virtual bool Init(CpuFeatureLevel level) = 0;

  // Slot 1. Ends the worker, until the next `Init`. Returns true.
  virtual bool Stop() = 0;

  // Slot 2. One frame in, one frame out. The fade-out is applied to whatever the output buffers
  // hold, so pass the same buffers for input and output.
  //
  // The threaded module waits up to 10 ms for a frame, and 5 ms more before its first. Without one
  // it leaves the sample buffers alone, and returns Ok if that is because it has not yet started.
  virtual DenoiseFrameStatus ProcessFrame(const DenoiseFrameIn* in, DenoiseFrameOut* out) = 0;

  // Slot 3. Takes the DenoiseMode PLUS ONE; 0 and values above 17 are ignored. A different mode
  // takes effect at once with `apply_now`, which allocates, and else at the next `Init`. Returns 0.
  virtual int32_t SetMode(uint32_t mode_plus_one, bool apply_now) = 0;

  // Slot 4. Copies kSpeakerEmbeddingSize floats for the next `Init` or mode change. Returns 0.
  virtual int32_t SetSpeakerEmbedding(const float* embedding) = 0;

  // Slot 5. Returns 0.
  virtual int32_t Reserved() = 0;

  // Slot 6. One frame in; the threaded module then waits as in ProcessFrame until one can be
  // pulled. Twenty frames can wait on either side, and further ones are dropped.
  virtual DenoiseFrameStatus PushFrame(const DenoiseFrameIn* in) = 0;

  // Slot 7. Takes `sample_count` samples and one frame's mask, value and time stamp (zeros if there
  // is none), without waiting. If fewer samples are ready, the threaded module gives those and the
  // synchronous one gives none. Returns 0.
  virtual int32_t PullFrame(DenoiseFrameOut* out, int32_t sample_count) = 0;

  // Slot 8. The samples of stream 1 that can be pulled.
  virtual uint32_t AvailableSamples() = 0;

  // Slots 9 to 11 concern the Presenter modes. In the others they do nothing and return 0.
  // Slot 9 writes two integers and three groups of four about the two tracked speech levels: their
  // level indices, then 10 x the means, 100 x the weights and 10 x the variances of each level
  // model's two states (the first model's two, then the second's), truncated. A null array is
  // skipped. Returns 0.
  virtual int32_t GetStatistics(int32_t* pair, int32_t* first, int32_t* second, int32_t* third) = 0;
  // Slot 10. Restarts the level models, the long-term state and the network's recurrent state,
  // and returns 0.
  virtual int32_t ResetState() = 0;
  // Slot 11. The long-term state, 0 or 1.
  virtual uint32_t GetStateIndex() = 0;

  // Slot 12. Null removes the sink. Returns 0.
  virtual int32_t SetFeatureSink(IDenoiseFeatureSink* sink) = 0;

 protected:
  ~IDenoiseProcessing() = default;
};

}  // namespace quorvelex
