// Kind 16 as a host calls it, by slot, with the real speaker network.
#include <cstddef>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cpu_features.h"
#include "quorvelex/talk_time.h"
#include "speaker/campp_extractor.h"
#include "speaker/window.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::CallSlot;
using test::SlotOf;

// The 64-bit field directly follows the 4-byte count. Natural alignment would move it to offset 8,
// and a host that reads by offset would get wrong values.
static_assert(offsetof(PvadResultBlock, anchor_ntp) == 4);
static_assert(offsetof(PvadResultBlock, anchor_meeting_time) == 12);
static_assert(offsetof(PvadResultBlock, segments) == 20);
static_assert(offsetof(PvadSegment, confidence) == 16);
static_assert(offsetof(PvadEvent, talk_seconds) == 8);
static_assert(offsetof(PvadEvent, mute_seconds) == 24);

using I = IPvadTimelineProcess;

// A host calls by slot number, so reordering or inserting virtual methods would send its calls to
// the wrong method. release() gives up ownership before slot 8 destroys the module, which would
// otherwise be deleted twice.
TEST(TalkTimePlugin, KeepsItsSlots) {
  EXPECT_THAT((std::array{SlotOf(&I::Init), SlotOf(&I::SetEnrollmentEmbedding),
                          SlotOf(&I::OnNtpTimestamp), SlotOf(&I::Process), SlotOf(&I::GetResult),
                          SlotOf(&I::AddMeetingTime), SlotOf(&I::PopEvent)}),
              testing::ElementsAre(0, 1, 2, 3, 4, 5, 6));
  // Slot 8 is the deleting destructor, as a host may call it.
  CallSlot<void>(test::CreateModule<I>(ModuleKind::PvadTimeline).release(), 8);
}

// The embedding of `voice`'s first window, as another module would give it.
std::vector<float> EnrolmentOf(const std::vector<int16_t>& voice) {
  // Runs the network directly, without the module, so the enrolment does not depend on the code
  // under test.
  const auto extractor = CreateCamppExtractor(DetectCpuFeatureLevel());
  EXPECT_TRUE(extractor->Init());
  std::vector<float> pcm(kSpeakerWindowSamples);
  // Scales 16-bit samples to [-1, 1), as the scorer does. The voice must hold at least
  // kSpeakerWindowSamples samples.
  for (int i = 0; i < kSpeakerWindowSamples; ++i) pcm[i] = voice[i] / 32768.0f;
  std::vector<float> fbank(kSpeakerWindowFbankSize);
  std::vector<float> embedding(kCamppEmbeddingSize);
  extractor->ExtractEmbedding(pcm.data(), embedding.data(), kSpeakerWindowSamples, fbank.data(),
                              false);
  return embedding;
}

TEST(TalkTimePlugin, FindsTheEnrolledVoiceWithTheRealNetwork) {
  constexpr int kSeconds = 12;
  const std::vector<int16_t> voice = test::SyntheticVoice(kSeconds * kSampleRateHz);
  const std::vector<float> enrolment = EnrolmentOf(voice);
  const auto module = test::CreateModule<I>(ModuleKind::PvadTimeline);
  void* const slots = module.get();
  ASSERT_TRUE(CallSlot<bool>(slots, 0));
  EXPECT_TRUE(CallSlot<bool>(slots, 1, &enrolment));
  // The upper 32 bits of an NtpTime count whole seconds, so the shift leaves the fraction at zero.
  const NtpTime start = NtpTime{3'900'000'000} << 32;
  for (int frame = 0; frame < kSeconds * 100; ++frame) {
    // Frames come at 100 a second, so a timestamp goes in before every hundredth one: frame 300 is
    // stamped start + 3 s.
    if (frame % 100 == 0) CallSlot<void>(slots, 2, start + (NtpTime(frame / 100) << 32));
    CallSlot<void>(slots, 3, &voice[frame * kFrameSamples], int32_t{kFrameSamples}, 10.0f);
  }

  const PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(CallSlot<int>(slots, 4, &block, &size), PvadResultStatus::NewResult);
  EXPECT_EQ(size, 2420u);
  // The block is packed: its 64-bit fields are copied (+) before a check binds a reference.
  ASSERT_GE(block->segment_count, 1);
  // The segment has to fall within the 12 s of audio that was stamped, which ties the module's
  // timeline to the host's clock.
  EXPECT_GE(+block->segments[0].start_ntp, start);
  EXPECT_LE(+block->segments[0].end_ntp, start + (NtpTime{kSeconds} << 32));
  EXPECT_GT(block->segments[0].confidence, 0.5f);

  PvadEvent event{};
  // The enrolment was set before the first frame, so its event is the first in the queue.
  ASSERT_EQ(CallSlot<int32_t>(slots, 6, &event), 0);
  EXPECT_EQ(event.type, PvadEventType::EnrollmentSet);
  // A null event pointer is answered with -1.
  EXPECT_EQ(CallSlot<int32_t>(slots, 6, nullptr), -1);
}

}  // namespace
}  // namespace quorvelex
