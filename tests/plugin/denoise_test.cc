/*
 * Checks the plugin's IDenoiseProcessing modules, with the TEST_P tests run for both the threaded
 * and the synchronous kind. Start makes an initialised module in a given mode, and Run3 sends it
 * three synthetic voices and collects the result, so whole outputs can be compared between modes,
 * levels and kinds. A fresh module first fades the host's audio out, is silent for a frame or two
 * and then fades the processed signal in. DenoiseBuffers::SwitchIn takes a module past that phase;
 * the tests of the phase itself leave the call out.
 */
#include "quorvelex/denoise.h"

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/allocations.h"
#include "support/cpu_levels.h"
#include "support/denoise_driver.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::CallSlot;
using test::DenoiseBuffers;
using testing::Each;
using Signal = std::vector<int16_t>;
using enum DenoiseFrameStatus;

constexpr CpuFeatureLevel kLevel = CpuFeatureLevel::Avx2;
// Long enough for the whole switch-in. The synchronous kind fades out for 5 frames, is silent for
// 2 and fades in for 5, so frame 12 is its first at full gain. The threaded kind may start 2
// frames late but is silent for 1, which makes it frame 13 at the latest.
constexpr int kFrames = 16;

// Host and plugin are built separately and share these structs, so the offsets are pinned by
// number: a member that moves stops the build instead of making one side read the wrong bytes.
static_assert(offsetof(DenoiseFrameIn, sample_count) == 24);
static_assert(offsetof(DenoiseFrameIn, frame_value) == 28);
static_assert(offsetof(DenoiseFrameIn, frame_flag) == 32);
static_assert(offsetof(DenoiseFrameIn, time_stamp) == 36);
static_assert(offsetof(DenoiseFrameOut, queued_ms) == 24);
static_assert(offsetof(DenoiseFrameOut, running) == 28);
static_assert(offsetof(DenoiseFrameOut, frame_value) == 32);
static_assert(offsetof(DenoiseFrameOut, mask_re) == 40);
static_assert(offsetof(DenoiseFrameOut, mask_im) == 48);
static_assert(offsetof(DenoiseFrameOut, time_stamp) == 56);

// Modes in these tests count from 0, while SetMode counts from 1, hence mode + 1. With false as
// its second argument SetMode only takes effect at the next Init, so it has to come first.
test::Module<IDenoiseProcessing> Start(ModuleKind kind, DenoiseMode mode,
                                       CpuFeatureLevel level = kLevel) {
  auto module = test::CreateModule<IDenoiseProcessing>(kind);
  module->SetMode(mode + 1, false);
  EXPECT_TRUE(module->Init(level));
  return module;
}

Signal Voice(int stream) { return test::SyntheticVoice(kFrames * kFrameSamples, stream + 1); }

// What each stream's Voice becomes after the switch-in.
std::array<Signal, 3> Run3(IDenoiseProcessing& module, uint8_t frame_flag = 0) {
  const std::array voices = {Voice(0), Voice(1), Voice(2)};
  DenoiseBuffers buffers(3);
  // Done before anything is collected, so that the outputs hold no fade or silence and two runs
  // can be compared sample by sample.
  buffers.SwitchIn(module);
  buffers.in.frame_flag = frame_flag;
  std::array<Signal, 3> outputs;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int s = 0; s < 3; ++s) buffers.Load(voices[s], frame, s);
    buffers.Exchange(module);
    for (int s = 0; s < 3; ++s) {
      outputs[s].insert(outputs[s].end(), buffers.samples[s].begin(), buffers.samples[s].end());
    }
  }
  return outputs;
}

// Blind to level: a trained set may lower a synthetic voice, but must keep it in its stream.
double SnrAfterDelay(const Signal& output, const Signal& input) {
  // Pairs output[i + kDenoiseDelaySamples] with input[i]; dropping the output's head and the
  // input's tail leaves spans of equal length.
  return test::ScaleInvariantSnrDb(std::span(output).subspan(kDenoiseDelaySamples),
                                   std::span(input).first(input.size() - kDenoiseDelaySamples));
}

// Checks one frame of a fade whose gain starts at `gain` / 65536 and moves by `slope` per sample.
void ExpectRamp(const DenoiseBuffers::Frame& heard, const DenoiseBuffers::Frame& source, int gain,
                int slope) {
  for (int i = 0; i < kFrameSamples; ++i) {
    // A gain of 65536 leaves a sample as it is, and the division truncates toward zero. The
    // extreme product, -32768 * 65536, is -2^31 and just fits an int.
    ASSERT_EQ(heard[i], source[i] * (gain + slope * i) / 65536) << "sample " << i;
  }
}

// Gains at which the frames of a fade begin: 65536 / 5 is 13107.2, cut to 13107, and four of those
// make 52428. At 81 per sample, a frame of 160 falls from 65536 to 65536 - 81 * 159 = 52657, just
// above the next frame's 52428.
constexpr int kFifths[] = {0, 13107, 26214, 39321, 52428, 65536};

class DenoiseKindTest : public testing::TestWithParam<ModuleKind> {};

// Calls methods by their number in the virtual table, so a reordered interface fails here even
// though it compiles. The calls cover slots 0 to 3 and 6 to 8; SlotOf checks the numbers of the
// other six without calling them.
TEST_P(DenoiseKindTest, AnswersByPosition) {
  const auto module = test::CreateModule<IDenoiseProcessing>(GetParam());
  DenoiseBuffers buffers;
  buffers.in.frame_value = 0.25f;
  EXPECT_EQ(CallSlot<int32_t>(module.get(), 3, 3u, false), 0);
  EXPECT_TRUE(CallSlot<bool>(module.get(), 0, 63u));
  CallSlot<int32_t>(module.get(), 6, &buffers.in);
  ASSERT_TRUE(test::Eventually([&] { return CallSlot<uint32_t>(module.get(), 8) == 160; }));
  EXPECT_EQ(CallSlot<int32_t>(module.get(), 7, &buffers.out, 160), 0);
  EXPECT_EQ(buffers.out.frame_value, 0.25f);
  EXPECT_EQ(CallSlot<int32_t>(module.get(), 2, nullptr, nullptr), -1);
  EXPECT_TRUE(CallSlot<bool>(module.get(), 1));

  using I = IDenoiseProcessing;
  using test::SlotOf;
  EXPECT_THAT(
      (std::array{SlotOf(&I::SetSpeakerEmbedding), SlotOf(&I::Reserved), SlotOf(&I::GetStatistics),
                  SlotOf(&I::ResetState), SlotOf(&I::GetStateIndex), SlotOf(&I::SetFeatureSink)}),
      testing::ElementsAre(4, 5, 9, 10, 11, 12));
  EXPECT_EQ(SlotOf(&IDenoiseFeatureSink::OnEncoderFeatures), 1);
}

TEST_P(DenoiseKindTest, CarriesThreeStreamsInEveryModeWithoutAllocating) {
  for (DenoiseMode mode = 0; mode <= kLastDenoiseMode; ++mode) {
    SCOPED_TRACE(mode);
    const auto module = Start(GetParam(), mode);
    const std::array<Signal, 3> outputs = Run3(*module);
    // The aggressive set keeps the synthetic voice at 15 dB; another stream's voice scores below 0.
    // The upper streams take the top bins' mean gain frame by frame, which the trained close-talker
    // and aggressive sets hold lower and less steady on this voice: 5.5 to 7 dB there.
    EXPECT_GT(SnrAfterDelay(outputs[0], Voice(0)), 10);
    for (int s = 1; s < 3; ++s) EXPECT_GT(SnrAfterDelay(outputs[s], Voice(s)), 3) << s;

    DenoiseBuffers buffers(3);
    const auto more_frames = [&] {
      buffers.Exchange(*module);
      module->ProcessFrame(&buffers.in, &buffers.out);
    };
    EXPECT_EQ(test::CountAllocations(std::ref(more_frames)), 0);
  }
}

// The builds of a quantized network differ only in the last bits of its float layers. Where those
// bits carry a value across a code's rounding edge in one build, the samples about it move by a few
// steps, more where a set's codes run to thousands of steps; a miswired layer of one build moves
// every sample, far beyond the 40 dB at which the builds must agree.
TEST_P(DenoiseKindTest, TheQuantizedModesCarryTheUpperBandsInEveryBuild) {
  for (const DenoiseMode mode : {1, 3, 4, 8, 10, 11, 12, 14}) {
    SCOPED_TRACE(mode);
    const std::array<Signal, 3> reference = Run3(*Start(GetParam(), mode));
    for (const CpuFeatureLevel level : {CpuFeatureLevel::None, CpuFeatureLevel::Sse41}) {
      if (!test::ProcessorHas(level)) continue;
      SCOPED_TRACE(static_cast<uint32_t>(level));
      const std::array<Signal, 3> outputs = Run3(*Start(GetParam(), mode, level));
      for (int s = 0; s < 3; ++s) {
        // The trained default set also takes out the noise under the synthetic voice.
        EXPECT_GT(SnrAfterDelay(outputs[s], Voice(s)), 10) << s;
        EXPECT_GT(test::SnrDb(outputs[s], reference[s]), 40) << "stream " << s;
      }
    }
  }
}

TEST_P(DenoiseKindTest, ModesChangeAtInitOrAtOnceAndBadOnesNever) {
  const auto output_of = [&](DenoiseMode mode) { return Run3(*Start(GetParam(), mode)); };
  const auto initial = output_of(GetParam() == ModuleKind::Denoise ? 3 : 0);
  const auto module = test::CreateModule<IDenoiseProcessing>(GetParam());
  ASSERT_TRUE(module->Init(kLevel));
  // Numbers 0 and 18 are refused although they ask for an immediate change. Number 5 is valid but
  // waits: the run still gives the initial mode, and only the one after the next Init gives mode
  // 4, which is number 5 counted from 0.
  module->SetMode(0, true);
  module->SetMode(18, true);
  module->SetMode(5, false);
  EXPECT_EQ(Run3(*module), initial);

  ASSERT_TRUE(module->Init(kLevel));
  EXPECT_EQ(Run3(*module), output_of(4));

  ASSERT_TRUE(module->Init(kLevel));
  module->SetMode(3, true);
  EXPECT_EQ(Run3(*module), output_of(2));

  // The equalities above would prove little if all modes sounded alike, so these two pairs must
  // differ; modes 1 and 8 must match exactly.
  EXPECT_NE(output_of(2), output_of(5));
  EXPECT_NE(output_of(3), output_of(4));
  EXPECT_EQ(output_of(1), output_of(8));
}

TEST_P(DenoiseKindTest, PushedFramesSwitchInAndKeepTheirStamps) {
  const auto module = Start(GetParam(), 0);
  DenoiseBuffers buffers(2);
  DenoiseBuffers::Frame raw;
  raw.fill(-20000);
  std::vector<bool> shifted;
  std::vector<DenoiseBuffers::Frame> heard;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    buffers.samples.fill(raw);
    buffers.in.time_stamp = frame * 480;
    buffers.Exchange(*module);
    // Unsigned arithmetic makes this hold at frame 0 too: a shifted stamp wraps below 0, and
    // subtracting it from 0 gives the shift back.
    EXPECT_THAT(frame * 480 - buffers.out.time_stamp, testing::AnyOf(0u, kDenoiseStampShift));
    shifted.push_back(buffers.out.time_stamp != frame * 480);
    heard.push_back(buffers.samples[1]);
  }
  EXPECT_EQ(buffers.out.running, 1);

  // The worker's first frame or two are out before a host call can begin the switch-in.
  const int start = std::find(shifted.begin(), shifted.end(), false) - shifted.begin();
  const int silent = GetParam() == ModuleKind::Denoise ? 1 : 2;
  ASSERT_LE(start, GetParam() == ModuleKind::Denoise ? 2 : 0);
  // What the network makes of the steady input once faded in: the trained set lowers it.
  const double settled = heard.back()[0];
  ASSERT_LT(settled, -1000);
  for (int i = 0; start + i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const DenoiseBuffers::Frame& frame = heard[start + i];
    // Counts frames within the fade-in and is negative before it. For the synchronous kind, i = 7
    // gives 7 - 5 - 2 = 0, the first frame with a shifted stamp; from 5 on the gain is full.
    const int fade_in = i - 5 - silent;
    EXPECT_EQ(shifted[start + i], fade_in >= 0);
    if (i < 5) {
      ExpectRamp(frame, raw, kFifths[5 - i], -81);
    } else if (fade_in < 0) {
      EXPECT_THAT(frame, Each(0));
    } else {
      EXPECT_NEAR(frame[0], settled * std::min(fade_in, 5) / 5, 0.1 * -settled);
    }
  }
}

TEST_P(DenoiseKindTest, AFullOutputQueueDropsWholeFrames) {
  const auto module = Start(GetParam(), 3);
  DenoiseBuffers buffers;
  buffers.SwitchIn(*module);
  for (int frame = 0; frame < 23; ++frame) {
    buffers.in.frame_value = frame;
    module->PushFrame(&buffers.in);
    ASSERT_TRUE(test::Eventually(
        [&] { return module->AvailableSamples() == std::min(frame + 1, 20) * 160u; }));
  }
  module->Stop();
  // Frames queued before Stop can still be pulled. They come out as 0 to 19, so it is the newest,
  // 20 to 22, that were dropped. The 21st pull finds nothing left and gives the value 0 and a zero
  // mask.
  for (int frame = 0; frame < 21; ++frame) {
    module->PullFrame(&buffers.out, kFrameSamples);
    EXPECT_EQ(buffers.out.frame_value, frame % 20);
  }
  EXPECT_THAT(buffers.mask_re, Each(0.0f));
}

TEST_P(DenoiseKindTest, RefusesWhatWouldCrashAndChangesNothing) {
  const auto module = Start(GetParam(), 3);
  DenoiseBuffers buffers(3);
  // This one queued frame is the witness: the refused calls below must neither take it nor add
  // another.
  module->PushFrame(&buffers.in);
  ASSERT_TRUE(test::Eventually([&] { return module->AvailableSamples() == kFrameSamples; }));

  const DenoiseFrameIn empty_in = {.sample_count = kFrameSamples};
  DenoiseFrameOut empty_out = {};
  EXPECT_EQ(module->PushFrame(nullptr), NoOutput);
  EXPECT_EQ(module->PushFrame(&empty_in), NoOutput);
  EXPECT_EQ(module->ProcessFrame(&empty_in, &buffers.out), NoOutput);
  EXPECT_EQ(module->ProcessFrame(&buffers.in, &empty_out), NoOutput);
  module->PullFrame(nullptr, kFrameSamples);
  module->PullFrame(&empty_out, kFrameSamples);
  module->PullFrame(&buffers.out, -1);
  module->SetSpeakerEmbedding(nullptr);
  if (GetParam() == ModuleKind::Denoise) {
    for (const int16_t count : {-1, 0, 159, 161, 32767}) {
      buffers.in.sample_count = count;
      EXPECT_EQ(module->PushFrame(&buffers.in), NoOutput);
      EXPECT_EQ(module->ProcessFrame(&buffers.in, &buffers.out), NoOutput);
    }
  }
  EXPECT_EQ(module->AvailableSamples(), 160u);

  buffers.out.samples2 = nullptr;
  module->PullFrame(&buffers.out, INT32_MAX);
  EXPECT_EQ(module->AvailableSamples(), GetParam() == ModuleKind::Denoise ? 0u : 160u);
}

TEST_P(DenoiseKindTest, InitWithoutMemoryFailsAndCanBeRepeated) {
  if (!test::kCanFailAllocations) GTEST_SKIP();
  const auto module = test::CreateModule<IDenoiseProcessing>(GetParam());
  // Fails the first allocation of Init, then the second, and so on, until Init succeeds without
  // reaching the chosen index. If it made three, indices 0 to 2 would fail and 3 would succeed.
  // Keeping the same module shows that a failed attempt does not spoil a later one.
  for (int index = 0;; ++index) {
    bool started;
    module->Stop();
    const bool failed = test::FailAllocation(index, [&] { started = module->Init(kLevel); }).failed;
    ASSERT_EQ(started, !failed) << index;
    if (started) break;
  }
  // As a module that never failed: the default set keeps the synthetic voice, less its noise.
  EXPECT_GT(SnrAfterDelay(Run3(*module)[0], Voice(0)), 10);
}

// The Presenter modes report their level models, decide on every tenth frame, and forget their
// decisions on ResetState.
TEST_P(DenoiseKindTest, ThePresenterModesAnswerTheirThreeQueries) {
  for (const DenoiseMode mode : {10, 11, 12, 14}) {
    SCOPED_TRACE(mode);
    const auto module = Start(GetParam(), mode);
    std::array<int32_t, 2> indices{-1, -1};
    std::array<int32_t, 4> means{}, weights{}, variances{};
    const auto statistics = [&] {
      EXPECT_EQ(
          module->GetStatistics(indices.data(), means.data(), weights.data(), variances.data()), 0);
    };
    statistics();
    EXPECT_THAT(indices, testing::ElementsAre(0, 0));
    EXPECT_THAT(means, testing::ElementsAre(250, 450, -440, -250));
    EXPECT_THAT(weights, Each(50));
    EXPECT_THAT(variances, Each(1440));
    EXPECT_EQ(module->GetStatistics(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(module->GetStateIndex(), 0u);

    Run3(*module);
    statistics();
    EXPECT_THAT(indices, testing::ElementsAre(1, 1));
    EXPECT_NE(means, (std::array<int32_t, 4>{250, 450, -440, -250}));
    EXPECT_EQ(module->ResetState(), 0);
    statistics();
    EXPECT_THAT(indices, testing::ElementsAre(0, 0));
    EXPECT_THAT(means, testing::ElementsAre(250, 450, -440, -250));
  }
  // Any other network answers 0 and writes nothing.
  const auto module = Start(GetParam(), 3);
  std::array<int32_t, 2> indices{-1, -1};
  EXPECT_EQ(module->GetStatistics(indices.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_THAT(indices, Each(-1));
}

// The names go by position in Values, so a new order there needs the lambda changed too.
INSTANTIATE_TEST_SUITE_P(, DenoiseKindTest,
                         testing::Values(ModuleKind::Denoise, ModuleKind::DenoiseSync),
                         [](const auto& kind) { return kind.index == 0 ? "Threaded" : "Sync"; });

TEST(DenoiseSync, ProcessFrameFadesTheCallersBufferOutAndTheProcessedSignalIn) {
  // The reference goes through its switch-in first, and then gets a new network.
  const auto reference = Start(ModuleKind::DenoiseSync, 2);
  DenoiseBuffers processed;
  processed.SwitchIn(*reference);
  // Number 1 is mode 0, the mode of the module under test. The new network meets the voice from
  // its first frame, as the other module's does, but its output is already past the fades.
  reference->SetMode(1, true);

  const auto module = Start(ModuleKind::DenoiseSync, 0);
  DenoiseBuffers buffers;
  DenoiseBuffers::Frame own;
  own.fill(-32768);
  const Signal voice = Voice(0);
  for (int frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    processed.Load(voice, frame);
    ASSERT_EQ(reference->ProcessFrame(&processed.in, &processed.out), Ok);
    buffers.in.samples1 = &voice[frame * kFrameSamples];
    buffers.in.frame_flag = 1;  // which this kind ignores
    buffers.samples[0] = own;
    ASSERT_EQ(module->ProcessFrame(&buffers.in, &buffers.out), Ok);

    if (frame < 5) {
      ExpectRamp(buffers.samples[0], own, kFifths[5 - frame], -81);
    } else {
      // Frames 5 and 6 have gain and slope 0, which is silence. Frame 7 climbs from 0 to 81 * 159
      // = 12879, frame 8 starts at 13107, and from frame 12 on the samples must equal the
      // reference's.
      ExpectRamp(buffers.samples[0], processed.samples[0], kFifths[std::clamp(frame - 7, 0, 5)],
                 frame >= 7 && frame < 12 ? 81 : 0);
    }
    EXPECT_EQ(buffers.out.time_stamp, frame < 7 ? 0u : -1056u);
    // Equal from frame 0 on, so the network already runs while its output is not yet heard.
    EXPECT_EQ(buffers.mask_im, processed.mask_im);
  }
}

TEST(Denoise, OnlyTheThreadedKindHonoursTheFrameFlag) {
  for (const DenoiseMode mode : {3, 4}) {
    const std::array<Signal, 3> outputs = Run3(*Start(ModuleKind::Denoise, mode), 1);
    for (int s = 0; s < 3; ++s) {
      const Signal voice = Voice(s);
      for (size_t i = kDenoiseDelaySamples; i < voice.size(); ++i) {
        // With the flag set, the threaded kind returns the voice itself, delayed and within 1 step
        // per sample, whatever the mode's network would have done.
        ASSERT_NEAR(outputs[s][i], voice[i - kDenoiseDelaySamples], 1);
      }
    }
    EXPECT_EQ(Run3(*Start(ModuleKind::DenoiseSync, mode), 1),
              Run3(*Start(ModuleKind::Denoise, mode), 0));
  }
}

TEST(Denoise, StreamThreeAloneIsProcessedOnlyByTheSynchronousKind) {
  for (const ModuleKind kind : {ModuleKind::Denoise, ModuleKind::DenoiseSync}) {
    const auto module = Start(kind, 0);
    DenoiseBuffers buffers(3);
    buffers.in.samples2 = nullptr;
    buffers.SwitchIn(*module);
    buffers.samples[2].fill(1000);
    buffers.Exchange(*module);
    EXPECT_EQ(buffers.samples[2][0] == 1000, kind == ModuleKind::Denoise);
  }
}

TEST(DenoiseThreaded, KeepsWorkingWhileAnotherThreadReconfiguresIt) {
  const auto module = Start(ModuleKind::Denoise, 3);
  std::atomic<bool> done = false;
  std::thread audio([&] {
    DenoiseBuffers buffers(3);
    while (!done) module->ProcessFrame(&buffers.in, &buffers.out);
  });
  const std::vector<float> embedding = test::RandomFloats(kSpeakerEmbeddingSize, 1);
  for (uint32_t round = 0; round < 36; ++round) {
    std::array<int32_t, 14> figures;
    module->SetSpeakerEmbedding(embedding.data());
    module->SetMode(round % 18, true);
    // The 14 figures lie end to end: 2 indices from 0, 4 means from 2, 4 weights from 6 and 4
    // variances from 10.
    module->GetStatistics(&figures[0], &figures[2], &figures[6], &figures[10]);
    module->ResetState();
    module->SetFeatureSink(nullptr);
    // The periods differ so that the audio thread meets the module both running and stopped: round
    // 7 stops it and round 10 starts it again.
    if (round % 7 == 0) module->Stop();
    if (round % 5 == 0) module->Init(kLevel);
  }
  done = true;
  audio.join();

  // The audio thread must be joined before this, or its frames would mix with those of Run3.
  // Nothing the loop left behind may show after Init: the output must equal a fresh module's.
  module->Stop();
  module->SetMode(4, false);
  ASSERT_TRUE(module->Init(kLevel));
  EXPECT_EQ(Run3(*module), Run3(*Start(ModuleKind::Denoise, 3)));
}

}  // namespace
}  // namespace quorvelex
