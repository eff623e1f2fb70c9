#include "classifier/hold_smoother.h"

namespace quorvelex {

void HoldSmoother::Update(uint32_t decided_class) {
  if (decided_class != 1) {
    run_ = 0;
    result_ = decided_class;
    return;
  }
  result_ = run_ >= kHoldDecisions ? 1 : 2;
  ++run_;
}

}  // namespace quorvelex
