#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "light_zero_pai/step_window.h"

namespace quorvelex {

// Thresholds of a gate. Scores are the one-second means of the quality network's outputs.
struct LightZeroPAIGateConfig {
  float loss_db = 30.0f;             // suppression that counts as loss, on the loss path
  bool loss_mode = false;            // enables the loss path
  float vad200 = 0.1f;               // least voice activity for a candidate step
  float mos_sig = 2.5f;              // sig below this makes a candidate
  float protect_supp_db = 10.0f;     // suppression below this protects the step
  float protect_max_sig_ovr = 3.0f;  // max(sig, ovr) above this protects
  float protect_mos_bak = 3.4f;      // bak above this protects
  float speaking_supp_db = 5.0f;     // speaking needs suppression below this,
  float speaking_max_mos = 3.0f;     // max(bak, sig, ovr) above this,
  float speaking_vad200 = 0.7f;      // and voice activity above this
  int speaking_enter = 1;            // consecutive speaking steps to enter the speaking state
  int speaking_release = 1;          // consecutive other steps to leave it
  int hard_block_cooldown = 10;      // steps after speaking ends
  int startup_cooldown = 10;         // steps after a reset
  int enter_count = 9;               // counter value that activates
  int exit_count = 0;                // counter value at or below which an active gate exits
  int counter_cap = 10;
};

// The detector gate's thresholds.
inline constexpr LightZeroPAIGateConfig kDetectorGateConfig = {};

// A gate's explanation of its last step, such as "enter:vad200>=0.10+(mos_sig_1s<2.5)".
class ReasonText {
 public:
  // A step's own text is at most this long; a prefix such as "candidate:" comes before it.
  static constexpr size_t kStepTextLength = 159;

  ReasonText() { Set("init"); }
  // Cuts `text` short if it is too long.
  void Set(std::string_view prefix, std::string_view text = {});
  std::string_view view() const { return {text_.data(), length_}; }

 private:
  static constexpr size_t kLongestPrefix = 16;
  std::array<char, kLongestPrefix + kStepTextLength + 1> text_{};
  size_t length_ = 0;
};

struct LightZeroPAIGateResult {
  uint32_t trigger = 0;
  uint32_t not_trigger = 0;  // always 1 - trigger
  uint32_t active = 0;
  int32_t counter = 0;
  ReasonText reason;
};

// One 200 ms step's measurements.
struct LightZeroPAIMeasurements {
  float supp_db = 0.0f;  // how much the denoiser removed
  float vad200 = 0.0f;   // mean voice activity over 200 ms
  float mos_sig_1s = 0.0f;
  float mos_bak_1s = 0.0f;
  float mos_ovr_1s = 0.0f;
};

// Turns 200 ms steps into an active flag with hysteresis: steps on clean audio are protected,
// steps while the talker clearly speaks hold off, and triggering steps count up towards
// `enter_count` and down towards `exit_count`. Each step is explained in a reason text.
class LightZeroPAIGate {
 public:
  explicit LightZeroPAIGate(const LightZeroPAIGateConfig& config);

  // Inactive, with empty windows, in the startup cooldown.
  void Reset();

  // One step. A gate that is not enabled never triggers. Allocates nothing.
  const LightZeroPAIGateResult& Update(bool enable, const LightZeroPAIMeasurements& measured);

  const LightZeroPAIGateResult& result() const { return result_; }
  // Whether the gate was active in any of its last 60 steps (12 s).
  bool recent_active() const { return active_window_.sum() > 0; }
  // The mean sig of those steps, or 0 before the first.
  float mean_sig() const { return sig_window_.mean(); }

 private:
  enum class Speech { kIdle, kSpeaking, kCooldown };
  enum class Cooldown { kNone, kStartup, kHardBlock };
  enum class StepKind { kNeither, kSpeaking, kCooldown };

  StepKind AdvanceSpeech(bool speaking_now);
  void TickCooldown();
  // The first explanation of the step that applies.
  std::string_view StepText(const LightZeroPAIMeasurements& measured, StepKind kind,
                            Cooldown cooldown_at_start, bool trigger);

  static constexpr int kWindowSteps = 60;

  LightZeroPAIGateConfig config_;
  LightZeroPAIGateResult result_;
  std::array<char, ReasonText::kStepTextLength + 1> step_text_{};
  StepWindow<uint32_t, kWindowSteps> active_window_;
  StepWindow<float, kWindowSteps> sig_window_;
  Speech speech_ = Speech::kIdle;
  Cooldown cooldown_ = Cooldown::kNone;
  int enter_run_ = 0;
  int release_run_ = 0;
  int cooldown_left_ = 0;
};

}  // namespace quorvelex
