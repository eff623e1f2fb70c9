#pragma once

#include "classifier/audio_classifier.h"
#include "classifier/history_queue.h"
#include "classifier/level_meter.h"
#include "platform/cpu_features.h"

namespace quorvelex {

// Kinds 6, 7 and 9: class 1 or 0, with its probability and a history of the probabilities. Kind 9
// also measures the input level and reports a hold flag and a detector to its observer.
class BinaryDetectorImpl final : public AudioClassifier {
 public:
  // Mode 2 is kind 7, mode 4 kind 9, any other kind 6.
  explicit BinaryDetectorImpl(uint32_t mode, CpuFeatureLevel level = DetectCpuFeatureLevel());

  int32_t PopProbabilityHistory(float* out) override;
  bool HasProbabilityHistory() override { return !history_.empty(); }

 private:
  void OnInit(BinaryDetectorObserver* observer) override;
  void OnReset() override;
  void OnFrame(std::span<const int16_t, kFrameSamples> samples) override;
  void Decide() override;
  void WriteResult(void* out) const override;

  void Report();

  const bool metered_;
  float probability_ = 0.0f;
  BinaryDetectorObserver* observer_ = nullptr;
  LevelMeter level_;  // kind 9: of the frames since the last decision
  uint32_t reported_hold_ = 1;
  bool detection_reported_ = false;
  uint32_t detected_ = 0;
  HistoryQueue<float> history_;
};

}  // namespace quorvelex
