#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "denoise/denoise_calculate.h"
#include "denoise/high_band/denoise_calculate_high_band.h"
#include "kernels/aligned.h"
#include "kernels/pse/kernel_table.h"
#include "kernels/pse/shapes.h"

namespace quorvelex::webrtc {

// One weight set of the head.
struct PseHeadWeights {
  DensePreluWeights concat;
  GruWeights gru;
  std::array<DensePreluWeights, 2> denses;
  DenseWeights mask_re;
  DenseWeights mask_im;
};

// A feature frame and the speaker embedding to an unbounded mask, with a recurrent state.
class PseHeadBranch {
 public:
  explicit PseHeadBranch(const PseHeadWeights& weights) : weights_(weights) {}

  void Predict(const PseKernelTable& kernels, const float* feature, const float* embedding,
               BinValues& mask_re, BinValues& mask_im);

 private:
  const PseHeadWeights& weights_;
  Aligned<float, pse::kHeadUnits> concat_;
  Aligned<float, pse::kHeadUnits> gru_state_{};
  Aligned<float, pse::kDenses[0].outputs> first_;
  Aligned<float, pse::kDenses[1].outputs> second_;
};

// The speaker-conditioned head: one branch, or two whose masks multiply, and the upper band.
class JointPSEDenoiseHeader {
 public:
  // `variant` is the denoise mode; `inner_id` the upper band's model id.
  JointPSEDenoiseHeader(uint32_t variant, uint32_t inner_id);
  ~JointPSEDenoiseHeader();

  // Installs the kernels, builds what is not there yet, and stores the embedding, normalised,
  // unless it is null. Throws if memory is short.
  void Init(CpuFeatureLevel level, const float* speaker_embedding);
  void Release();

  // Only between Init and Release.
  void Process(const DenoiseCalcInput& input, const float* feature, DenoiseCalcOutput& output);

 private:
  struct Bound;

  void ApplySecondMask(DenoiseCalcOutput& record, BinValues& re, BinValues& im) const;

  const uint32_t variant_;
  const PseHeadWeights& first_set_;
  const PseHeadWeights* const second_set_;
  std::array<float, kSpeakerEmbeddingSize> embedding_{};
  const PseKernelTable* kernels_ = nullptr;
  std::unique_ptr<Bound> bound_;
  const std::shared_ptr<DenoiseCalculateHighBand> high_band_;
};

}  // namespace quorvelex::webrtc
