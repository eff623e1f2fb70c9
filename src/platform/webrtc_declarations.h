// What we call in WebRTC audio processing 0.3, whose package exports these but ships no headers
// for them. Virtual operations stand in the order of the library's own tables.
//
// Only the sources of this folder include this file, and the example host's voice detector, which
// is compiled with the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
struct RingBuffer;
RingBuffer* WebRtc_CreateBuffer(size_t element_count, size_t element_size);
void WebRtc_InitBuffer(RingBuffer* ring);
void WebRtc_FreeBuffer(void* ring);
// With a null `in_place`, the elements are always copied to `data`.
size_t WebRtc_ReadBuffer(RingBuffer* ring, void** in_place, void* data, size_t element_count);
size_t WebRtc_WriteBuffer(RingBuffer* ring, const void* data, size_t element_count);
int WebRtc_MoveReadPtr(RingBuffer* ring, int element_count);
size_t WebRtc_available_read(const RingBuffer* ring);
size_t WebRtc_available_write(const RingBuffer* ring);

// The voice detector. Create takes no argument and returns the instance; it writes into the
// allocation without checking it. Init and set_mode (0 to 3, the most aggressive last) return 0,
// or -1 for a null or uninitialised instance or a mode out of range.
struct WebRtcVadInst;
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* instance);
int WebRtcVad_Init(WebRtcVadInst* instance);
int WebRtcVad_set_mode(WebRtcVadInst* instance, int mode);
// 1 for voice, 0 for none; -1 for a null argument, a rate other than 8, 16, 32 or 48 kHz, or a
// length other than 10, 20 or 30 ms of samples.
int WebRtcVad_Process(WebRtcVadInst* instance, int sample_rate_hz, const int16_t* samples,
                      size_t sample_count);
}

namespace webrtc {

class CriticalSectionWrapper {
 public:
  static CriticalSectionWrapper* CreateCriticalSection();
  virtual ~CriticalSectionWrapper() = default;
  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

class EventWrapper {
 public:
  static constexpr int kSignaled = 1;
  static constexpr unsigned long kForever = 0xffffffff;

  static EventWrapper* Create();
  virtual ~EventWrapper() = default;
  virtual bool Set() = 0;
  virtual int Wait(unsigned long milliseconds) = 0;
};

class ThreadWrapper {
 public:
  static constexpr size_t kStackBytes = size_t{1} << 20;

  // The thread calls `run` until it returns false. The library returns a one-pointer owner of its
  // own, which is passed exactly as a unique_ptr is.
  static std::unique_ptr<ThreadWrapper> CreateThread(bool (*run)(void*), void* object,
                                                     const char* name);
  virtual ~ThreadWrapper() = default;
  // Aborts the process if the system refuses the thread.
  virtual bool Start() = 0;
  // Joins, without a time limit.
  virtual bool Stop() = 0;
  // Levels 1 (low) to 5 (real time), all under the real-time policy.
  virtual bool SetPriority(int priority) = 0;
};

class SincResamplerCallback {
 public:
  virtual ~SincResamplerCallback() {}
  // Must write `frames` values.
  virtual void Run(size_t frames, float* destination) = 0;
};

// Asks its callback for `request_frames` inputs whenever its buffer runs dry: once at the first
// call to fill it, then once for every ChunkSize() outputs. Its buffers are its own.
class SincResampler {
 public:
  // `io_sample_rate_ratio` is inputs per output.
  SincResampler(double io_sample_rate_ratio, size_t request_frames, SincResamplerCallback* read_cb);
  virtual ~SincResampler();
  void Resample(size_t frames, float* destination);
  size_t ChunkSize() const;

 private:
  alignas(8) unsigned char state_[128];
};
static_assert(sizeof(SincResampler) == 136);

}  // namespace webrtc
