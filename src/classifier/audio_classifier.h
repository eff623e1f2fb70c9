#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "classifier/classifier_backend.h"
#include "classifier/classifier_feature_extractor.h"
#include "classifier/decision_smoother.h"
#include "quorvelex/classifier.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// What kinds 5 to 9 share: the window of features, the schedule on which the network runs, and the
// life cycle. A kind adds its decision and its result record.
//
// After `Init` or `Reset` the first 100 frames only fill the window; the 101st runs the first
// decision, and every 25th after it another.
class AudioClassifier : public AudioClassifierBase {
 public:
  static constexpr int kWarmUpFrames = kClassifierFrames;
  static constexpr int kDecisionPeriod = kClassifierStep;

  bool Init(BinaryDetectorObserver* observer) final;
  bool Release() final { return true; }
  int32_t Process(const ClassifierFrame* frame) final;
  int32_t GetResult(void* out) final;
  int32_t PopProbabilityHistory(float* out) override;
  int32_t PopClassHistory(uint32_t* out) override;
  bool HasProbabilityHistory() override { return false; }
  bool HasClassHistory() override { return false; }
  int32_t Reset() final;
  int32_t Reserved9() final { return 0; }
  int32_t ProcessFrame(const int16_t* samples, int32_t count) final;

  ~AudioClassifier() override = default;

 protected:
  // `level` chooses the network's build.
  AudioClassifier(uint32_t model_index, std::unique_ptr<DecisionSmoother> smoother,
                  CpuFeatureLevel level);

  // The kind's part of `Init` and `Reset`.
  virtual void OnInit(BinaryDetectorObserver* observer) = 0;
  virtual void OnReset() = 0;
  // Every accepted frame, before the window moves.
  virtual void OnFrame(std::span<const int16_t, kFrameSamples> /*samples*/) {}
  // Runs the network and decides.
  virtual void Decide() = 0;
  virtual void WriteResult(void* out) const = 0;

  // The network's output for the current window.
  std::span<const float, kMaxClassifierLogits> RunModel();
  // The index of the largest logit; ties go to the lower index.
  uint32_t ArgMax() const;

  DecisionSmoother& smoother() { return *smoother_; }
  const DecisionSmootherResult& smoothed() const { return smoothed_; }
  DecisionSmootherResult& smoothed() { return smoothed_; }
  uint32_t raw_class() const { return raw_class_; }
  void set_raw_class(uint32_t raw_class) { raw_class_ = raw_class; }

 private:
  void ClearDecisions();

  const uint32_t model_index_;
  ClassifierBackend backend_;
  ClassifierFeatureExtractor extractor_;
  std::unique_ptr<DecisionSmoother> smoother_;
  bool ready_ = false;  // a model is bound
  int calls_ = 0;       // frames since the last decision, or since `Init` or `Reset`
  bool warm_ = false;
  uint32_t raw_class_ = 0;
  DecisionSmootherResult smoothed_;
  ClassifierWindow window_{};
  std::array<float, kMaxClassifierLogits> logits_{};
};

// e^b / (e^a + e^b), in single precision, without overflow.
float SecondProbability(float a, float b);

}  // namespace quorvelex
