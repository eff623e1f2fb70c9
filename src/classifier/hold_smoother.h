#pragma once

#include "classifier/decision_smoother.h"

namespace quorvelex {

// Reports class 1 only from its third decision in a row on; the first two read 2. Every other
// class passes unchanged.
class HoldSmoother final : public DecisionSmoother {
 public:
  static constexpr int kHoldDecisions = 2;

  void Update(uint32_t decided_class) override;
  void GetResult(DecisionSmootherResult& out) const override { out.smoothed_class = result_; }
  // Restarts the run; the result stays until the next decision.
  void Reset() override { run_ = 0; }

 private:
  int run_ = 0;  // decisions of class 1 in a row
  uint32_t result_ = 0;
};

}  // namespace quorvelex
