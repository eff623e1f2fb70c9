#pragma once

#include "classifier/audio_classifier.h"
#include "classifier/history_queue.h"
#include "platform/cpu_features.h"

namespace quorvelex {

// Kind 8: one of four classes, two tracks over them, and a history of the raw classes.
class FourClassTrackerImpl final : public AudioClassifier {
 public:
  explicit FourClassTrackerImpl(CpuFeatureLevel level = DetectCpuFeatureLevel());

  int32_t PopClassHistory(uint32_t* out) override;
  bool HasClassHistory() override { return !history_.empty(); }

 private:
  void OnInit(BinaryDetectorObserver* /*observer*/) override { probability_ = 0.0f; }
  void OnReset() override {}
  void Decide() override;
  void WriteResult(void* out) const override;

  float probability_ = 0.0f;  // of class 2
  HistoryQueue<uint32_t> history_;
};

// e^logits[index] over the sum of all four, in single precision, without overflow.
float FourClassProbability(std::span<const float, 4> logits, int index);

}  // namespace quorvelex
