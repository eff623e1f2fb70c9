/*
 * Turns a stream of audio frames into periodic class decisions. Each accepted frame passes through
 * the OnFrame hook and then into the feature window; when the schedule calls for it, the
 * subclass's Decide runs the network through RunModel and stores its outcome through set_raw_class
 * and smoothed(). GetResult has the subclass write that outcome out. Frames are refused until Init
 * has bound a model. Nothing here takes a lock, so calls on one object must not overlap.
 */
#include "classifier/audio_classifier.h"

#include <array>
#include <utility>

#include "kernels/layers/softmax.h"
#include "platform/exception_barrier.h"

namespace quorvelex {

AudioClassifier::AudioClassifier(uint32_t model_index, std::unique_ptr<DecisionSmoother> smoother,
                                 CpuFeatureLevel level)
    : model_index_(model_index),
      backend_(ChooseClassifierKernels(level)),
      smoother_(std::move(smoother)) {}

void AudioClassifier::ClearDecisions() {
  calls_ = 0;
  warm_ = false;
  raw_class_ = 0;
  smoothed_ = {};
  window_.fill(0.0f);
}

bool AudioClassifier::Init(BinaryDetectorObserver* observer) {
  ClearDecisions();
  logits_.fill(0.0f);
  OnInit(observer);
  // InitModel can throw when memory runs out. CatchAll turns that into false, and with ready_
  // false ProcessFrame answers -1.
  ready_ = CatchAll(false, [&] { return backend_.InitModel(model_index_); });
  if (!ready_) return false;
  // A new window: the network must not carry rows of the old one into it.
  backend_.ResetState();
  const ClassifierModel& model = *FindClassifierModel(model_index_);
  extractor_.SetStatistics(
      std::span<const float, kClassifierBands>(model.feature_mean, kClassifierBands),
      std::span<const float, kClassifierBands>(model.feature_deviation, kClassifierBands));
  return true;
}

int32_t AudioClassifier::Process(const ClassifierFrame* frame) {
  if (frame == nullptr) return -1;
  return ProcessFrame(frame->samples, static_cast<int32_t>(frame->count));
}

int32_t AudioClassifier::ProcessFrame(const int16_t* samples, int32_t count) {
  if (samples == nullptr || count != kFrameSamples || !ready_) return -1;
  const std::span<const int16_t, kFrameSamples> frame(samples, kFrameSamples);
  OnFrame(frame);
  if (!warm_ && calls_ >= kWarmUpFrames) warm_ = true;
  extractor_.ComputeFrame(frame, window_);
  if (warm_ && calls_ % kDecisionPeriod == 0) {
    Decide();
    // Not 0, which is a multiple of the period and would make the next frame decide again. Frame
    // 101 leaves 1 here, so frame 126 finds 25 and decides.
    calls_ = 1;
  } else {
    ++calls_;
  }
  return 0;
}

int32_t AudioClassifier::GetResult(void* out) {
  if (out == nullptr) return -1;
  WriteResult(out);
  return 0;
}

int32_t AudioClassifier::PopProbabilityHistory(float* /*out*/) { return 0; }
int32_t AudioClassifier::PopClassHistory(uint32_t* /*out*/) { return 0; }

int32_t AudioClassifier::Reset() {
  ClearDecisions();
  backend_.ResetState();
  smoother_->Reset();
  OnReset();
  return 0;
}

std::span<const float, kMaxClassifierLogits> AudioClassifier::RunModel() {
  backend_.RunModel(window_, logits_);
  return logits_;
}

uint32_t AudioClassifier::ArgMax() const {
  uint32_t best = 0;
  // Compares only the values that the model writes. With two logits of -1 and -2, the unused
  // places still hold 0 and would win a scan of all four.
  for (int i = 1; i < backend_.logits(); ++i) {
    if (logits_[i] > logits_[best]) best = i;
  }
  return best;
}

float SecondProbability(float a, float b) {
  const std::array<float, 2> logits = {a, b};
  std::array<float, 2> probabilities;
  Softmax(logits, probabilities, SoftmaxShift::kWhereNeeded);
  return probabilities[1];
}

}  // namespace quorvelex
