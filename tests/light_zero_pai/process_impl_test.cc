// The module, with scripted networks and a clock that the test sets.

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "light_zero_pai/light_zero_pai_process_impl.h"
#include "support/allocations.h"
#include "support/wait.h"

namespace quorvelex::webrtc {
namespace {

using Samples = std::vector<int16_t>;

// Scores of a noisy talker, which the detector gate takes for the condition it looks for.
constexpr LightZeroPAIScores kNoisyScores = {.sig = 2.0f, .bak = 2.0f, .ovr = 2.0f, .vad = 0.5f};
constexpr int kFirstDetectorActivation = 18 * 20 + 1;  // frames: its 19th step

struct Script {
  std::atomic<float> sig = kNoisyScores.sig;  // the rest as in kNoisyScores
  std::atomic<int> denoised_shift = 3;        // the denoiser takes 18 dB
  std::atomic<int> allowed = 1 << 30;         // the frames that the analyser may finish
  std::atomic<int> entered = 0;
  std::atomic<int> builds = 0;
  std::atomic<int> resets = 0;
  std::vector<LightZeroPAIFrame> frames;  // written by the worker before `entered` moves
};

class ScriptedAnalyser final : public LightZeroPAIAnalyser {
 public:
  explicit ScriptedAnalyser(Script& script) : script_(script) {}

  void Build(CpuFeatureLevel) override { ++script_.builds; }
  void Reset() override { ++script_.resets; }
  void Analyse(const LightZeroPAIFrame& frame, LightZeroPAIFrameAnalysis& analysis) override {
    if (script_.frames.size() < script_.frames.capacity()) script_.frames.push_back(frame);
    const int number = script_.entered++;
    script_.allowed.wait(number);
    const int shift = script_.denoised_shift;
    std::transform(frame.streams[0].begin(), frame.streams[0].end(), analysis.denoised.begin(),
                   [shift](int16_t sample) { return static_cast<int16_t>(sample >> shift); });
    analysis.scores = kNoisyScores;
    analysis.scores.sig = script_.sig;
  }

 private:
  Script& script_;
};

class Observer final : public LightZeroPAIObserver {
 public:
  explicit Observer(ILightZeroPAI& module) : module_(module) {}
  void OnActivated(int32_t activated) override {
    ++calls;
    argument = activated;
    // The module's locks let it be called from here.
    module_.GetDecisionState(&state);
    module_.GetInfo(&status);
  }

  std::atomic<int> calls = 0;
  int32_t argument = 0;
  LightZeroPAIDecisionState state{};
  LightZeroPAIStatus status{};

 private:
  ILightZeroPAI& module_;
};

class LightZeroPAIModuleTest : public testing::Test {
 protected:
  LightZeroPAIModuleTest() { script_.frames.reserve(64); }
  ~LightZeroPAIModuleTest() override { script_.allowed = 1 << 30; }

  // Pushes frames one at a time and waits for each, as a host that loses none.
  void Run(int frames, const int16_t* stream2 = nullptr) {
    for (int f = 0; f < frames; ++f) {
      const int before = script_.entered;
      module_.PushAudio(frame_.data(), stream2, nullptr, kFrameSamples, 0);
      ASSERT_TRUE(test::Eventually([&] { return script_.entered > before; }));
    }
    // The last one is analysed; wait until its step and its observer call are done too.
    LightZeroPAIDecisionState state;
    module_.GetDecisionState(&state);
  }

  LightZeroPAIStatus Status() {
    LightZeroPAIStatus status{};
    module_.GetInfo(&status);
    return status;
  }

  Script script_;
  std::atomic<int64_t> now_us_ = 100'000'000;
  LightZeroPAIProcessImpl module_{CpuFeatureLevel::None, [this] { return now_us_.load(); },
                                  std::make_unique<ScriptedAnalyser>(script_)};
  Samples frame_ = Samples(kFrameSamples, 8000);
};

TEST_F(LightZeroPAIModuleTest, TheObserverHearsOnceInTheModulesLife) {
  Observer observer(module_);
  module_.SetObserver(&observer);
  module_.SetEnabled(true);
  Run(kFirstDetectorActivation - 1);
  EXPECT_EQ(observer.calls, 0);
  EXPECT_EQ(Status().detector_active, 0u);
  Run(1);
  EXPECT_EQ(observer.calls, 1);
  EXPECT_EQ(observer.argument, 1);
  EXPECT_EQ(observer.status.combined_active, 1u);
  EXPECT_EQ(observer.state.sequence, 3u);  // codes at steps 6, 11 and 16
  LightZeroPAIDetectorState detector;
  module_.GetDetectorState(&detector);
  EXPECT_EQ(detector.recent_active, 1u);
  EXPECT_FLOAT_EQ(detector.mean_mos_sig, 2.0f);

  // The flag falls and rises again, and across a disable and an enable.
  script_.sig = 3.5f;
  Run(12 * 20);
  EXPECT_EQ(Status().combined_active, 0u);
  script_.sig = kNoisyScores.sig;
  Run(12 * 20);
  EXPECT_EQ(Status().combined_active, 1u);
  module_.SetEnabled(false);
  module_.SetEnabled(true);
  EXPECT_EQ(Status().valid, 0u);
  Run(kFirstDetectorActivation);
  EXPECT_EQ(Status().combined_active, 1u);
  EXPECT_EQ(observer.calls, 1);
}

TEST_F(LightZeroPAIModuleTest, StepsReportTheHostConditionAndItsEdges) {
  const int64_t now_ms = now_us_ / 1000;
  LightZeroPAIHostInfo info = {.tag = 77,
                               .time_b_ms = now_ms - 100,
                               .time_a_ms = now_ms - 800,
                               .state = 1,
                               .flag_c = 1,
                               .flag_b = 1,
                               .flag_a = 1,
                               .level = -5.0f,
                               .prob_valid = 1,
                               .prob = 0.8f};
  module_.SetInfo(&info);
  module_.SetInfo(nullptr);
  module_.SetEnabled(true);
  module_.SetInfo(&info);  // enabling forgot it
  Run(1);
  LightZeroPAIStatus status = Status();
  EXPECT_EQ(status.step_count, 1u);
  EXPECT_EQ(status.tag, 77u);
  EXPECT_EQ(status.valid, 1u);
  EXPECT_EQ(status.host_condition, 1u);
  EXPECT_EQ(status.host_condition_edge, 1);
  Run(20);
  EXPECT_EQ(Status().step_count, 2u);
  EXPECT_EQ(Status().host_condition_edge, 0);

  // Time a falls out of date after 800 ms.
  now_us_ += 1000;
  Run(20);
  status = Status();
  EXPECT_EQ(status.host_condition, 0u);
  EXPECT_EQ(status.host_condition_edge, -1);

  // The first code comes at the sixth step: byte 0 needs only time b.
  Run(3 * 20);
  LightZeroPAIDecisionState decision;
  module_.GetDecisionState(&decision);
  EXPECT_EQ(decision.sequence, 1u);
  EXPECT_EQ(decision.code & 0xffffffu, 0x0c0301u);  // prob 0.8, level -5, state 1
}

TEST_F(LightZeroPAIModuleTest, PushesNeitherWaitNorAllocateAndDropWholeFramesWhenFull) {
  module_.SetEnabled(true);
  script_.allowed = 0;
  module_.PushAudio(frame_.data(), nullptr, nullptr, kFrameSamples, 0);
  ASSERT_TRUE(test::Eventually([&] { return script_.entered == 1; }));
  // The worker is inside a frame. Twenty more fill the queue, and the rest are dropped.
  const auto push = [&] {
    for (int f = 0; f < 25; ++f) {
      module_.PushAudio(frame_.data(), frame_.data(), frame_.data(), kFrameSamples, 0);
    }
  };
  EXPECT_EQ(test::CountOwnAllocations(push), 0);
  script_.allowed = 1 << 30;
  script_.allowed.notify_all();
  ASSERT_TRUE(test::Eventually([&] { return script_.entered == 21; }));
  Run(1);
  EXPECT_EQ(script_.entered, 22);
}

TEST_F(LightZeroPAIModuleTest, FramesCarryTheirStreamsAndWaitForAllTheirSamples) {
  module_.SetEnabled(true);
  Samples ramp(kFrameSamples);
  for (int i = 0; i < kFrameSamples; ++i) ramp[i] = static_cast<int16_t>(i);
  const Samples upper(kFrameSamples, -7);
  module_.PushAudio(ramp.data(), nullptr, nullptr, kFrameSamples - 1, 0);
  module_.PushAudio(&ramp[kFrameSamples - 1], upper.data(), nullptr, 1, 1);
  module_.PushAudio(ramp.data(), upper.data(), nullptr, kFrameSamples, 1);
  ASSERT_TRUE(test::Eventually([&] { return script_.entered == 2; }));
  Run(0);
  ASSERT_EQ(script_.frames.size(), 2u);
  const LightZeroPAIFrame& first = script_.frames[0];
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), first.streams[0].begin()));
  EXPECT_FALSE(first.stream2_present);
  const LightZeroPAIFrame& second = script_.frames[1];
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), second.streams[0].begin()));
  EXPECT_TRUE(second.stream2_present);
  EXPECT_FALSE(second.stream3_present);
  EXPECT_TRUE(second.low_latency);
  EXPECT_THAT(second.streams[2], testing::Each(0));
}

TEST_F(LightZeroPAIModuleTest, RefusedCallsChangeNothing) {
  module_.PushAudio(frame_.data(), nullptr, nullptr, kFrameSamples, 0);  // still disabled
  module_.SetEnabled(true);
  module_.SetEnabled(true);
  EXPECT_EQ(script_.builds, 1);
  EXPECT_EQ(script_.resets, 1);
  module_.PushAudio(nullptr, frame_.data(), nullptr, kFrameSamples, 0);
  module_.PushAudio(frame_.data(), nullptr, nullptr, 0, 0);
  module_.PushAudio(frame_.data(), nullptr, nullptr, -160, 0);
  Run(1);
  EXPECT_EQ(script_.entered, 1);
  EXPECT_FALSE(module_.GetInfo(nullptr));
  module_.GetDecisionState(nullptr);
  module_.GetDetectorState(nullptr);

  module_.SetEnabled(false);
  EXPECT_FALSE(module_.IsEnabled());
  module_.PushAudio(frame_.data(), nullptr, nullptr, kFrameSamples, 0);
  module_.SetEnabled(true);
  Run(1);
  EXPECT_EQ(script_.entered, 2);
  EXPECT_EQ(script_.builds, 1);
  EXPECT_EQ(script_.resets, 3);
}

}  // namespace
}  // namespace quorvelex::webrtc
