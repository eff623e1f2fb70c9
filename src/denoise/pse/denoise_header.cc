#include "denoise/pse/denoise_header.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "denoise/mask_shaping.h"
#include "models/pse_denoise.h"

namespace quorvelex::webrtc {
namespace {

using pse::kConcat;
using pse::kDenses;
using pse::kHeadUnits;

constexpr DensePreluWeights BindDensePrelu(const WeightScope& layer, const WeightScope& prelu,
                                           int inputs, int outputs) {
  return {BindDense(layer, inputs, outputs), prelu.Floats("weight", outputs)};
}

constexpr PseHeadWeights BindHead(const WeightScope& set) {
  return {.concat = BindDensePrelu(set / "concat", set / "concat_prelu",
                                   kConcat.first + kConcat.second, kConcat.outputs),
          .gru = BindGru(set / "gru", kHeadUnits, kHeadUnits),
          .denses = {BindDensePrelu(set / "first", set / "first_prelu", kDenses[0].inputs,
                                    kDenses[0].outputs),
                     BindDensePrelu(set / "second", set / "second_prelu", kDenses[1].inputs,
                                    kDenses[1].outputs)},
          .mask_re = BindDense(set / "mask_re", 1, 1),
          .mask_im = BindDense(set / "mask_im", 1, 1)};
}

constexpr WeightScope kHeads = WeightScope(models::kPseDenoise) / "heads";
constexpr PseHeadWeights kDefaultSet = BindHead(kHeads / "default");
constexpr PseHeadWeights kSetA = BindHead(kHeads / "a");
constexpr PseHeadWeights kSetB = BindHead(kHeads / "b");
constexpr PseHeadWeights kSecondSet = BindHead(kHeads / "second");

// The band whose mean mask magnitude limits the upper band's gains, and the variant that takes
// twice the mean over all top bins instead.
constexpr int kInlineLimitBins = 16;
constexpr uint32_t kWideLimitVariant = 15;

const PseHeadWeights& FirstSet(uint32_t variant) {
  if (variant == 6 || variant == 15) return kSetA;
  if (variant == 9 || variant == 16) return kSetB;
  return kDefaultSet;
}

const PseHeadWeights* SecondSet(uint32_t variant) {
  return variant == 13 || variant == 15 ? &kSecondSet : nullptr;
}

}  // namespace

void PseHeadBranch::Predict(const PseKernelTable& k, const float* feature, const float* embedding,
                            BinValues& mask_re, BinValues& mask_im) {
  k.ConcatDensePrelu(feature, embedding, concat_.data(), weights_.concat);
  k.GruCell(concat_.data(), gru_state_.data(), weights_.gru);
  k.DensePrelu[0](gru_state_.data(), first_.data(), weights_.denses[0]);
  k.DensePrelu[1](first_.data(), second_.data(), weights_.denses[1]);
  k.PointwiseConvBias(second_.data(), mask_re.data(), weights_.mask_re);
  k.PointwiseConvBias(second_.data() + kSpectrumBins, mask_im.data(), weights_.mask_im);
}

struct JointPSEDenoiseHeader::Bound {
  Bound(const PseHeadWeights& first_set, const PseHeadWeights* second_set) : first(first_set) {
    if (second_set) second.emplace(*second_set);
  }

  PseHeadBranch first;
  std::optional<PseHeadBranch> second;
  OwnedDenoiseOutput record;
};

JointPSEDenoiseHeader::JointPSEDenoiseHeader(uint32_t variant, uint32_t inner_id)
    : variant_(variant),
      first_set_(FirstSet(variant)),
      second_set_(SecondSet(variant)),
      high_band_(std::make_shared<DenoiseCalculateHighBand>(inner_id)) {}

JointPSEDenoiseHeader::~JointPSEDenoiseHeader() = default;

void JointPSEDenoiseHeader::Init(CpuFeatureLevel level, const float* speaker_embedding) {
  kernels_ = &InstallPseKernels(level);
  if (!bound_) bound_ = std::make_unique<Bound>(first_set_, second_set_);
  if (speaker_embedding != nullptr) {
    float squares = 0.0f;
    for (int i = 0; i < kSpeakerEmbeddingSize; ++i) {
      squares += speaker_embedding[i] * speaker_embedding[i];
    }
    const double scale = std::sqrt(squares) + 0.0001;
    for (int i = 0; i < kSpeakerEmbeddingSize; ++i) {
      embedding_[i] = static_cast<float>(speaker_embedding[i] / scale);
    }
  }
  high_band_->Init(level);
}

void JointPSEDenoiseHeader::Release() {
  bound_.reset();
  high_band_->Release();
}

void JointPSEDenoiseHeader::Process(const DenoiseCalcInput& input, const float* feature,
                                    DenoiseCalcOutput& output) {
  Bound& b = *bound_;
  DenoiseCalcOutput& record = b.record.record();
  BinValues re;
  BinValues im;
  b.first.Predict(*kernels_, feature, embedding_.data(), re, im);
  BoundAndShapeMask(MaskBound::kTanh, variant_, input, record, re, im);
  if (b.second) {
    b.second->Predict(*kernels_, feature, embedding_.data(), re, im);
    BoundMaskMagnitudeExactly(re, im);
    ApplySecondMask(record, re, im);
  }
  const HighBandLimit limit =
      variant_ == kWideLimitVariant ? HighBandLimit{} : HighBandLimit{1.0f, kInlineLimitBins};
  FinishDenoiseFrame(input, record, output, limit,
                     [this](const DenoiseCalcInput& in, const DenoiseCalcOutput& out) {
                       return high_band_->Predict(in, out);
                     });
}

// Multiplies the recorded mask and stream 1 by the second mask. Streams 2 and 3 and the mirrored
// bins stay as they are.
void JointPSEDenoiseHeader::ApplySecondMask(DenoiseCalcOutput& record, BinValues& re,
                                            BinValues& im) const {
  for (int k = 0; k < kSpectrumBins; ++k) {
    const float p = std::clamp(re[k], -1.0f, 1.0f);
    const float q = im[k];
    const float a = record.mask_re[k];
    const float b = record.mask_im[k];
    record.mask_re[k] = a * p - b * q;
    record.mask_im[k] = a * q + b * p;
    float* bin = record.spectrum1 + 2 * k;
    const float x = bin[0];
    const float y = bin[1];
    bin[0] = x * p - y * q;
    bin[1] = x * q + y * p;
  }
}

}  // namespace quorvelex::webrtc
