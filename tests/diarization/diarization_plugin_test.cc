// Kind 10 as a host calls it, by slot, with the real speaker networks.
#include <array>
#include <cstddef>
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvelex/diarization.h"
#include "recording_observer.h"
#include "support/allocations.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::CallSlot;
using test::SlotOf;

static_assert(offsetof(DiarizationFrame, sample_count) == 8);
static_assert(offsetof(DiarizationFrame, voice_probability) == 12);
static_assert(offsetof(DiarizationFrame, flag) == 16);
static_assert(offsetof(DiarizationLabelRecord, uncertain) == 12);
static_assert(offsetof(DiarizationLabelRecord, third_label) == 20);
static_assert(offsetof(DiarizationSegment, start_time) == 8);
static_assert(offsetof(DiarizationSegment, kind) == 24);
static_assert(offsetof(DiarizationSegment, new_label) == 32);
static_assert(offsetof(DiarizationSpeakerInfo, data) == 8);
static_assert(offsetof(SpeakerLabelStats, label_talk_seconds) == 16);

using I = ISpeakerDiarizationProcess;
using O = SpeakerDiarizationObserver;

TEST(DiarizationPlugin, KeepsItsSlots) {
  EXPECT_THAT(
      (std::array{SlotOf(&I::Init), SlotOf(&I::Stop), SlotOf(&I::Process),
                  SlotOf(&I::DiscardBufferedAudio), SlotOf(&I::StartProcessing),
                  SlotOf(&I::PauseProcessing), SlotOf(&I::Wake), SlotOf(&I::AddSpeaker),
                  SlotOf(&I::SetSpeaker), SlotOf(&I::RemoveSpeaker), SlotOf(&I::Flush),
                  SlotOf(&I::GetSpeakerRecord), SlotOf(&I::GetResult), SlotOf(&I::Reserved)}),
      testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13));
  EXPECT_THAT(
      (std::array{SlotOf(&O::OnSegmentLabel), SlotOf(&O::OnLabelInterval), SlotOf(&O::OnSegments),
                  SlotOf(&O::OnSpeakerInfo), SlotOf(&O::OnSpeakerEmbedding),
                  SlotOf(&O::OnSpeakerRecord), SlotOf(&O::OnSpeakerNameCleared),
                  SlotOf(&O::OnCoreMLStatus), SlotOf(&O::Reserved), SlotOf(&O::OnCoreMLInUse),
                  SlotOf(&O::GetCurrentTime)}),
      testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  // Slot 15 is the deleting destructor, as a host may call it.
  CallSlot<void>(test::CreateModule<I>(ModuleKind::SpeakerDiarization).release(), 15);
}

TEST(DiarizationPlugin, AnalysesSpeechWithTheRealNetworks) {
  test::RecordingObserver observer;  // outlives the module's workers
  const auto module = test::CreateModule<I>(ModuleKind::SpeakerDiarization);
  void* const slots = module.get();
  int32_t error = 0;
  // Asking for the compiled models: on this system they report that they cannot run.
  ASSERT_TRUE(CallSlot<bool>(slots, 0, uint32_t{63}, uint32_t{1}, uint32_t{1}, &error,
                             static_cast<O*>(&observer), true));
  ASSERT_TRUE(CallSlot<bool>(slots, 4));
  observer.WaitUntil([&] { return !observer.coreml_in_use.empty(); });
  // Fewer frames than the module's queue holds, so that however far its worker lags none is
  // dropped, and the flush analyses them all as one segment.
  const std::vector<int16_t> voice = test::SyntheticVoice(290 * kDiarizationFrameSamples);
  for (size_t start = 0; start + kDiarizationFrameSamples <= voice.size();
       start += kDiarizationFrameSamples) {
    const DiarizationFrame frame{&voice[start], kDiarizationFrameSamples, 0.9f, 1};
    EXPECT_EQ(CallSlot<int32_t>(slots, 2, &frame), 0);
  }
  CallSlot<void>(slots, 10);
  observer.WaitForAnalysed(1);
  EXPECT_TRUE(CallSlot<bool>(slots, 1));
  const auto lock = observer.Lock();
  EXPECT_THAT(observer.coreml_status, testing::ElementsAre(40011));
  EXPECT_THAT(observer.coreml_in_use, testing::ElementsAre(false));
  EXPECT_EQ(observer.analysed[0].start_frame, 1u);
  EXPECT_EQ(observer.analysed[0].end_frame, 290u);
}

// Wherever memory runs out, Init says why, keeps and starts nothing, and may be tried again.
TEST(DiarizationPlugin, InitReportsAFailedAllocation) {
  if (!test::kCanFailAllocations) GTEST_SKIP();
  const std::array<int16_t, kDiarizationFrameSamples> samples{};
  const DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, 0.9f, 1};
  std::set<int32_t> errors;
  for (int64_t index = 0;; ++index) {
    test::RecordingObserver observer;  // outlives the module's workers
    const auto module = test::CreateModule<I>(ModuleKind::SpeakerDiarization);
    int32_t error = 0;
    bool ready = true;
    const test::FailedRun run = test::FailAllocation(
        index, [&] { ready = module->Init(0, 0, 0, &error, &observer, true); });
    if (!run.failed) break;
    SCOPED_TRACE(index);
    EXPECT_FALSE(ready);
    EXPECT_EQ(run.leaked, 0);
    errors.insert(error);
    EXPECT_EQ(module->Process(&frame), -1);
    EXPECT_FALSE(module->StartProcessing());
    ASSERT_TRUE(module->Init(0, 0, 0, &error, &observer, true));
    EXPECT_EQ(module->Process(&frame), 0);
  }
  // The module's own buffers, the networks' layers, and each worker.
  EXPECT_THAT(errors,
              testing::ElementsAre(DiarizationError::WorkBufferAlloc, DiarizationError::NetworkInit,
                                   DiarizationError::ProcessThreadStart,
                                   DiarizationError::ScProcessThreadStart));
}

}  // namespace
}  // namespace quorvelex
