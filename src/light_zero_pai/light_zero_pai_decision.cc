/*
 * Turns each host step into an enable signal for a gate of its own, joins that gate's verdict with
 * the detector's, and gathers the steps into a packed code. Step updates the gate and stores the
 * results before Accumulate reads them. Every fifth accumulated step packs a code, moves the
 * sequence on and clears the sums.
 */
#include "light_zero_pai/light_zero_pai_decision.h"

#include <algorithm>
#include <cmath>

namespace quorvelex {
namespace {

// The level's range in byte 1 of a code.
constexpr float kLowestLevel = -8.0f;
constexpr float kHighestLevel = 7.0f;
constexpr float kProbabilitySteps = 15.0f;

}  // namespace

LightZeroPAIGateConfig LightZeroPAIDecision::GateConfig(const LightZeroPAIDecisionConfig& config) {
  LightZeroPAIGateConfig gate;
  gate.vad200 = config.vad200;
  gate.mos_sig = config.mos_sig;
  gate.enter_count = config.enter_count;
  return gate;
}

LightZeroPAIDecision::LightZeroPAIDecision(const LightZeroPAIDecisionConfig& config)
    : config_(config), gate_(GateConfig(config)) {}

// Config and sequence are copied out first because the assignment overwrites both. The code
// returns to 0 while the sequence stands still.
void LightZeroPAIDecision::Reset() {
  const uint32_t sequence = sequence_;
  const LightZeroPAIDecisionConfig config = config_;
  *this = LightZeroPAIDecision(config);
  sequence_ = sequence;
}

const LightZeroPAIDecisionResults& LightZeroPAIDecision::Step(
    const LightZeroPAIHostStep& host, bool detector_active,
    const LightZeroPAIMeasurements& measured) {
  int edge = 0;
  if (host.host_condition != previous_host_condition_) {
    edge = host.host_condition ? 1 : -1;
    previous_host_condition_ = host.host_condition;
  }
  // With the default limits, valid probabilities of 0.65, 0.72, 0.65 and 0.59 leave the flag off,
  // on, on and off. An invalid one drops it at once, and 0.7 is then needed to raise it again.
  if (!host.prob_valid) {
    prob_flag_ = false;
  } else if (prob_flag_ && host.prob < config_.host_prob_off) {
    prob_flag_ = false;
  } else if (!prob_flag_ && host.prob >= config_.host_prob_on) {
    prob_flag_ = true;
  }
  const bool enable =
      host.host_condition && prob_flag_ && host.block == 0 && host.level < config_.host_level_max;
  const bool decision_active = gate_.Update(enable, measured).active != 0;

  results_ = {.detector_active = detector_active,
              .decision_active = decision_active,
              .combined_active = detector_active || decision_active,
              .host_condition = host.host_condition,
              .host_condition_edge = edge};
  // The priming step still drives the gate but stays out of the sums, so the first code comes at
  // step 6 and the next at step 11.
  if (!primed_) {
    primed_ = true;
  } else {
    Accumulate(host);
  }
  return results_;
}

void LightZeroPAIDecision::Accumulate(const LightZeroPAIHostStep& host) {
  code_state_ = host.code_state;
  if (host.host_condition) {
    if (std::isfinite(host.level)) {
      level_sum_ += host.level;
      ++level_count_;
    }
    if (host.prob_valid && std::isfinite(host.prob)) {
      prob_sum_ += host.prob;
      ++prob_count_;
    }
  }
  active_bits_ |= results_.detector_active | results_.decision_active << 1;
  if (++step_count_ < kStepsPerCode) return;
  PackCode();
  // Wrapping lands on 1, which keeps 0 for "no code yet".
  if (++sequence_ == 0) sequence_ = 1;
  level_sum_ = prob_sum_ = 0.0f;
  level_count_ = prob_count_ = step_count_ = 0;
  code_state_ = active_bits_ = 0;
}

void LightZeroPAIDecision::PackCode() {
  uint32_t level = kNoValue;
  if (level_count_ > 0) {
    const float mean = level_sum_ / static_cast<float>(level_count_);
    // A mean of -3.4 gives 4.6 and rounds to 5. The clamp bounds the result to 0 to 15, so 16 can
    // only mean no value.
    level = std::lroundf(std::clamp(mean, kLowestLevel, kHighestLevel) - kLowestLevel);
  }
  uint32_t prob = kNoValue;
  if (prob_count_ > 0) {
    const float mean = prob_sum_ / static_cast<float>(prob_count_);
    prob = std::lroundf(std::clamp(mean, 0.0f, 1.0f) * kProbabilitySteps);
  }
  code_ = code_state_ | level << 8 | prob << 16 | uint32_t{active_bits_} << 24;
}

}  // namespace quorvelex
