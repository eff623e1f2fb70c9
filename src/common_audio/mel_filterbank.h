#pragma once

#include <functional>
#include <span>
#include <vector>

#include "common_audio/power_spectrum.h"

namespace quorvelex {

// Weighted sums of a power spectrum. Each band keeps only the run of bins that it covers.
class MelFilterbank {
 public:
  // `weight(band, bin)` is asked once for every pair.
  MelFilterbank(int bands, const std::function<float(int, int)>& weight);

  // Writes one energy per band, summed from the lowest bin up.
  void Apply(const PowerSpectrum& power, std::span<float> energies) const;

 private:
  struct Band {
    int first_bin;
    std::vector<float> weights;
  };

  std::vector<Band> bands_;
};

}  // namespace quorvelex
