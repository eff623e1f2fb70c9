// A short-time Fourier transform of 16 kHz mono for the spectral modules: 512-sample Hann windows
// every 160 samples, and the way back by weighted overlap-add.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

inline constexpr int kStftWindow = 512;
inline constexpr int kStftHop = 160;
inline constexpr int kStftBins = kStftWindow / 2 + 1;

class ShortTimeSpectra {
 public:
  ShortTimeSpectra();

  // The spectrum of the window that ends with frame `index` of `samples` (full scale 1), as
  // kStftBins real parts and then as many imaginary parts.
  std::vector<float> Analyse(const std::vector<int16_t>& samples, size_t index) const;

  // Adds the window of an interleaved (real, imaginary) spectrum for frame `index` to `out`.
  void Synthesise(const std::vector<float>& interleaved, size_t index);

  // The samples of all frames added so far, window-normalised, without the window's delay.
  std::vector<int16_t> Samples(size_t length) const;

 private:
  std::array<float, kStftWindow> window_;
  std::vector<double> cosines_;  // [bin * sample mod window]
  std::vector<double> sines_;
  std::vector<double> sum_;
  std::vector<double> weight_;
};

}  // namespace host
