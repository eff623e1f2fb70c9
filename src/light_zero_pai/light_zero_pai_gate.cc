/*
 * Runs an activity gate step by step. Update tests the measurements for protection, candidacy and
 * speech, lets AdvanceSpeech move the speech state, and triggers only on a candidate step that is
 * neither speaking nor in cooldown. Triggers raise a bounded counter, other steps lower it, and
 * the active flag follows with separate entry and exit levels.
 */
#include "light_zero_pai/light_zero_pai_gate.h"

#include <algorithm>
#include <cstdio>

namespace quorvelex {
namespace {

// Seconds of one step.
constexpr float kStepSeconds = 0.2f;

}  // namespace

// The cuts to 16 and 159 characters, plus the terminator, fill at most the 176 bytes of the
// buffer.
void ReasonText::Set(std::string_view prefix, std::string_view text) {
  prefix = prefix.substr(0, kLongestPrefix);
  text = text.substr(0, kStepTextLength);
  std::copy(text.begin(), text.end(), std::copy(prefix.begin(), prefix.end(), text_.begin()));
  length_ = prefix.size() + text.size();
  text_[length_] = '\0';
}

LightZeroPAIGate::LightZeroPAIGate(const LightZeroPAIGateConfig& config) : config_(config) {
  Reset();
}

void LightZeroPAIGate::Reset() {
  result_ = {};
  active_window_.Clear();
  sig_window_.Clear();
  // A startup length of zero or less starts the gate idle, able to trigger on its first step.
  speech_ = config_.startup_cooldown > 0 ? Speech::kCooldown : Speech::kIdle;
  cooldown_ = config_.startup_cooldown > 0 ? Cooldown::kStartup : Cooldown::kNone;
  cooldown_left_ = std::max(config_.startup_cooldown, 0);
  enter_run_ = 0;
  release_run_ = 0;
}

const LightZeroPAIGateResult& LightZeroPAIGate::Update(bool enable,
                                                       const LightZeroPAIMeasurements& measured) {
  const float sig = measured.mos_sig_1s;
  const float bak = measured.mos_bak_1s;
  const float ovr = measured.mos_ovr_1s;
  const bool is_protected = measured.supp_db < config_.protect_supp_db ||
                            std::max(sig, ovr) > config_.protect_max_sig_ovr ||
                            bak > config_.protect_mos_bak;
  // In loss mode strong suppression stands in for a low sig. With the other limits at their
  // defaults, a sig of 2.8 at 30 dB is a candidate, provided the voice activity suffices and
  // nothing protects the step.
  const bool loss = config_.loss_mode && measured.supp_db >= config_.loss_db;
  const bool candidate = enable && measured.vad200 >= config_.vad200 &&
                         (sig < config_.mos_sig || loss) && !is_protected;
  const bool speaking_now = measured.supp_db < config_.speaking_supp_db &&
                            std::max({bak, sig, ovr}) > config_.speaking_max_mos &&
                            measured.vad200 > config_.speaking_vad200;

  // Taken before AdvanceSpeech, because the last step of a cooldown already resets cooldown_ to
  // kNone and StepText could no longer tell which kind it was. Speaking maps to the hard block,
  // since that is the cooldown it turns into within the same step.
  const Cooldown cooldown_at_start =
      speech_ == Speech::kSpeaking ? Cooldown::kHardBlock : cooldown_;
  const StepKind kind = AdvanceSpeech(speaking_now);
  const bool trigger = candidate && kind == StepKind::kNeither;
  result_.trigger = trigger;
  result_.not_trigger = !trigger;
  const std::string_view text = StepText(measured, kind, cooldown_at_start, trigger);

  // With the defaults, nine triggers in a row from 0 activate the gate and a tenth reaches the
  // cap. Ten steps without a trigger then bring the counter back to 0, where the gate exits.
  result_.counter = trigger ? std::min(result_.counter + 1, config_.counter_cap)
                            : std::max(result_.counter - 1, 0);
  if (result_.active) {
    result_.active = result_.counter > config_.exit_count;
    result_.reason.Set(result_.active ? "hold:" : "exit:", text);
  } else if (result_.counter >= config_.enter_count) {
    result_.active = 1;
    result_.reason.Set("enter:", text);
  } else {
    result_.reason.Set(trigger ? "candidate:" : "", text);
  }

  active_window_.Push(result_.active);
  sig_window_.Push(sig);
  return result_;
}

LightZeroPAIGate::StepKind LightZeroPAIGate::AdvanceSpeech(bool speaking_now) {
  switch (speech_) {
    case Speech::kSpeaking:
      if (speaking_now) {
        release_run_ = 0;
        return StepKind::kSpeaking;
      }
      // A speaking step in between sets the run back to 0, so only consecutive other steps end the
      // state.
      if (++release_run_ < config_.speaking_release) return StepKind::kSpeaking;
      speech_ = Speech::kCooldown;
      cooldown_ = Cooldown::kHardBlock;
      enter_run_ = 0;
      cooldown_left_ = config_.hard_block_cooldown;
      // The step that ends speech is itself the first of the cooldown: a length of 10 has 9 left
      // after it.
      TickCooldown();
      return StepKind::kCooldown;
    case Speech::kIdle:
      enter_run_ = speaking_now ? enter_run_ + 1 : 0;
      if (enter_run_ < config_.speaking_enter) return StepKind::kNeither;
      speech_ = Speech::kSpeaking;
      release_run_ = 0;
      return StepKind::kSpeaking;
    case Speech::kCooldown:
      break;
  }
  // The startup cooldown runs its full length whatever the talker does. Only a hard-block cooldown
  // can be cut short by renewed speech.
  const bool may_speak = cooldown_ != Cooldown::kStartup;
  if (may_speak && speaking_now && ++enter_run_ >= config_.speaking_enter) {
    speech_ = Speech::kSpeaking;
    cooldown_ = Cooldown::kNone;
    release_run_ = 0;
    cooldown_left_ = 0;
    return StepKind::kSpeaking;
  }
  // The run survives only a speaking step that fell short of speaking_enter, so that the next step
  // can extend it.
  if (!speaking_now || !may_speak) enter_run_ = 0;
  TickCooldown();
  return StepKind::kCooldown;
}

void LightZeroPAIGate::TickCooldown() {
  // This is the count before the decrement, so a cooldown of 10 lasts ten calls and turns idle on
  // the one that finds 1. The step that made that call still reports kCooldown, and triggers are
  // possible from the next.
  const int left = cooldown_left_--;
  if (left > 1) return;
  speech_ = Speech::kIdle;
  cooldown_ = Cooldown::kNone;
  enter_run_ = 0;
  release_run_ = 0;
}

// Protection outranks the speech state, which outranks the trigger and the plain limits. The view
// returned points into step_text_ and holds until the next call; Update copies it into the reason
// before then.
std::string_view LightZeroPAIGate::StepText(const LightZeroPAIMeasurements& measured, StepKind kind,
                                            Cooldown cooldown_at_start, bool trigger) {
  const float sig = measured.mos_sig_1s;
  const float ovr = measured.mos_ovr_1s;
  char* const text = step_text_.data();
  const size_t size = step_text_.size();
  int length;
  if (measured.supp_db < config_.protect_supp_db) {
    length = std::snprintf(text, size, "protected:supp<%.1fdB", config_.protect_supp_db);
  } else if (std::max(sig, ovr) > config_.protect_max_sig_ovr) {
    length = std::snprintf(text, size, "protected:max_sig_ovr>%.1f", config_.protect_max_sig_ovr);
  } else if (measured.mos_bak_1s > config_.protect_mos_bak) {
    length = std::snprintf(text, size, "protected:mos_bak>%.1f", config_.protect_mos_bak);
  } else if (kind == StepKind::kSpeaking) {
    length =
        std::snprintf(text, size, "speaking:supp<%.1fdB+max_mos>%.1f+vad200>%.1f",
                      config_.speaking_supp_db, config_.speaking_max_mos, config_.speaking_vad200);
  } else if (kind == StepKind::kCooldown && cooldown_at_start == Cooldown::kStartup) {
    // This is the whole configured length, not the time left: 10 steps of 0.2 s read as 2.0s
    // throughout.
    length = std::snprintf(text, size, "startup_cooldown %.1fs",
                           config_.startup_cooldown * kStepSeconds);
  } else if (kind == StepKind::kCooldown) {
    length = std::snprintf(text, size, "cooldown:hard_block %.1fs",
                           config_.hard_block_cooldown * kStepSeconds);
  } else if (trigger) {
    length = std::snprintf(text, size, "vad200>=%.2f+(mos_sig_1s<%.1f)", config_.vad200,
                           config_.mos_sig);
  } else if (measured.vad200 >= config_.vad200 && config_.loss_mode) {
    length =
        std::snprintf(text, size, "mos_sig_1s>=%.1f+loss<%.1fdB", config_.mos_sig, config_.loss_db);
  } else if (measured.vad200 >= config_.vad200) {
    length = std::snprintf(text, size, "mos_sig_1s>=%.1f", config_.mos_sig);
  } else {
    length = std::snprintf(text, size, "vad200<%.2f", config_.vad200);
  }
  // snprintf returns the length the uncut text would have, or a negative value on failure. The cap
  // of size - 1, here 159, keeps the view within what was written.
  return {text, length < 0 ? 0 : std::min(static_cast<size_t>(length), size - 1)};
}

}  // namespace quorvelex
