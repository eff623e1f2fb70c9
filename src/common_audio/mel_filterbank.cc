#include "common_audio/mel_filterbank.h"

#include <array>
#include <numeric>

namespace quorvelex {

MelFilterbank::MelFilterbank(int bands, const std::function<float(int, int)>& weight) {
  bands_.reserve(bands);
  for (int band = 0; band < bands; ++band) {
    std::array<float, kSpectrumBins> row;
    for (int bin = 0; bin < kSpectrumBins; ++bin) row[bin] = weight(band, bin);
    int first = 0;
    int end = kSpectrumBins;
    while (first < end && row[end - 1] == 0.0f) --end;
    while (first < end && row[first] == 0.0f) ++first;
    bands_.push_back({first, {row.begin() + first, row.begin() + end}});
  }
}

void MelFilterbank::Apply(const PowerSpectrum& power, std::span<float> energies) const {
  for (size_t i = 0; i < bands_.size(); ++i) {
    const Band& band = bands_[i];
    energies[i] = std::inner_product(band.weights.begin(), band.weights.end(),
                                     power.begin() + band.first_bin, 0.0f);
  }
}

}  // namespace quorvelex
