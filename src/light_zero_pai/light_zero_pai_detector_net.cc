/*
 * Reduces a spectrum to 88 features, 80 band means and 8 coarse block values, and runs them
 * through a dense layer, normalisation and two recurrent layers to four scores. Init must install
 * the kernels before Forward calls through them. The recurrent states carry over from one Forward
 * to the next, so frames must come in time order, and Reset begins a new sequence.
 */
#include "light_zero_pai/light_zero_pai_detector_net.h"

#include <algorithm>
#include <cmath>

#include "kernels/layers/activations.h"
#include "models/light_zero_pai_detector.h"

namespace quorvelex {
namespace {

using Detector = LightZeroPAIDetectorNet;

struct Weights {
  DenseWeights input;
  const float* gamma;
  const float* beta;
  const float* slope;  // one, shared by every value
  GruWeights gru1;
  GruWeights gru2;
  DenseWeights quality;
  DenseWeights vad;
};

constexpr Weights Bind(const WeightScope& set) {
  // Each layer's input size is the output size of the one before, 88 to 96 to 64 to 64, and both
  // output layers read the 64 values of the second recurrent state.
  return {.input = BindDense(set / "input", Detector::kFeatures, 96),
          .gamma = (set / "norm").Floats("weight", 96),
          .beta = (set / "norm").Floats("bias", 96),
          .slope = (set / "prelu").Floats("weight", 1),
          .gru1 = BindGru(set / "gru1", 96, 64),
          .gru2 = BindGru(set / "gru2", 64, 64),
          .quality = BindDense(set / "quality", 64, 3),
          .vad = BindDense(set / "vad", 64, 1)};
}

constexpr Weights kWeights = Bind(WeightScope(models::kLightZeroPaiDetector));

// Blocks of this many bins, the last one ending at the top bin.
constexpr int kBlockBins = 33;

}  // namespace

const std::array<Detector::BinRange, Detector::kBands>& Detector::BandEdges() {
  static const std::array<BinRange, kBands> edges = [] {
    std::array<BinRange, kBands> bands;
    for (int b = 0; b < kBands; ++b) {
      // Floor for the start and ceil for the end give each band at least one bin, so its mean
      // never divides by zero.
      bands[b] = {static_cast<int>(std::floor(double{kSpectrumBins} * b / kBands)),
                  static_cast<int>(std::ceil(double{kSpectrumBins} * (b + 1) / kBands))};
    }
    return bands;
  }();
  return edges;
}

void Detector::Init(CpuFeatureLevel level) {
  kernels_ = &InstallLightZeroPaiKernels(level);
  // Fills the static table now, so that the first Forward does not have to.
  BandEdges();
  Reset();
}

void Detector::Reset() {
  state1_.fill(0.0f);
  state2_.fill(0.0f);
}

LightZeroPAIScores Detector::Forward(const SplitSpectrum& spectrum) {
  std::array<float, kSpectrumBins> power;
  for (int k = 0; k < kSpectrumBins; ++k) {
    const float re = spectrum[k];
    const float im = spectrum[kSpectrumBins + k];
    // log1p keeps a silent bin at 0, where a plain log would give minus infinity.
    power[k] = std::log1p(re * re + im * im);
  }
  const auto mean = [&](int first, int end) {
    float sum = 0.0f;
    for (int k = first; k < end; ++k) sum += power[k];
    return sum / static_cast<float>(end - first);
  };

  alignas(32) std::array<float, kFeatures> features;
  for (int b = 0; b < kBands; ++b) features[b] = mean(BandEdges()[b].first, BandEdges()[b].end);
  std::array<float, kBlocks> blocks;
  float block_sum = 0.0f;
  for (int i = 0; i < kBlocks; ++i) {
    const int first = kBlockBins * i;
    // The last block may be cut short, and its mean divides by the bins it really has.
    // kSpectrumBins must exceed 231, the start of block 7, or that count would not be positive.
    blocks[i] = mean(first, std::min(first + kBlockBins, kSpectrumBins));
    block_sum += blocks[i];
  }
  // 0.125 is one over the 8 blocks and must change with kBlocks. Block features are relative to
  // this overall value: if each block is 1, each feature is log1p(1) - log1p(1) = 0.
  const float overall = std::log1p(std::max(0.0f, 0.125f * block_sum));
  for (int i = 0; i < kBlocks; ++i) features[kBands + i] = std::log1p(blocks[i]) - overall;

  const LightZeroPaiKernelTable& kernels = *kernels_;
  alignas(32) std::array<float, kHidden> hidden;
  kernels.Dense(kWeights.input, features.data(), kFeatures, kHidden, hidden.data());
  kernels.LayerNorm(hidden.data(), kHidden, kWeights.gamma, kWeights.beta);
  kernels.Prelu(hidden.data(), kHidden, kWeights.slope, 1);
  // The second layer reads the state that the first has just updated, so these two calls must keep
  // their order.
  kernels.GruCell(hidden.data(), state1_.data(), kWeights.gru1);
  kernels.GruCell(state1_.data(), state2_.data(), kWeights.gru2);

  std::array<float, 3> quality;
  float activity;
  kernels.Dense(kWeights.quality, state2_.data(), kUnits, 3, quality.data());
  kernels.Dense(kWeights.vad, state2_.data(), kUnits, 1, &activity);
  return {.sig = quality[0], .bak = quality[1], .ovr = quality[2], .vad = StableSigmoid(activity)};
}

}  // namespace quorvelex
