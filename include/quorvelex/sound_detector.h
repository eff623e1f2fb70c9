// The streaming sound detector, ModuleKind::SoundClassifier: audio of any rate, mono or stereo,
// scored every 40 ms on the caller's thread.
//
// Each block becomes 16 kHz mono (stereo is averaged), and each 10 ms of that a log-mel frame.
// From the 64th frame on, a network scores the last 64 frames every fourth frame. What the score
// means is up to the weights. Calls to one module must not overlap.
#pragma once

#include <cstdint>

namespace quorvelex {

// The record that GetPayload points to: 9 bytes, packed, floats in the host's byte order.
struct [[gnu::packed]] SoundClassifierPayload {
  uint8_t mode;    // the low byte of the mode at the last Process with a buffer of 160 values
  float previous;  // `current` before its last refresh
  float current;   // the result at the last refresh
};
static_assert(sizeof(SoundClassifierPayload) == 9);

class ISoundClassifier {
 public:
  // Slots 0 and 1.
  virtual ~ISoundClassifier() = default;

  // Slot 2. `samples` counts the values of all channels, interleaved; a block is 10, 5 or 2 ms of
  // `sample_rate` x `channels` and holds at least 160 values. `channels` is 1 or 2. Returns 0, or
  // -1 and changes nothing but the payload's mode byte if the block is refused. A new format
  // allocates; blocks in the same format do not. Short blocks are gathered into 10 ms.
  virtual int32_t Process(const int16_t* pcm, int32_t samples, int32_t sample_rate,
                          uint32_t channels) = 0;

  // Slot 3. Mode 0 makes the payload visible; modes 0 and 1 refresh its floats at every accepted
  // block, and higher modes freeze them. Returns 0.
  virtual int32_t SetMode(uint32_t mode) = 0;

  // Slot 4. The payload's address, valid for the module's life and rewritten by Process, and its
  // length: 0 until SetMode(0), then 9. Returns 0, or -1 if either pointer is null.
  virtual int32_t GetPayload(const uint8_t** data, uint8_t* length) = 0;

  // Slot 5. e to the latest score (0 before the first accepted block, 1 until the first score),
  // and the mode. Returns 0, or -1 if either pointer is null.
  virtual int32_t GetResult(float* result, uint32_t* mode) = 0;
};

}  // namespace quorvelex
