// The diarize command's feeding, with the real module and its networks.
#include "host/diarization_feed.h"

#include <vector>

#include <gtest/gtest.h>

#include "quorvelex/audio_format.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"

namespace host {
namespace {

using quorvelex::ISpeakerDiarizationProcess;
using quorvelex::ModuleKind;

// Unbroken speech from a cold start is analysed in 3 s windows every 0.75 s: frames 1 to 300 once
// frame 330 is read, 76 to 375 at frame 405, and so on. At frame 1005 the tenth analysis covers
// 676 to 975, and the flush analyses the 255 frames that remain, 751 to 1005. A frame lost
// anywhere shifts the numbers and the count of what follows.
TEST(DiarizationFeed, LosesNoFrameAtTheFastestSpeed) {
  constexpr size_t kFrames = 1005;
  DiarizationListener listener;  // outlives the module's workers
  const auto module =
      quorvelex::test::CreateModule<ISpeakerDiarizationProcess>(ModuleKind::SpeakerDiarization);
  int32_t error = 0;
  ASSERT_TRUE(module->Init(63, 0, 0, &error, &listener, false));
  ASSERT_TRUE(module->StartProcessing());
  const std::vector<int16_t> voice =
      quorvelex::test::SyntheticVoice(kFrames * quorvelex::kFrameSamples);
  const std::vector<float> speech(kFrames, 1.0f);
  // The queue gives 3 s of slack: 30 ms of the segmentation thread's time at the fastest speed.
  // A sanitized build on a loaded machine can be held up for longer than that, so it feeds slower.
#ifdef QUORVELEX_SANITIZED
  constexpr double kSpeed = 10.0;
#else
  constexpr double kSpeed = 100.0;
#endif
  EXPECT_EQ(FeedMeeting(*module, listener, voice, speech, kSpeed), 0);
  EXPECT_EQ(listener.WaitForEnd(), DiarizationListener::End::kFinalReport);
  module->Stop();
  EXPECT_EQ(listener.analysed(), 11u);
  EXPECT_EQ(listener.last_end_frame(), kFrames);
  const std::vector<TimedSegment> segments = listener.segments();
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front().start_frame, 1u);
  EXPECT_EQ(segments.back().end_frame, kFrames + 1);
}

}  // namespace
}  // namespace host
