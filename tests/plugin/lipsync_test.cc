#include "quorvelex/lipsync.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/allocations.h"
#include "support/lipsync_observer.h"
#include "support/loaded_plugin.h"
#include "support/wait.h"

namespace quorvelex {
namespace {

using test::CallSlot;
using test::SlotOf;

static_assert(offsetof(LipsyncFrame, samples) == 0);
static_assert(offsetof(LipsyncFrame, size) == 8);
static_assert(offsetof(LipsyncFrame, tag) == 16);

void Push(ILipsyncProcessor& module, std::span<const int16_t> pcm) {
  for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
    const LipsyncFrame frame = {&pcm[at], 2 * kFrameSamples, 0};
    module.PushFrame(&frame);
  }
}

// The times that the reported class has fallen to 0 from another.
int Silences(const std::vector<int32_t>& codes) {
  int count = 0;
  for (size_t i = 1; i < codes.size(); ++i) {
    count += codes[i] % kLipsyncStateFactor == 0 && codes[i - 1] % kLipsyncStateFactor != 0;
  }
  return count;
}

std::vector<int16_t> Tone(int frames) {
  std::vector<int16_t> tone(frames * kFrameSamples);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(3000 * std::sin(0.17 * static_cast<double>(i)));
  }
  return tone;
}

TEST(Lipsync, AnswersByPosition) {
  // Outlives the module, whose worker may call it until the end.
  test::RecordingLipsyncObserver observer;
  const auto module = test::CreateModule<ILipsyncProcessor>(ModuleKind::Lipsync);
  EXPECT_FALSE(CallSlot<bool>(module.get(), 3));
  EXPECT_TRUE(CallSlot<bool>(module.get(), 0, 63u, static_cast<LipsyncObserver*>(&observer)));
  EXPECT_TRUE(CallSlot<bool>(module.get(), 3));
  const std::vector<int16_t> silence(kFrameSamples);
  const LipsyncFrame frame = {silence.data(), 2 * kFrameSamples, 7};
  EXPECT_EQ(CallSlot<int32_t>(module.get(), 2, &frame), 0);
  ASSERT_TRUE(test::Eventually([&] { return !observer.codes().empty(); }));
  EXPECT_THAT(observer.codes(), testing::ElementsAre(0));
  EXPECT_TRUE(CallSlot<bool>(module.get(), 4));
  CallSlot<void>(module.get(), 5);
  EXPECT_TRUE(CallSlot<bool>(module.get(), 1));

  using I = ILipsyncProcessor;
  EXPECT_THAT(
      (std::array{SlotOf(&I::Init), SlotOf(&I::Uninit), SlotOf(&I::PushFrame),
                  SlotOf(&I::StartProcessing), SlotOf(&I::StopProcessing), SlotOf(&I::Reserved)}),
      testing::ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_EQ(SlotOf(&LipsyncObserver::OnLipsyncResult), 0);
}

TEST(Lipsync, InitWithoutMemoryFailsAndCanBeRepeated) {
  if (!test::kCanFailAllocations) GTEST_SKIP();
  // Outlives the module, whose worker may call it until the end.
  test::RecordingLipsyncObserver observer;
  const auto module = test::CreateModule<ILipsyncProcessor>(ModuleKind::Lipsync);
  for (int index = 0;; ++index) {
    bool started = false;
    const bool failed = test::FailAllocation(index, [&] {
                          started = module->Init(CpuFeatureLevel::Avx2, &observer);
                        }).failed;
    ASSERT_EQ(started, !failed) << index;
    EXPECT_EQ(module->StartProcessing(), started);
    if (started) break;
  }
  const std::vector<int16_t> silence(kFrameSamples);
  const LipsyncFrame frame = {silence.data(), 2 * kFrameSamples, 0};
  module->PushFrame(&frame);
  ASSERT_TRUE(test::Eventually([&] { return !observer.codes().empty(); }));
}

TEST(Lipsync, PushingAllocatesNothingEvenIntoAFullQueue) {
  // Outlives the module, whose worker may call it until the end.
  test::RecordingLipsyncObserver observer;
  const auto module = test::CreateModule<ILipsyncProcessor>(ModuleKind::Lipsync);
  ASSERT_TRUE(module->Init(CpuFeatureLevel::Avx2, &observer));
  ASSERT_TRUE(module->StartProcessing());
  const std::vector<int16_t> tone = Tone(60);
  EXPECT_EQ(test::CountOwnAllocations([&] { Push(*module, tone); }), 0);
}

class LipsyncBuildTest : public testing::TestWithParam<CpuFeatureLevel> {};

// The untrained network's classes mean nothing, but sound gives some, and silence none. The module
// tells of no frame that leaves its code alone, so each batch of frames ends in a change the test
// can wait for, and the queue never overflows.
TEST_P(LipsyncBuildTest, SoundGivesClassesAndSilenceGivesZero) {
  // Outlives the module, whose worker may call it until the end.
  test::RecordingLipsyncObserver observer;
  const auto module = test::CreateModule<ILipsyncProcessor>(ModuleKind::Lipsync);
  ASSERT_TRUE(module->Init(GetParam(), &observer));
  ASSERT_TRUE(module->StartProcessing());
  // Twenty frames of warm-up, the first of which sends 0; then a first class.
  const std::vector<int16_t> tone = Tone(21);
  Push(*module, std::span(tone).first(20 * kFrameSamples));
  ASSERT_TRUE(test::Eventually([&] { return !observer.codes().empty(); }));
  Push(*module, std::span(tone).last(kFrameSamples));
  ASSERT_TRUE(test::Eventually([&] { return observer.codes().size() == 2; }));
  EXPECT_NE(observer.codes()[1] % kLipsyncStateFactor, 0);

  // Each batch: sound, which reports a class from its second frame on, and silence that takes the
  // level under its floor two frames later.
  std::vector<int16_t> batch = Tone(20);
  std::fill(batch.end() - 3 * kFrameSamples, batch.end(), 0);
  for (int round = 1; round <= 8; ++round) {
    Push(*module, batch);
    ASSERT_TRUE(test::Eventually([&] { return Silences(observer.codes()) == round; })) << round;
  }
  const std::vector<int32_t> codes = observer.codes();
  EXPECT_EQ(codes.front(), 0);
  for (const int32_t code : codes) {
    EXPECT_THAT(code % kLipsyncStateFactor, testing::AllOf(testing::Ge(0), testing::Le(14)));
    EXPECT_THAT(code / kLipsyncStateFactor, testing::AllOf(testing::Ge(0), testing::Le(2)));
  }
  EXPECT_TRUE(module->Uninit());
}

INSTANTIATE_TEST_SUITE_P(, LipsyncBuildTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse41,
                                         CpuFeatureLevel::Avx2),
                         [](const auto& level) {
                           return "Level" + std::to_string(static_cast<uint32_t>(level.param));
                         });

}  // namespace
}  // namespace quorvelex
