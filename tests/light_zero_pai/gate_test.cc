/*
 * Drives the gate one step at a time through Update and checks its trigger, counter, active flag
 * and reason text. A triggering step raises the counter and another step lowers it; the gate
 * enters at 9, is capped at 10 and leaves at 0. Cooldowns, which last ten steps or 2 seconds, and
 * protection keep a step from triggering. Because all of this depends on the steps before, the
 * tests count their steps exactly and use Feed to bring a gate to a known state.
 */
#include <string>

#include <gtest/gtest.h>

#include "light_zero_pai/light_zero_pai_gate.h"

namespace quorvelex {
namespace {

// A noisy, active talker: the denoiser removes much, the quality is low.
constexpr LightZeroPAIMeasurements kTriggering = {
    .supp_db = 15.0f, .vad200 = 0.5f, .mos_sig_1s = 2.0f, .mos_bak_1s = 2.0f, .mos_ovr_1s = 2.0f};
constexpr LightZeroPAIMeasurements kClean = {
    .supp_db = 15.0f, .vad200 = 0.5f, .mos_sig_1s = 2.9f, .mos_bak_1s = 2.0f, .mos_ovr_1s = 2.0f};

// Takes the measurements by value and changes one field of the copy, so the shared constants stay
// as they are and calls can be nested.
LightZeroPAIMeasurements With(LightZeroPAIMeasurements m, float LightZeroPAIMeasurements::*field,
                              float value) {
  m.*field = value;
  return m;
}

std::string Reason(const LightZeroPAIGate& gate) {
  return std::string(gate.result().reason.view());
}

void Feed(LightZeroPAIGate& gate, const LightZeroPAIMeasurements& m, int steps) {
  for (int i = 0; i < steps; ++i) gate.Update(true, m);
}

TEST(LightZeroPAIGate, EntersAfterTheStartupCooldownAndNineTriggers) {
  LightZeroPAIGate gate(kDetectorGateConfig);
  EXPECT_EQ(Reason(gate), "init");
  for (int step = 1; step <= 10; ++step) {
    gate.Update(true, kTriggering);
    EXPECT_EQ(gate.result().trigger, 0u) << step;
    EXPECT_EQ(Reason(gate), "startup_cooldown 2.0s") << step;
  }
  // Steps 11 to 18 bring the counter from 1 to 8, one short of entering; the ninth trigger comes
  // in step 19.
  for (int step = 11; step <= 18; ++step) {
    gate.Update(true, kTriggering);
    EXPECT_EQ(gate.result().trigger, 1u);
    EXPECT_EQ(gate.result().not_trigger, 0u);
    EXPECT_EQ(gate.result().active, 0u) << step;
    EXPECT_EQ(Reason(gate), "candidate:vad200>=0.10+(mos_sig_1s<2.5)");
  }
  gate.Update(true, kTriggering);
  EXPECT_EQ(gate.result().active, 1u);
  EXPECT_EQ(gate.result().counter, 9);
  EXPECT_EQ(Reason(gate), "enter:vad200>=0.10+(mos_sig_1s<2.5)");
  EXPECT_TRUE(gate.recent_active());
}

TEST(LightZeroPAIGate, HoldsUntilItsCounterRunsOut) {
  LightZeroPAIGate gate(kDetectorGateConfig);
  // Ten steps of cooldown and 15 triggers, of which the cap lets only ten count.
  Feed(gate, kTriggering, 25);
  EXPECT_EQ(gate.result().counter, 10);  // the cap
  // Nine steps take the counter from 10 to 1 and the gate stays active; the tenth brings it to 0
  // and the gate leaves.
  for (int step = 1; step < 10; ++step) {
    gate.Update(true, kClean);
    EXPECT_EQ(gate.result().active, 1u) << step;
    EXPECT_EQ(Reason(gate), "hold:mos_sig_1s>=2.5");
  }
  gate.Update(true, kClean);
  EXPECT_EQ(gate.result().active, 0u);
  EXPECT_EQ(Reason(gate), "exit:mos_sig_1s>=2.5");
  // The signal score fails here too, but the reason names only the voice activity, which takes
  // precedence.
  gate.Update(true, With(kClean, &LightZeroPAIMeasurements::vad200, 0.05f));
  EXPECT_EQ(Reason(gate), "vad200<0.10");
}

TEST(LightZeroPAIGate, ProtectsCleanSteps) {
  using M = LightZeroPAIMeasurements;
  struct Case {
    LightZeroPAIMeasurements measured;
    const char* reason;
  };
  // Each case differs from a triggering step in what crosses one protection limit. In the third
  // the signal score is still 2.0, so it is the larger of the two scores, the overall 3.1, that
  // protects.
  const Case cases[] = {
      {With(kTriggering, &M::supp_db, 9.9f), "protected:supp<10.0dB"},
      {With(With(kTriggering, &M::mos_sig_1s, 3.2f), &M::mos_ovr_1s, 2.0f),
       "protected:max_sig_ovr>3.0"},
      {With(kTriggering, &M::mos_ovr_1s, 3.1f), "protected:max_sig_ovr>3.0"},
      {With(kTriggering, &M::mos_bak_1s, 3.5f), "protected:mos_bak>3.4"},
  };
  for (const Case& c : cases) {
    LightZeroPAIGate gate(kDetectorGateConfig);
    Feed(gate, kTriggering, 12);
    // Starting from 2 shows that a protected step takes one off the counter; from 1, a counter set
    // back to 0 would look the same.
    ASSERT_EQ(gate.result().counter, 2);
    gate.Update(true, c.measured);
    EXPECT_EQ(gate.result().trigger, 0u) << c.reason;
    EXPECT_EQ(gate.result().counter, 1) << c.reason;
    EXPECT_EQ(Reason(gate), c.reason);
  }
}

TEST(LightZeroPAIGate, NeverTriggersWhileDisabled) {
  LightZeroPAIGate gate(kDetectorGateConfig);
  Feed(gate, kTriggering, 10);
  gate.Update(false, kTriggering);
  EXPECT_EQ(gate.result().trigger, 0u);
  // The text does not say that the gate is disabled: it names the signal score, although 2.0 is
  // below the limit.
  EXPECT_EQ(Reason(gate), "mos_sig_1s>=2.5");
  gate.Update(false, With(kTriggering, &LightZeroPAIMeasurements::vad200, 0.0f));
  EXPECT_EQ(Reason(gate), "vad200<0.10");
}

// The default thresholds protect every speaking step by its low suppression.
TEST(LightZeroPAIGate, SpeechStartsAHardBlockCooldown) {
  const LightZeroPAIMeasurements speaking = {
      .supp_db = 4.0f, .vad200 = 0.8f, .mos_sig_1s = 2.0f, .mos_bak_1s = 3.1f, .mos_ovr_1s = 2.0f};
  LightZeroPAIGate gate(kDetectorGateConfig);
  // Uses up the startup cooldown, so the ten blocked steps below can come only from the speech.
  Feed(gate, kClean, 10);
  gate.Update(true, speaking);
  EXPECT_EQ(Reason(gate), "protected:supp<10.0dB");
  // The speaking step was reported as protected, but it started the cooldown all the same.
  for (int step = 1; step <= 10; ++step) {
    gate.Update(true, kTriggering);
    EXPECT_EQ(gate.result().trigger, 0u) << step;
    EXPECT_EQ(Reason(gate), "cooldown:hard_block 2.0s") << step;
  }
  gate.Update(true, kTriggering);
  EXPECT_EQ(gate.result().trigger, 1u);

  // With speaking thresholds above the protection, speech shows; speech again during the
  // cooldown returns to speaking.
  LightZeroPAIGateConfig config = kDetectorGateConfig;
  // A suppression of 15 dB now lies below the speaking limit and above the 10 dB of the
  // protection, so the speaking reason is no longer hidden by the protected one.
  config.speaking_supp_db = 20.0f;
  config.startup_cooldown = 0;
  LightZeroPAIGate talkative(config);
  const LightZeroPAIMeasurements loud = {
      .supp_db = 15.0f, .vad200 = 0.8f, .mos_sig_1s = 2.0f, .mos_bak_1s = 3.1f, .mos_ovr_1s = 2.0f};
  talkative.Update(true, loud);
  EXPECT_EQ(Reason(talkative), "speaking:supp<20.0dB+max_mos>3.0+vad200>0.7");
  talkative.Update(true, kTriggering);
  EXPECT_EQ(Reason(talkative), "cooldown:hard_block 2.0s");
  talkative.Update(true, loud);
  EXPECT_EQ(Reason(talkative), "speaking:supp<20.0dB+max_mos>3.0+vad200>0.7");
}

TEST(LightZeroPAIGate, LossPathTriggersOnHighSuppression) {
  LightZeroPAIGateConfig config = kDetectorGateConfig;
  config.loss_mode = true;
  config.startup_cooldown = 0;
  LightZeroPAIGate gate(config);
  gate.Update(true, kClean);
  EXPECT_EQ(Reason(gate), "mos_sig_1s>=2.5+loss<30.0dB");
  // The signal score of 2.9 still can't trigger; a suppression of exactly 30 dB does so by itself.
  gate.Update(true, With(kClean, &LightZeroPAIMeasurements::supp_db, 30.0f));
  EXPECT_EQ(gate.result().trigger, 1u);
}

TEST(LightZeroPAIGate, KeepsTwelveSecondsOfHistory) {
  LightZeroPAIGate gate(kDetectorGateConfig);
  Feed(gate, kTriggering, 30);
  ASSERT_TRUE(gate.recent_active());
  const LightZeroPAIMeasurements clean = With(kClean, &LightZeroPAIMeasurements::mos_sig_1s, 3.0f);
  Feed(gate, clean, 59);
  // Twelve seconds are 60 steps: 59 clean ones and the last triggering one, (177 + 2) / 60 =
  // 2.983.
  EXPECT_NEAR(gate.mean_sig(), (59 * 3.0f + 2.0f) / 60, 1e-5);
  // The gate held for 9 of those steps.
  Feed(gate, clean, 9);
  // After 68 clean steps the history covers clean steps 9 to 68, and the gate was last active in
  // step 9. One more step pushes that one out.
  EXPECT_TRUE(gate.recent_active());
  gate.Update(true, clean);
  EXPECT_FALSE(gate.recent_active());
  EXPECT_NEAR(gate.mean_sig(), 3.0f, 1e-5);
  gate.Reset();
  // With an empty history the mean is 0, not a division by zero.
  EXPECT_EQ(gate.mean_sig(), 0.0f);
  EXPECT_EQ(Reason(gate), "init");
}

}  // namespace
}  // namespace quorvelex
