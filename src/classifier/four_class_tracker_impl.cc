#include "classifier/four_class_tracker_impl.h"

#include <array>
#include <memory>

#include "classifier/track_smoother.h"
#include "kernels/layers/softmax.h"

namespace quorvelex {

inline constexpr uint32_t kTrackerModel = 2;
inline constexpr int kReportedClass = 2;

FourClassTrackerImpl::FourClassTrackerImpl(CpuFeatureLevel level)
    : AudioClassifier(kTrackerModel, std::make_unique<TrackSmoother>(), level) {}

float FourClassProbability(std::span<const float, 4> logits, int index) {
  std::array<float, 4> probabilities;
  Softmax(logits, probabilities, SoftmaxShift::kWhereNeeded);
  return probabilities[index];
}

void FourClassTrackerImpl::Decide() {
  const std::span<const float, kMaxClassifierLogits> logits = RunModel();
  set_raw_class(ArgMax());
  probability_ = FourClassProbability(logits, kReportedClass);
  smoother().Update(raw_class());
  smoother().GetResult(smoothed());
  history_.Append(raw_class());
}

int32_t FourClassTrackerImpl::PopClassHistory(uint32_t* out) {
  if (out == nullptr) return -1;
  return history_.Pop(out) ? 0 : 1;
}

void FourClassTrackerImpl::WriteResult(void* out) const {
  auto* result = static_cast<FourClassTrackerResult*>(out);
  result->raw_class = raw_class();
  result->smoothed_class = smoothed().smoothed_class;
  result->primary = smoothed().decision;
  result->tracking = smoothed().tracking;
  result->probability = probability_;
}

}  // namespace quorvelex
