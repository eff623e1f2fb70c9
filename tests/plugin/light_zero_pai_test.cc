/*
 * Checks the LightZeroPAI module through its binary interface. Push feeds it voice frames and
 * waits for the step count to follow, since the steps run on a worker; the tests then read the
 * decision, detector and status structs. The frames are numbered from the last SetEnabled(true),
 * so a test that enables the module again must push from 0 again. The last test gives up this
 * order and runs the control calls against a thread that pushes without waiting.
 */
#include "quorvelex/light_zero_pai.h"

#include <time.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/allocations.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"
#include "support/wait.h"

namespace quorvelex {
namespace {

using test::CallSlot;
using test::SlotOf;

// Sizes are pinned as well as offsets, because a member added at the end would move no offset and
// still change what the two sides read and write.
static_assert(sizeof(LightZeroPAIHostInfo) == 56);
static_assert(offsetof(LightZeroPAIHostInfo, time_b_ms) == 8);
static_assert(offsetof(LightZeroPAIHostInfo, time_a_ms) == 16);
static_assert(offsetof(LightZeroPAIHostInfo, state) == 24);
static_assert(offsetof(LightZeroPAIHostInfo, flag_c) == 28);
static_assert(offsetof(LightZeroPAIHostInfo, flag_b) == 32);
static_assert(offsetof(LightZeroPAIHostInfo, flag_a) == 36);
static_assert(offsetof(LightZeroPAIHostInfo, level) == 40);
static_assert(offsetof(LightZeroPAIHostInfo, block) == 44);
static_assert(offsetof(LightZeroPAIHostInfo, prob_valid) == 48);
static_assert(offsetof(LightZeroPAIHostInfo, prob) == 52);
static_assert(sizeof(LightZeroPAIStatus) == 40);
static_assert(offsetof(LightZeroPAIStatus, tag) == 8);
static_assert(offsetof(LightZeroPAIStatus, valid) == 16);
static_assert(offsetof(LightZeroPAIStatus, detector_active) == 20);
static_assert(offsetof(LightZeroPAIStatus, decision_active) == 24);
static_assert(offsetof(LightZeroPAIStatus, combined_active) == 28);
static_assert(offsetof(LightZeroPAIStatus, host_condition) == 32);
static_assert(offsetof(LightZeroPAIStatus, host_condition_edge) == 36);
static_assert(sizeof(LightZeroPAIDetectorState) == 8);
static_assert(sizeof(LightZeroPAIDecisionState) == 8);

constexpr int kStep = 20;  // frames

using Module = test::Module<ILightZeroPAI>;

Module Create() { return test::CreateModule<ILightZeroPAI>(ModuleKind::LightZeroPAI); }

uint64_t StepCount(ILightZeroPAI& module) {
  // Zeroed first, so that the count reads 0 if GetInfo leaves the struct alone.
  LightZeroPAIStatus status{};
  module.GetInfo(&status);
  return status.step_count;
}

// Pushes `frames` frames of `voice` from `first` on, a step's worth at a time, so that none is
// dropped. A step runs at each frame whose number after the enable is a multiple of 20.
void Push(ILightZeroPAI& module, const std::vector<int16_t>& voice, int first, int frames) {
  for (int f = first; f < first + frames; ++f) {
    // The index is (f % 100) * kFrameSamples, so frame 100 starts the 100-frame voice over while f
    // goes on counting for the step check.
    module.PushAudio(&voice[f % 100 * kFrameSamples], nullptr, nullptr, kFrameSamples, 0);
    if (f % kStep == 0) {
      // Frame 0 already runs a step, so frame 20 completes the second and frame 100 the sixth.
      // This only holds if first continues the count since the enable.
      const uint64_t steps = f / kStep + 1;
      ASSERT_TRUE(test::Eventually([&] { return StepCount(module) == steps; }));
    }
  }
}

const std::vector<int16_t>& Voice() {
  static const std::vector<int16_t> voice = test::SyntheticVoice(100 * kFrameSamples);
  return voice;
}

TEST(LightZeroPAIPlugin, AnswersByPositionBeforeTheFirstEnable) {
  const Module module = Create();
  void* object = module.get();
  EXPECT_FALSE(CallSlot<bool>(object, 3));
  // The structs start with non-zero values, so that the answers below are known to have been
  // written by the module. The code before the first enable differs from the 0 that enabling sets.
  LightZeroPAIDecisionState decision{1, 1};
  CallSlot<void>(object, 7, &decision);
  EXPECT_EQ(decision.code, 0x10101010u);
  EXPECT_EQ(decision.sequence, 0u);
  LightZeroPAIDetectorState detector{1, 1.0f};
  CallSlot<void>(object, 5, &detector);
  EXPECT_EQ(detector.recent_active, 0u);
  EXPECT_EQ(detector.mean_mos_sig, 0.0f);
  LightZeroPAIStatus status;
  status.valid = 1;
  EXPECT_FALSE(CallSlot<bool>(object, 9, &status));
  EXPECT_EQ(status.valid, 0u);
  EXPECT_FALSE(CallSlot<bool>(object, 9, nullptr));
  CallSlot<void>(object, 8, nullptr);
  CallSlot<void>(object, 6, true);
  CallSlot<void>(object, 10, nullptr);
  // The last argument is typed as uint8_t because CallSlot is given no signature to convert a
  // plain 0 to.
  CallSlot<void>(object, 4, Voice().data(), nullptr, nullptr, kFrameSamples, uint8_t{0});
  CallSlot<void>(object, 2, true);
  EXPECT_TRUE(CallSlot<bool>(object, 3));

  using I = ILightZeroPAI;
  EXPECT_THAT(
      (std::array{SlotOf(&I::SetEnabled), SlotOf(&I::IsEnabled), SlotOf(&I::PushAudio),
                  SlotOf(&I::GetDetectorState), SlotOf(&I::SetOption), SlotOf(&I::GetDecisionState),
                  SlotOf(&I::SetInfo), SlotOf(&I::GetInfo), SlotOf(&I::SetObserver)}),
      testing::ElementsAre(2, 3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_EQ(SlotOf(&LightZeroPAIObserver::OnActivated), 2);
}

// No gate can turn on within the 2 s of the gates' start-up cooldown, whatever the networks make of
// the voice; the code shows the host's view.
TEST(LightZeroPAIPlugin, CodesComeOnceASecondAndKeepTheirSequence) {
  const Module module = Create();
  module->SetEnabled(true);
  LightZeroPAIDecisionState decision{};
  module->GetDecisionState(&decision);
  EXPECT_EQ(decision.code, 0u);
  EXPECT_EQ(decision.sequence, 0u);

  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t now_ms = now.tv_sec * 1000 + now.tv_nsec / 1000000;
  const LightZeroPAIHostInfo info = {.tag = 5,
                                     .time_b_ms = now_ms,
                                     .time_a_ms = now_ms,
                                     .state = 3,
                                     .flag_c = 1,
                                     .flag_b = 1,
                                     .prob_valid = 1,
                                     .prob = 1.0f};
  module->SetInfo(&info);
  // 5 * 20 + 1 = 101 frames, as the first step falls on frame 0: six steps in all, enough for one
  // code and well inside the cooldown.
  Push(*module, Voice(), 0, 5 * kStep + 1);
  module->GetDecisionState(&decision);
  EXPECT_EQ(decision.sequence, 1u);
  // Byte 0 needs flag_c and a recent time b; no step had the host condition, which needs time a.
  EXPECT_EQ(decision.code, 0x00101003u);
  LightZeroPAIStatus status;
  ASSERT_TRUE(module->GetInfo(&status));
  EXPECT_EQ(status.step_count, 6u);
  EXPECT_EQ(status.tag, 5u);
  EXPECT_EQ(status.combined_active, 0u);
  LightZeroPAIDetectorState detector;
  module->GetDetectorState(&detector);
  EXPECT_GT(detector.mean_mos_sig, 1.0f);

  module->SetEnabled(false);
  EXPECT_FALSE(module->GetInfo(&status));
  // Enabling again clears the code and starts the step count over, which is why Push can begin at
  // 0, but the sequence number goes on from 1. A reader can thus tell a new code from an old one
  // across a restart.
  module->SetEnabled(true);
  module->GetDecisionState(&decision);
  EXPECT_EQ(decision.code, 0u);
  EXPECT_EQ(decision.sequence, 1u);
  Push(*module, Voice(), 0, 5 * kStep + 1);
  module->GetDecisionState(&decision);
  EXPECT_EQ(decision.sequence, 2u);
  EXPECT_EQ(decision.code, 0x00101000u);  // enabling forgot the host's info
}

TEST(LightZeroPAIPlugin, NeitherPushesNorTheWorkerAllocate) {
  const Module module = Create();
  module->SetEnabled(true);
  Push(*module, Voice(), 0, kStep + 1);
  // Frames 21 to 60, with steps at 40 and 60, so the count covers pushes and two full steps. The
  // first Push has already built the static voice, whose allocation would otherwise be counted
  // here.
  const auto more_frames = [&] { Push(*module, Voice(), kStep + 1, 2 * kStep); };
  EXPECT_EQ(test::CountAllocations(more_frames), 0);
}

// For the thread sanitizer: every control call against a thread that pushes, and destruction.
TEST(LightZeroPAIPlugin, ControlCallsRaceAPushingThread) {
  Module module = Create();
  std::atomic<bool> pushing = true;
  std::atomic<int> pushes = 0;
  std::thread pusher([&] {
    const std::vector<int16_t>& voice = Voice();
    for (int f = 0; pushing; ++f) {
      const int16_t* frame = &voice[f % 100 * kFrameSamples];
      module->PushAudio(frame, frame, f % 3 == 0 ? frame : nullptr, kFrameSamples, f % 2);
      ++pushes;
    }
  });
  const LightZeroPAIHostInfo info = {.tag = 1, .state = 1, .flag_c = 1};
  for (int round = 0; round < 60; ++round) {
    const int before = pushes;
    // Waits for at least six more pushes in each round, so that the control calls fall between
    // running pushes instead of all finishing before the thread gets going.
    ASSERT_TRUE(test::Eventually([&] { return pushes > before + 5; }));
    module->SetEnabled(round % 2 == 0);
    module->SetInfo(&info);
    LightZeroPAIStatus status;
    module->GetInfo(&status);
    LightZeroPAIDecisionState decision;
    module->GetDecisionState(&decision);
    LightZeroPAIDetectorState detector;
    module->GetDetectorState(&detector);
    module->SetObserver(nullptr);
  }
  // Round 59 left the module disabled; it is enabled again so that destruction meets an enabled
  // one. The pusher still uses the module and must be joined before the reset.
  module->SetEnabled(true);
  pushing = false;
  pusher.join();
  module.reset();
}

}  // namespace
}  // namespace quorvelex
