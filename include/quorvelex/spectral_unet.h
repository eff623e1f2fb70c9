// Spectral enhancement: ModuleKind::SpectralUnet, which computes on the caller's thread.
//
// Each frame takes three complex spectra of kSpectralUnetBins bins and returns spectrum 1 times a
// complex mask that a quantized U-Net predicts from all three. Spectrum 2 is a further input, and
// in mode 1 is replaced by spectrum 1 when it is the louder; spectrum 0 is input only.
//
// The module starts no thread and takes no lock: calls must not overlap.
#pragma once

#include <cstdint>

namespace quorvelex {

inline constexpr int kSpectralUnetBins = 257;

// Which network runs:
//   0   three frames of history
//   1   one frame; a louder spectrum 2 is replaced by spectrum 1
//   3   one frame, with a gentler warp of the mask
// Every other mode is refused.
using SpectralUnetMode = uint32_t;

struct SpectralUnetIo {
  const float* spectrum0;  // kSpectralUnetBins real parts, then as many imaginary parts
  const float* spectrum1;  // the same; the spectrum that is masked
  const float* spectrum2;  // the same
  float* masked_out;       // kSpectralUnetBins interleaved (real, imaginary) pairs
  float* aux_out;          // kSpectralUnetBins floats, always 0
  uint32_t* done;          // set to 1 when the frame was processed
};

class ISpectralUnet {
 public:
  // Slot 0. Builds the mode's network, or with the mode already built resets its state; clears
  // the history. On success writes the mode and the processor level to the outputs that are not
  // null. On failure (a refused mode or memory) the module holds no network.
  virtual bool Init(SpectralUnetMode mode, uint32_t* mode_out, uint32_t* level_out) = 0;

  // Slot 1. Frees the network and the history. Returns true.
  virtual bool Release() = 0;

  // Slot 2. One frame: 0, or -1 with nothing changed if a pointer is null or no network is built.
  // Allocates nothing.
  virtual int32_t Process(const SpectralUnetIo* io) = 0;

  // Slot 3. Returns 0.
  virtual int32_t Reserved() = 0;

  // Slot 4. False after construction and after each `Init`, true from the first frame after it.
  virtual bool IsReady() = 0;

  // Slots 5 and 6.
  virtual ~ISpectralUnet() = default;
};

}  // namespace quorvelex
