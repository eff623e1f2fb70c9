#include "denoise/pse/share_encoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "denoise/spectral_features.h"
#include "kernels/layers/prepare.h"
#include "models/pse_encoder.h"

namespace quorvelex::webrtc {
namespace {

using share_encoder::kConvolvedSize;
using share_encoder::kDepthwiseEncoder;
using share_encoder::kGroupedEncoder;
using share_encoder::kInput;
using share_encoder::kInputJoin;
using share_encoder::kPlainEncoders;
using share_encoder::kPointwiseEncoder;

constexpr pse::EncoderWeights kWeights = pse::BindEncoder(WeightScope(models::kPseEncoder));

// What the running mean of each bin's magnitude starts from. It is not seeded afresh after digital
// silence, as the other denoisers' mean is: the magnitude's floor of 1e-4 holds it at about this
// level through silence, so the first sound is measured against the level it started from.
constexpr float kFirstMean = 1e-4f;

}  // namespace

// The layers ready to run, and each one's output.
struct JointPSEShareEncoder::Bound {
  Bound()
      : input(kWeights.input),
        input_join(kWeights.input_join),
        plain(PrepareAll<ConvBnLayer>(kWeights.plain)),
        grouped(kWeights.grouped),
        depthwise(kWeights.depthwise),
        last(kWeights.last) {}

  const ConvBnLayer input;
  const ConvBnLayer input_join;
  const std::array<ConvBnLayer, 2> plain;
  const ConvBnLayer grouped;
  const ConvBnLayer depthwise;
  const ConvBnLayer last;

  bool first_frame = true;
  BinValues mean{};
  Aligned<float, 2 * kSpectrumBins> compressed;
  BinValues normalized;
  Aligned<float, kInput.out_size()> first;
  Aligned<float, kInput.out_size()> gated;
  Aligned<float, kInputJoin.out_size()> joined;
  Aligned<float, kPlainEncoders[0].out_size()> halved;
  Aligned<float, kPlainEncoders[1].out_size()> quartered;
  Aligned<float, kGroupedEncoder.out_size()> grouped_out;
  Aligned<float, kDepthwiseEncoder.out_size()> depthwise_out;
  Aligned<float, kPointwiseEncoder.out_size()> pointwise_out;
  Aligned<float, kConvolvedSize> convolved;
  FeatureFrame dense{};
  std::array<FeatureFrame, pse::kTemporalBlocks> features{};
};

JointPSEShareEncoder::JointPSEShareEncoder() {
  for (int b = 0; b < pse::kTemporalBlocks; ++b) {
    const int size = kWeights.blocks[b].history_frames() * kTemporalChannels;
    std::copy_n(kWeights.histories[b], size, histories_[b].begin());
  }
}

JointPSEShareEncoder::~JointPSEShareEncoder() = default;

int32_t JointPSEShareEncoder::Init(CpuFeatureLevel level) {
  kernels_ = &InstallShareEncoderKernels(level);
  if (!bound_) bound_ = std::make_unique<Bound>();
  bound_->first_frame = true;
  return 0;
}

bool JointPSEShareEncoder::Release() {
  bound_.reset();
  return true;
}

void JointPSEShareEncoder::NormalizeMagnitude(const float* spectrum, BinValues& normalized) {
  Bound& b = *bound_;
  BinValues magnitude;
  for (int k = 0; k < kSpectrumBins; ++k) {
    const float re = spectrum[k];
    const float im = spectrum[kSpectrumBins + k];
    magnitude[k] = std::sqrt(re * re + im * im + 1e-8f);
  }
  const bool first = std::exchange(b.first_frame, false);
  for (int k = 0; k < kSpectrumBins; ++k) {
    const float previous = first ? kFirstMean : b.mean[k];
    b.mean[k] = 0.975f * previous + 0.025f * magnitude[k];
  }
  // The library calls stand in a loop of their own, so that the others are vectorised.
  BinValues level;
  for (int k = 0; k < kSpectrumBins; ++k) level[k] = std::pow(b.mean[k] + 1e-8f, 0.98f);
  for (int k = 0; k < kSpectrumBins; ++k) {
    const double root = std::sqrt(magnitude[k] / (level[k] + 1e-9) + 2.0);
    normalized[k] = static_cast<float>(root - std::numbers::sqrt2_v<float>);
  }
}

void JointPSEShareEncoder::Process(const DenoiseCalcInput& input) {
  Bound& b = *bound_;
  const ShareEncoderKernelTable& k = *kernels_;
  CompressedSpectrum(input.spectrum1, b.compressed.data());
  NormalizeMagnitude(input.spectrum1, b.normalized);

  k.DualInputConvBnHardswish(b.compressed.data(), b.normalized.data(), b.first.data(), b.input);
  k.SigmoidGatedDense(b.first.data(), b.gated.data(), kWeights.gated_dense);
  k.DualInputConvBnLeakyRelu(b.first.data(), b.gated.data(), b.joined.data(), b.input_join);
  k.ConvBnHardswishA[0](b.joined.data(), b.halved.data(), b.plain[0]);
  k.ConvBnHardswishA[1](b.halved.data(), b.quartered.data(), b.plain[1]);
  k.ConvBnHardswishC(b.quartered.data(), b.grouped_out.data(), b.grouped);
  k.ConvBnHardswishD(b.grouped_out.data(), b.depthwise_out.data(), b.depthwise);
  k.PointwiseConvBias(b.depthwise_out.data(), b.pointwise_out.data(), kWeights.pointwise);
  k.ConvBnHardswishB(b.pointwise_out.data(), b.convolved.data(), b.last);
  k.Dense(b.convolved.data(), b.dense.data(), kWeights.dense);

  const float* in = b.dense.data();
  for (int block = 0; block < pse::kTemporalBlocks; ++block) {
    k.TemporalConvBlock(in, b.features[block].data(), kWeights.blocks[block],
                        histories_[block].data());
    in = b.features[block].data();
  }

  if (IDenoiseFeatureSink* sink = feature_sink_.load(std::memory_order_acquire)) {
    sink->OnEncoderFeatures(b.features[0].data(), b.features[1].data(), b.features[2].data(),
                            b.features[3].data());
  }
}

void JointPSEShareEncoder::GetLastFeatureFrame(float* out, uint32_t* count) const {
  if (out != nullptr && bound_) std::ranges::copy(bound_->features.back(), out);
  if (count != nullptr) *count = kEncoderFeatures;
}

void JointPSEShareEncoder::GetFeatureFrames(float* f0, float* f1, float* f2, float* f3) const {
  if (!bound_) return;
  const std::array destinations = {f0, f1, f2, f3};
  for (int block = 0; block < pse::kTemporalBlocks; ++block) {
    if (destinations[block] != nullptr) {
      std::ranges::copy(bound_->features[block], destinations[block]);
    }
  }
}

int32_t JointPSEShareEncoder::SetFeatureSink(IDenoiseFeatureSink* sink) {
  feature_sink_.store(sink, std::memory_order_release);
  return 0;
}

}  // namespace quorvelex::webrtc
