// What the denoise networks see of a spectrum (257 real parts, then 257 imaginary parts).
#pragma once

#include "denoise/denoise_calculate.h"

namespace quorvelex {

// Each bin's magnitude relative to its own recent mean, compressed by a root. The mean starts at
// the first frame, and again at each frame for as long as it is zero in every bin (digital
// silence, from the start or long enough to decay to nothing).
class NormalizedMagnitude {
 public:
  // Makes the mean start afresh from the next frame.
  void Restart() { first_frame_ = true; }

  const BinValues& Update(const float* spectrum);

 private:
  bool first_frame_ = true;
  BinValues mean_{};
  BinValues feature_{};
};

// The spectrum with each bin's phase kept and its magnitude raised to the power 0.3.
void CompressedSpectrum(const float* spectrum, float* compressed);

}  // namespace quorvelex
