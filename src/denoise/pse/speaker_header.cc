/*
 * Computes a speaker embedding in one pass over four feature histories. The weights are bound at
 * compile time, and the kernels and work buffers come from Init, which must run before Compute.
 * Each stage leaves its result in a buffer of Bound for the next one: fused frames, attention
 * weights, one pooled row, its projection and the standardised embedding. No result of one call
 * feeds the next.
 */
#include "denoise/pse/speaker_header.h"

#include <array>
#include <cmath>

#include "kernels/aligned.h"
#include "kernels/layers/activations.h"
#include "kernels/simd/scalar.h"
#include "models/pse_speaker.h"

namespace quorvelex::webrtc {
namespace {

struct HeadWeights {
  DenseWeights fusion;
  const float* fusion_slope;
  LayerNormWeights row_norm;
  AttentionWeights attention;
  DenseWeights projection;
  const float* mean;
  const float* variance;
};

constexpr HeadWeights BindHead(const WeightScope& set) {
  return {.fusion = BindDense(set / "fusion", kFusedInputs, kFusedChannels),
          .fusion_slope = set.Floats("fusion_slope", 1),
          .row_norm = {set.Floats("row_norm.weight", kFusedChannels),
                       set.Floats("row_norm.bias", kFusedChannels)},
          .attention = {.in = BindDense(set / "attention_in", kFusedChannels, kAttentionUnits),
                        .norm = BindBatchNorm(set / "attention_norm", kAttentionUnits),
                        .slope = set.Floats("attention_slope", 1),
                        .out = BindDense(set / "attention_out", kAttentionUnits, kFusedChannels)},
          .projection = BindDense(set / "projection", kFusedChannels, kSpeakerEmbeddingSize),
          .mean = set.Floats("mean", kSpeakerEmbeddingSize),
          .variance = set.Floats("variance", kSpeakerEmbeddingSize)};
}

constexpr HeadWeights kWeights = BindHead(WeightScope(models::kPseSpeaker));

constexpr int kFusedSize = kHistoryFrames * kFusedChannels;

}  // namespace

// The embedding that Compute returns lies in here, so Release leaves that pointer dangling.
struct JointPSESpeakerHeader::Bound {
  Aligned<float, kFusedSize> fused;
  Aligned<float, kFusedSize> attention;
  Aligned<float, kFusedChannels> pooled;
  Aligned<float, kSpeakerEmbeddingSize> projected;
  Aligned<float, kSpeakerEmbeddingSize> embedding;
};

JointPSESpeakerHeader::JointPSESpeakerHeader() = default;
JointPSESpeakerHeader::~JointPSESpeakerHeader() = default;

// A second call may switch to another level's kernels while the buffers stay where they are. If
// the allocation throws, bound() remains false although the kernels are set.
void JointPSESpeakerHeader::Init(CpuFeatureLevel level) {
  kernels_ = &InstallPseSpeakerKernels(level);
  if (!bound_) bound_ = std::make_unique<Bound>();
}

void JointPSESpeakerHeader::Release() { bound_.reset(); }

const float* JointPSESpeakerHeader::Compute(const float* h0, const float* h1, const float* h2,
                                            const float* h3) {
  Bound& b = *bound_;
  const PseSpeakerKernelTable& k = *kernels_;
  const float* const histories[kHistoryStreams] = {h0, h1, h2, h3};
  k.ConcatDense(histories, b.fused.data(), kWeights.fusion);
  k.RowNorm(b.fused.data(), kWeights.row_norm);
  PreluInPlace<simd::Scalar>(b.fused.data(), kFusedSize, kWeights.fusion_slope, 1);
  // The attention has the same size as the fused frames: a weight for each channel of each frame,
  // not one for the whole frame.
  k.AttentionSoftmax(b.fused.data(), b.attention.data(), kWeights.attention);

  // The loop below adds to this buffer, which still holds the previous call's sums.
  b.pooled.fill(0.0f);
  for (int t = 0; t < kHistoryFrames; ++t) {
    for (int c = 0; c < kFusedChannels; ++c) {
      // Two frames with values 2 and 4 and weights 0.25 and 0.75 would pool to 0.5 + 3 = 3.5 in
      // that channel.
      b.pooled[c] += b.fused[t * kFusedChannels + c] * b.attention[t * kFusedChannels + c];
    }
  }
  k.Dense(b.pooled.data(), b.projected.data(), kWeights.projection);
  for (int o = 0; o < kSpeakerEmbeddingSize; ++o) {
    // The small term keeps the divisor above zero: a variance of 0 gives a root of about 0.0032
    // instead of a division by zero.
    const double root = std::sqrt(static_cast<double>(kWeights.variance[o]) + 1e-5);
    b.embedding[o] = static_cast<float>((b.projected[o] - kWeights.mean[o]) / root);
  }
  return b.embedding.data();
}

}  // namespace quorvelex::webrtc
