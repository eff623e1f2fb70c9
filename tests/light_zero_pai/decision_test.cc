/*
 * Checks how a series of steps becomes a packed 32-bit code and a set of gate results, and how raw
 * host data becomes the input of such a step. The decision tests pass a host step, the detector's
 * flag and measurements to Step, then read code(), sequence() and results(). State builds up from
 * call to call, so each scenario starts with a fresh decision and the number of steps matters: one
 * primes, then five complete a second. The host condition tests pass clock readings in as
 * arguments, which fixes the age of each time exactly.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "light_zero_pai/host_condition.h"
#include "light_zero_pai/light_zero_pai_decision.h"

namespace quorvelex {
namespace {

// Held constant through the decision tests, so a change in the outcome comes from the host step or
// the detector's flag.
constexpr LightZeroPAIMeasurements kTriggering = {
    .supp_db = 15.0f, .vad200 = 0.5f, .mos_sig_1s = 2.0f, .mos_bak_1s = 2.0f, .mos_ovr_1s = 2.0f};

// A call in which the host allows the decision gate.
constexpr LightZeroPAIHostStep kAllowing = {.host_condition = true,
                                            .code_state = 1,
                                            .level = -5.0f,
                                            .block = 0,
                                            .prob_valid = true,
                                            .prob = 0.8f};

// Index 0 is the lowest byte: Byte(0x00101000, 1) shifts right by 8 and keeps 0x10.
uint32_t Byte(uint32_t code, int index) { return code >> (8 * index) & 0xff; }

TEST(LightZeroPAIDecision, PrimesThenCodesEachSecond) {
  LightZeroPAIDecision decision(kDecisionConfig);
  EXPECT_EQ(decision.code(), 0u);
  LightZeroPAIHostStep host = kAllowing;
  // Without step 0 the levels average -3 and the probabilities 2.5 / 5 = 0.5. Were it counted, the
  // level mean would be -2.5 and the level byte would differ.
  const float levels[] = {0.0f, -1.0f, -2.0f, -3.0f, -4.0f, -5.0f};  // the first only primes
  const float probs[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 0.5f};
  for (int step = 0; step < 6; ++step) {
    host.level = levels[step];
    host.prob = probs[step];
    host.code_state = static_cast<uint8_t>(step);
    // The detector's flag is set in step 3 alone, yet the code completed in step 5 still carries
    // it: one step within the second is enough.
    decision.Step(host, step == 3, kTriggering);
    EXPECT_EQ(decision.sequence(), step == 5 ? 1u : 0u) << step;
  }
  const uint32_t code = decision.code();
  EXPECT_EQ(Byte(code, 0), 5u);
  EXPECT_EQ(Byte(code, 1), 5u);  // mean -3
  EXPECT_EQ(Byte(code, 2), 8u);  // mean 0.5 gives 7.5
  EXPECT_EQ(Byte(code, 3), 1u);  // only the detector gate

  // No second priming step: the next code is complete after five more steps, the four here and the
  // one below.
  for (int step = 0; step < 4; ++step) decision.Step({}, false, kTriggering);
  EXPECT_EQ(decision.sequence(), 1u);
  decision.Step({.code_state = 0}, false, kTriggering);
  EXPECT_EQ(decision.sequence(), 2u);
  // Level and probability both read 0x10, one above the 15 that a clamped level can reach, so a
  // missing value can't be mistaken for a measured one.
  EXPECT_EQ(decision.code(), 0x00101000u);  // no step with the host condition
}

TEST(LightZeroPAIDecision, ClampsTheMeanLevel) {
  // The expected bytes fit mean + 8, rounded and held to 0 to 15: 10 gives 18 and is cut to 15,
  // -20 gives -12 and is raised to 0, and -0.5 gives 7.5 and becomes 8.
  for (const auto& [level, byte] : {std::pair{10.0f, 15u}, {-20.0f, 0u}, {-0.5f, 8u}}) {
    LightZeroPAIDecision decision(kDecisionConfig);
    LightZeroPAIHostStep host = kAllowing;
    host.level = level;
    host.prob_valid = false;
    for (int step = 0; step < 6; ++step) decision.Step(host, false, kTriggering);
    EXPECT_EQ(Byte(decision.code(), 1), byte) << level;
    EXPECT_EQ(Byte(decision.code(), 2), LightZeroPAIDecision::kNoValue);
  }
}

// The decision gate needs the probability flag, no block and a level below -3.
TEST(LightZeroPAIDecision, GatesOnTheHostsView) {
  // Returns the step, counted from 1, at which the decision gate first becomes active, or 0 if it
  // stays inactive for all 30. Each call uses its own decision, so no counter carries over from
  // one case to the next.
  const auto first_active_step = [](LightZeroPAIHostStep host) {
    LightZeroPAIDecision decision(kDecisionConfig);
    for (int step = 1; step <= 30; ++step) {
      if (decision.Step(host, false, kTriggering).decision_active) return step;
    }
    return 0;
  };
  EXPECT_EQ(first_active_step(kAllowing), 14);
  LightZeroPAIHostStep host = kAllowing;
  // The limit itself is excluded: -3 blocks the gate and -3.01 lets it through.
  host.level = -3.0f;
  EXPECT_EQ(first_active_step(host), 0);
  host.level = -3.01f;
  EXPECT_EQ(first_active_step(host), 14);
  // The level is still -3.01, which has just passed, so the block alone keeps the gate shut.
  host.block = 1;
  EXPECT_EQ(first_active_step(host), 0);
  host = kAllowing;
  // Too low to raise the probability flag, though it would keep one that is already up.
  host.prob = 0.65f;
  EXPECT_EQ(first_active_step(host), 0);
  host = kAllowing;
  host.host_condition = false;
  EXPECT_EQ(first_active_step(host), 0);
}

// The flag shows through the gate: held for 20 steps, it lets the gate become active.
TEST(LightZeroPAIDecision, ProbabilityFlagHasHysteresis) {
  constexpr float kInvalid = -1.0f;
  struct Case {
    std::vector<float> probs;  // the last one is held
    bool flag;
  };
  // The flag rises at 0.7, stays up at 0.6 and falls at 0.59. An invalid probability drops it as
  // well, and the 0.65 that follows is too low to raise it again.
  const Case cases[] = {
      {{0.65f}, false},
      {{0.7f}, true},
      {{0.7f, 0.6f}, true},
      {{0.7f, 0.59f}, false},
      {{0.8f, kInvalid, 0.65f}, false},
  };
  for (const Case& c : cases) {
    LightZeroPAIDecision decision(kDecisionConfig);
    LightZeroPAIHostStep host = kAllowing;
    for (size_t i = 0; i < c.probs.size() + 20; ++i) {
      // Past the end of the list the last entry repeats. The list must not be empty, or size() - 1
      // would wrap around.
      const float prob = c.probs[std::min(i, c.probs.size() - 1)];
      host.prob_valid = prob != kInvalid;
      host.prob = prob;
      decision.Step(host, false, kTriggering);
    }
    EXPECT_EQ(decision.results().decision_active != 0, c.flag) << c.probs.back();
  }
}

TEST(LightZeroPAIDecision, TracksEdgesAndCombines) {
  LightZeroPAIDecision decision(kDecisionConfig);
  // A new decision counts the host condition as false, so a first step that has it is already a
  // rising edge.
  EXPECT_EQ(decision.Step(kAllowing, false, kTriggering).host_condition_edge, 1);
  EXPECT_EQ(decision.Step(kAllowing, true, kTriggering).host_condition_edge, 0);
  // Two steps are too few for the decision gate, so the detector's flag alone makes the combined
  // result active.
  EXPECT_EQ(decision.results().combined_active, 1u);
  EXPECT_EQ(decision.Step({}, false, kTriggering).host_condition_edge, -1);
  EXPECT_EQ(decision.results().combined_active, 0u);
}

TEST(LightZeroPAIDecision, ResetKeepsOnlyTheSequence) {
  LightZeroPAIDecision decision(kDecisionConfig);
  // One step to prime and twice five to code give a sequence of 2.
  for (int step = 0; step < 11; ++step) decision.Step(kAllowing, true, kTriggering);
  ASSERT_EQ(decision.sequence(), 2u);
  decision.Reset();
  EXPECT_EQ(decision.code(), 0u);
  EXPECT_EQ(decision.sequence(), 2u);
  EXPECT_EQ(decision.results().combined_active, 0u);
  // Six steps are enough for one new code and too few for two, so the sequence moves on from 2 to
  // exactly 3.
  for (int step = 0; step < 6; ++step) decision.Step(kAllowing, false, kTriggering);
  EXPECT_EQ(decision.sequence(), 3u);
}

TEST(LightZeroPAIHostCondition, TimesAreRecentFor801Milliseconds) {
  constexpr int64_t kNowMs = 5000;
  // The extra 999 microseconds must not count: the clock is cut to whole milliseconds, or a time
  // 800 ms old would already be too old.
  constexpr int64_t kNowUs = kNowMs * 1000 + 999;
  EXPECT_TRUE(IsRecent(1, kNowMs - 800, kNowUs));
  EXPECT_FALSE(IsRecent(1, kNowMs - 801, kNowUs));
  EXPECT_TRUE(IsRecent(1, kNowMs, kNowUs));
  EXPECT_FALSE(IsRecent(1, kNowMs + 1, kNowUs));
  EXPECT_FALSE(IsRecent(0, kNowMs, kNowUs));
  // Only 1 ms old, yet a time of 0 is refused once the clock reads 1 ms.
  EXPECT_FALSE(IsRecent(1, 0, 1000));
  // A clock that reads less than 1 ms.
  EXPECT_TRUE(IsRecent(1, 0, 999));
  // At a clock of 0 ms a later time is accepted, up to the same limit of 800 ms.
  EXPECT_TRUE(IsRecent(1, 800, 0));
  EXPECT_FALSE(IsRecent(1, 801, 0));
  EXPECT_GT(MonotonicMicroseconds(), 0);
}

TEST(LightZeroPAIHostCondition, NeedsFlagCBothTimesAndStateOne) {
  constexpr int64_t kNowUs = 10'000'000;
  // At a clock of 10000 ms, time b is 100 ms old and time a 500 ms, both recent. Every field that
  // the tests below vary starts out valid, so each change shows its own effect.
  const LightZeroPAIHostInfo info = {.time_b_ms = 9900,
                                     .time_a_ms = 9500,
                                     .state = 1,
                                     .flag_c = 1,
                                     .flag_b = 1,
                                     .flag_a = 1,
                                     .level = -4.0f,
                                     .block = 2,
                                     .prob_valid = 1,
                                     .prob = 0.25f};
  LightZeroPAIHostStep step = EvaluateHost(info, kNowUs);
  EXPECT_TRUE(step.host_condition);
  EXPECT_EQ(step.code_state, 1);
  EXPECT_EQ(step.level, -4.0f);
  EXPECT_EQ(step.block, 2);
  EXPECT_TRUE(step.prob_valid);
  EXPECT_EQ(step.prob, 0.25f);

  LightZeroPAIHostInfo changed = info;
  changed.state = 99;
  step = EvaluateHost(changed, kNowUs);
  EXPECT_FALSE(step.host_condition);
  // A state beyond the four-bit range is held at 15 and not cut to its low bits, which for 99
  // would give 3.
  EXPECT_EQ(step.code_state, 15);
  changed.flag_c = 0;
  EXPECT_EQ(EvaluateHost(changed, kNowUs).code_state, 0);
  changed = info;
  changed.flag_a = 0;
  step = EvaluateHost(changed, kNowUs);
  EXPECT_FALSE(step.host_condition);
  EXPECT_EQ(step.code_state, 1);  // needs only time b
  changed = info;
  // Now 9000 ms old. Without a recent time b the code state falls to 0, although the state itself
  // is still 1.
  changed.time_b_ms = 1000;
  EXPECT_EQ(EvaluateHost(changed, kNowUs).code_state, 0);
}

}  // namespace
}  // namespace quorvelex
