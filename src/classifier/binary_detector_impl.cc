/*
 * Decides between two classes from the network's two logits, in one of two ways fixed at
 * construction by the model. The metered model feeds its probability and the input level to the
 * smoother's hold and detector, and tells the observer what changed; the others let the smoother
 * vote on the raw class. Either way the probability joins a history that the host pops. The
 * observer is called inside ProcessFrame, on the caller's thread, before the new probability is in
 * the history.
 */
#include "classifier/binary_detector_impl.h"

#include <memory>

#include "classifier/vote_smoother.h"

namespace quorvelex {
namespace {

constexpr uint32_t kKind7Mode = 2;
constexpr uint32_t kKind9Mode = 4;
constexpr uint32_t kKind6Model = 1;
constexpr uint32_t kKind7Model = 3;
constexpr uint32_t kKind9Model = 4;

uint32_t ModelOf(uint32_t mode) {
  if (mode == kKind7Mode) return kKind7Model;
  return mode == kKind9Mode ? kKind9Model : kKind6Model;
}

}  // namespace

BinaryDetectorImpl::BinaryDetectorImpl(uint32_t mode, CpuFeatureLevel level)
    : AudioClassifier(ModelOf(mode), std::make_unique<VoteSmoother>(), level),
      metered_(ModelOf(mode) == kKind9Model) {}

void BinaryDetectorImpl::OnInit(BinaryDetectorObserver* observer) {
  observer_ = observer;
  probability_ = 0.0f;
  level_.Clear();
  detection_reported_ = false;
  detected_ = 0;
  reported_hold_ = 1;
}

// Unlike OnInit, this keeps the observer, so reports go on after a reset.
void BinaryDetectorImpl::OnReset() {
  probability_ = 0.0f;
  level_.Clear();
  detection_reported_ = false;
  detected_ = 0;
  reported_hold_ = 1;
}

void BinaryDetectorImpl::OnFrame(std::span<const int16_t, kFrameSamples> samples) {
  if (!metered_) return;
  level_.Add(samples);
}

void BinaryDetectorImpl::Decide() {
  const float level = metered_ ? level_.Take() : 0.0f;
  const std::span<const float, kMaxClassifierLogits> logits = RunModel();
  // Equal logits give class 0, with a probability of 0.5.
  set_raw_class(logits[1] > logits[0] ? 1 : 0);
  probability_ = SecondProbability(logits[0], logits[1]);
  if (metered_) {
    smoother().UpdateHold(probability_);
    smoother().UpdateDetector(probability_, level);
    smoother().GetResult(smoothed());
    Report();
  } else {
    smoother().Update(raw_class());
    smoother().GetResult(smoothed());
  }
  history_.Append(probability_);
}

void BinaryDetectorImpl::Report() {
  const DecisionSmootherResult& result = smoothed();
  detected_ = result.detected != 0 ? 1 : 0;
  // Only changes are reported, counted from a hold of 1: the sequence 1, 0, 0, 1 calls
  // OnHoldChanged(0) and then OnHoldChanged(1).
  if (result.hold != reported_hold_) {
    reported_hold_ = result.hold;
    if (observer_ != nullptr) observer_->OnHoldChanged(result.hold);
  }
  // Reported once for each Init or Reset, however often the detector fires after that.
  if (detected_ != 0 && !detection_reported_ && observer_ != nullptr) {
    observer_->OnDetected();
    detection_reported_ = true;
  }
}

int32_t BinaryDetectorImpl::PopProbabilityHistory(float* out) {
  if (out == nullptr) return -1;
  return history_.Pop(out) ? 0 : -1;
}

void BinaryDetectorImpl::WriteResult(void* out) const {
  auto* result = static_cast<BinaryDetectorResult*>(out);
  result->raw_class = raw_class();
  result->smoothed_class = smoothed().smoothed_class;
  result->vote = smoothed().decision;
  result->probability = probability_;
  result->detected = detected_;
}

}  // namespace quorvelex
