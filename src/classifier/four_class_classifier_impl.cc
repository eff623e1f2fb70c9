#include "classifier/four_class_classifier_impl.h"

#include <cstring>
#include <memory>

#include "classifier/hold_smoother.h"

namespace quorvelex {

inline constexpr uint32_t kFourClassModel = 0;

FourClassClassifierImpl::FourClassClassifierImpl(CpuFeatureLevel level)
    : AudioClassifier(kFourClassModel, std::make_unique<HoldSmoother>(), level) {}

void FourClassClassifierImpl::Decide() {
  RunModel();
  set_raw_class(ArgMax());
  smoother().Update(raw_class());
  smoother().GetResult(smoothed());
}

void FourClassClassifierImpl::WriteResult(void* out) const {
  auto* result = static_cast<FourClassResult*>(out);
  result->smoothed_class = smoothed().smoothed_class;
}

}  // namespace quorvelex
