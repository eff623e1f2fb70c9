#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common_audio/log_mel_stage.h"
#include "kernels/lipsync/shapes.h"

namespace quorvelex::quorvel {

using Cepstra = std::span<float, lipsync::kCepstra>;

// The cepstra of the last 20 ms of 16-bit audio, every 10 ms: a DCT of the 40 log mel energies,
// liftered, with the log energy of the spectrum in place of the first. Starts as if after silence,
// and allocates only when it is constructed.
class MfccFrontEnd {
 public:
  MfccFrontEnd();

  void Compute(std::span<const int16_t, kFrameSamples> samples, Cepstra out);

 private:
  LogMelStage mel_;
  // [cepstrum][band]: an orthonormal DCT-II.
  std::array<std::array<double, LogMelStage::kBands>, lipsync::kCepstra> dct_;
  std::array<float, lipsync::kCepstra> lifter_;
};

// Scales cepstra to about zero mean and unit deviation over speech, as the network reads them.
void NormaliseCepstra(Cepstra cepstra);

}  // namespace quorvelex::quorvel
