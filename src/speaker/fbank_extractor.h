#pragma once

#include <array>

#include "common_audio/real_fft.h"
#include "speaker/window.h"

namespace quorvelex {

// The input of the speaker networks: 80 log-mel energies from 20 Hz to 8 kHz for every 25 ms frame,
// less each bin's mean over the window. Allocates nothing.
class FbankExtractor {
 public:
  // Fills the tables. Comes before `Compute`.
  void Init();

  // Writes [kFbankBins][frames] floats to `out`. A frame that runs past `samples` is filled up with
  // zeros. Of more than kSpeakerWindowFrames only that many are computed, in rows of that length.
  void Compute(const float* pcm, float* out, int frames, int samples);

 private:
  static constexpr int kFftSize = 512;

  // A triangle over the bins from `first_bin` on.
  struct MelFilter {
    int first_bin;
    int bins;
    std::array<float, 16> weights;  // as many as the widest has
  };

  static MelFilter MakeMelFilter(int index);
  void LoadFrame(const float* pcm, int count);
  void TransformToPower();

  std::array<float, kFbankFrameLength> window_{};
  std::array<MelFilter, kFbankBins> mel_banks_{};
  RealFftTables fft_tables_{};
  std::array<float, kFftSize> fft_work_{};
  std::array<float, kFftSize / 2> power_{};  // without the Nyquist bin, which no filter reads
};

}  // namespace quorvelex
