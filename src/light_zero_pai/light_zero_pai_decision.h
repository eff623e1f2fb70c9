#pragma once

#include <cstdint>

#include "light_zero_pai/light_zero_pai_gate.h"

namespace quorvelex {

struct LightZeroPAIDecisionConfig {
  float vad200 = 0.12f;          // the decision gate's
  float host_level_max = -3.0f;  // the host's level must be below this
  float mos_sig = 2.8f;          // the decision gate's
  int enter_count = 4;           // the decision gate's
  float host_prob_on = 0.7f;     // the probability flag switches on at this,
  float host_prob_off = 0.6f;    // and off below this
};

inline constexpr LightZeroPAIDecisionConfig kDecisionConfig = {};

// What the host says of the call at one step.
struct LightZeroPAIHostStep {
  bool host_condition = false;
  uint8_t code_state = 0;  // 0 to 15
  float level = 0.0f;
  int32_t block = 0;
  bool prob_valid = false;
  float prob = 0.0f;
};

// The results of the latest step.
struct LightZeroPAIDecisionResults {
  uint32_t detector_active = 0;
  uint32_t decision_active = 0;
  uint32_t combined_active = 0;  // either gate
  uint32_t host_condition = 0;
  int32_t host_condition_edge = 0;  // +1 when it rose at this step, -1 when it fell
};

// Combines the detector gate's verdict with the host's view of the call, and once a second packs
// a summary of that second into a code:
//   byte 0  the last step's code state
//   byte 1  the mean host level over the steps with the host condition, clamped to -8..7 and
//           offset by 8; 16 if there was none
//   byte 2  the mean host probability over those steps that had one, times 15; 16 if none
//   byte 3  bit 0 if the detector gate was active in any step, bit 1 the decision gate
class LightZeroPAIDecision {
 public:
  static constexpr uint32_t kNoValue = 16;  // in byte 1 or 2

  explicit LightZeroPAIDecision(const LightZeroPAIDecisionConfig& config);

  // Clears everything but the sequence number, and restarts the decision gate in its startup
  // cooldown. The first step after it only primes the code.
  void Reset();

  // One 200 ms step.
  const LightZeroPAIDecisionResults& Step(const LightZeroPAIHostStep& host, bool detector_active,
                                          const LightZeroPAIMeasurements& measured);

  const LightZeroPAIDecisionResults& results() const { return results_; }
  uint32_t code() const { return code_; }
  // Counts the codes; never 0 after the first.
  uint32_t sequence() const { return sequence_; }

  static LightZeroPAIGateConfig GateConfig(const LightZeroPAIDecisionConfig& config);

 private:
  // The steps of a second; the first of them ends the previous second.
  static constexpr int kStepsPerCode = 5;

  void Accumulate(const LightZeroPAIHostStep& host);
  void PackCode();

  LightZeroPAIDecisionConfig config_;
  LightZeroPAIDecisionResults results_;
  LightZeroPAIGate gate_;
  bool previous_host_condition_ = false;
  bool prob_flag_ = false;
  uint32_t code_ = 0;
  uint32_t sequence_ = 0;
  bool primed_ = false;
  // Of the current second.
  float level_sum_ = 0.0f;
  float prob_sum_ = 0.0f;
  int level_count_ = 0;
  int prob_count_ = 0;
  int step_count_ = 0;
  uint8_t code_state_ = 0;
  uint8_t active_bits_ = 0;
};

}  // namespace quorvelex
