#pragma once

#include "classifier/audio_classifier.h"
#include "platform/cpu_features.h"

namespace quorvelex {

// Kind 5: one of four classes, with class 1 held back for two decisions.
class FourClassClassifierImpl final : public AudioClassifier {
 public:
  explicit FourClassClassifierImpl(CpuFeatureLevel level = DetectCpuFeatureLevel());

 private:
  void OnInit(BinaryDetectorObserver* /*observer*/) override {}
  void OnReset() override {}
  void Decide() override;
  void WriteResult(void* out) const override;
};

}  // namespace quorvelex
