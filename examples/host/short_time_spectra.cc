/*
 * Computes the discrete Fourier transform and its inverse directly from cosine and sine tables,
 * applying the window both ways. Synthesise adds up windowed output and squared window values at
 * the same positions. Samples divides the one by the other, so the overlapping windows need not
 * sum to a constant.
 */
#include "short_time_spectra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {
namespace {

constexpr double kFullScale = 32768.0;
// Where the weight of a sample is this small, the output is taken as silence.
constexpr double kLeastWeight = 1e-6;

}  // namespace

ShortTimeSpectra::ShortTimeSpectra() : cosines_(kStftWindow), sines_(kStftWindow) {
  for (int n = 0; n < kStftWindow; ++n) {
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kStftWindow));
    cosines_[n] = std::cos(2 * std::numbers::pi * n / kStftWindow);
    sines_[n] = std::sin(2 * std::numbers::pi * n / kStftWindow);
  }
}

std::vector<float> ShortTimeSpectra::Analyse(const std::vector<int16_t>& samples,
                                             size_t index) const {
  // The window ends with the frame's last sample.
  const long end = static_cast<long>((index + 1) * kStftHop);
  std::array<double, kStftWindow> x{};
  for (int n = 0; n < kStftWindow; ++n) {
    // For frame 0 this runs from -352 to 159; positions outside the samples leave x at zero.
    const long at = end - kStftWindow + n;
    if (at >= 0 && at < static_cast<long>(samples.size())) {
      x[n] = samples[at] / kFullScale * window_[n];
    }
  }
  std::vector<float> spectrum(2 * kStftBins);
  for (int k = 0; k < kStftBins; ++k) {
    double re = 0;
    double im = 0;
    for (int n = 0; n < kStftWindow; ++n) {
      // Both tables repeat every 512 entries, so bin 3 at sample 200 uses entry 600 - 512 = 88.
      const int phase = k * n % kStftWindow;
      re += x[n] * cosines_[phase];
      im -= x[n] * sines_[phase];
    }
    spectrum[k] = static_cast<float>(re);
    spectrum[kStftBins + k] = static_cast<float>(im);
  }
  return spectrum;
}

void ShortTimeSpectra::Synthesise(const std::vector<float>& interleaved, size_t index) {
  const size_t start = index * kStftHop;
  sum_.resize(std::max(sum_.size(), start + kStftWindow));
  weight_.resize(sum_.size());
  for (int n = 0; n < kStftWindow; ++n) {
    // Bins 0 and 256 occur once in the full spectrum, and the latter only alternates in sign; the
    // bins between count twice, for their mirrored conjugates.
    double value = interleaved[0] + interleaved[2 * (kStftBins - 1)] * (n % 2 ? -1 : 1);
    for (int k = 1; k < kStftBins - 1; ++k) {
      const int phase = k * n % kStftWindow;
      value += 2 * (interleaved[2 * k] * cosines_[phase] - interleaved[2 * k + 1] * sines_[phase]);
    }
    sum_[start + n] += value / kStftWindow * window_[n];
    weight_[start + n] += window_[n] * window_[n];
  }
}

std::vector<int16_t> ShortTimeSpectra::Samples(size_t length) const {
  // Frame i's window covers samples up to (i + 1) * hop; it was laid at i * hop.
  const size_t delay = kStftWindow - kStftHop;
  std::vector<int16_t> out(length, 0);
  // Output sample 0 lies at position 352 of the sums; samples beyond what was synthesised stay
  // zero.
  for (size_t i = 0; i < length && i + delay < sum_.size(); ++i) {
    const double weight = weight_[i + delay];
    if (weight < kLeastWeight) continue;
    const double value = std::clamp(sum_[i + delay] / weight * kFullScale, -32768.0, 32767.0);
    out[i] = static_cast<int16_t>(std::lround(value));
  }
  return out;
}

}  // namespace host
