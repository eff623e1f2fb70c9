/*
 * Runs one frame through the network, from spectrum to complex mask. The encoder's bottleneck
 * feeds the side classifier, whose decisions choose rows added to that same bottleneck before two
 * GRUs and the decoder. The classifier, the decisions and the GRU states carry over between
 * frames, so frames must come in order, once each.
 */
#include "denoise/presenter/presenter_model.h"

#include "models/presenter.h"

namespace quorvelex::webrtc {
namespace {

using presenter::kBottleneck;

constexpr WeightScope kSet(models::kPresenter);
constexpr dense_unet::Weights kUnet = dense_unet::Bind(kSet / "unet");
constexpr PresenterSideWeights kSide = BindPresenterSide(kSet / "side");
constexpr DenseWeights kConditioning = BindDense(kSet / "bottleneck", kBottleneck, kBottleneck);
constexpr std::array kGrus = {BindGru(kSet / "grus" / 0, kBottleneck, kBottleneck),
                              BindGru(kSet / "grus" / 1, kBottleneck, kBottleneck)};
constexpr auto kHighBand = high_band::Bind(kSet / "high_band", high_band::kStandard);

// Rows of 128, chosen by the level indices (A: 0..3, B: 0..2) and the state index; the last row
// of each level table is never chosen.
constexpr int kLevelRows = 5;
constexpr int kStateRows = 2;
constexpr const float* kLevelRowsA = kSet.Floats("level_rows_a", kLevelRows* kBottleneck);
constexpr const float* kLevelRowsB = kSet.Floats("level_rows_b", kLevelRows* kBottleneck);
constexpr const float* kStateRowsAt = kSet.Floats("state_rows", kStateRows* kBottleneck);

}  // namespace

PresenterModel::PresenterModel(const PresenterKernelTable& kernels)
    : high_band(kHighBand, kernels.high_band()),
      kernels_(kernels),
      unet_(kUnet, kernels),
      side_(kSide, kernels) {}

void PresenterModel::Restart(uint32_t mode) {
  side_.Reset();
  // A new object is needed because the mode is set only at construction, where its Reset also
  // loads that mode's model values.
  decisions_ = PresenterDecisions(mode);
}

void PresenterModel::ResetState() {
  side_.Reset();
  // Keeps the mode, so the level models restart with the same values.
  decisions_.Reset();
  for (auto& state : gru_states_) state.fill(0.0f);
}

void PresenterModel::PredictMask(const float* spectrum, const BinValues& magnitude,
                                 BinValues& mask_re, BinValues& mask_im) {
  const float* bottleneck = unet_.Encode(spectrum, magnitude);
  // Runs on every frame, since the classifier's histories need each one, even though decisions
  // come once in ten.
  side_.Update(bottleneck);
  // The counter starts at 1, so the first decision falls on the tenth frame and already conditions
  // that frame. EndFrame has to follow the test, or the decision would come a frame early.
  if (decisions_.DecisionDue()) decisions_.Decide(side_.Decide());
  decisions_.EndFrame();

  Aligned<float, kBottleneck> conditioned;
  Condition(bottleneck, conditioned.data());
  kernels_.GruCell(conditioned.data(), gru_states_[0].data(), kGrus[0]);
  // A GRU's state is also its output, so the second one reads what the first has just computed.
  kernels_.GruCell(gru_states_[0].data(), gru_states_[1].data(), kGrus[1]);
  unet_.Decode(gru_states_[1].data(), mask_re, mask_im);
}

void PresenterModel::Condition(const float* bottleneck, float* conditioned) const {
  kernels_.ConditioningDense(bottleneck, conditioned, kConditioning);
  const PresenterConditioningRows rows = decisions_.conditioning_rows();
  // Each row is kBottleneck floats long, so row 2 starts 2 x kBottleneck floats into its table.
  const float* a = kLevelRowsA + rows.level_a * kBottleneck;
  const float* b = kLevelRowsB + rows.level_b * kBottleneck;
  const float* s = kStateRowsAt + rows.state * kBottleneck;
  for (int d = 0; d < kBottleneck; ++d) conditioned[d] = conditioned[d] + a[d] + b[d] + s[d];
}

}  // namespace quorvelex::webrtc
