/*
 * Turns two spectra into the joined features an upper-band network starts from, and its decoded
 * features into gains. Both directions keep their intermediate results on the stack, so nothing
 * carries over between frames.
 */
#include "denoise/quantize/high_band_edges.h"

#include <cmath>

#include "kernels/aligned.h"
#include "kernels/layers/prepare.h"

namespace quorvelex::high_band {
namespace {

// The small term keeps the root at 1e-4 or more, even for an empty bin.
float Magnitude(float re, float im) { return std::sqrt(re * re + im * im + 1e-8f); }

}  // namespace

Edges::Edges(const EdgeWeights& weights, const HighBandFloatKernels& kernels)
    : weights_(weights),
      kernels_(kernels),
      join_(weights.join),
      upsampling_(PrepareAll<ConvBnLayer>(weights.upsampling)),
      pointwise_(weights.pointwise) {}

void Edges::Enter(const DenoiseCalcInput& input, const DenoiseCalcOutput& output,
                  float* joined) const {
  Aligned<float, kInput.inputs> low_bins;
  Aligned<float, kInput.inputs> high_bins;
  for (int k = 0; k < kInput.inputs; ++k) {
    // Stream 2 is read from its last bin downwards: k = 0 takes bin kSpectrumBins - 1. Its real
    // parts come first and its imaginary parts kSpectrumBins later, while the output's stream 1
    // alternates the two.
    const int reversed = kSpectrumBins - 1 - k;
    low_bins[k] = Magnitude(output.spectrum1[2 * k], output.spectrum1[2 * k + 1]);
    high_bins[k] = Magnitude(input.spectrum2[reversed], input.spectrum2[kSpectrumBins + reversed]);
  }
  Aligned<float, kInput.outputs> low;
  Aligned<float, kInput.outputs> high;
  kernels_.GroupedDenseBias(low_bins.data(), low.data(), weights_.low_dense);
  kernels_.GroupedDenseBias(high_bins.data(), high.data(), weights_.high_dense);
  kernels_.FreqJoinConvBnHardswish(low.data(), high.data(), joined, join_);
}

void Edges::Leave(const float* decoded, BinValues& gains) const {
  Aligned<float, kUpsampling.out_size()> upsampled;
  Aligned<float, kPointwise.out_size()> row;
  kernels_.UpsampleConvBnHardswishB(decoded, upsampled.data(), upsampling_[0], upsampling_[1]);
  kernels_.PointwiseConvBnHardswish(upsampled.data(), row.data(), pointwise_);
  kernels_.GroupedDenseSigmoid(row.data(), gains.data(), weights_.output);
  // Repeats the layer's last gain in the final bin, which the layer's own outputs need not reach.
  gains.back() = gains[kOutput.outputs - 1];
}

}  // namespace quorvelex::high_band
