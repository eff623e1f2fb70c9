// The denoise modules, with networks whose pace and calls the tests set.

#include "denoise/denoise_processing_impl.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "denoise/denoise_processing_sync_impl.h"
#include "denoise/mask_shaping.h"
#include "support/denoise_driver.h"

namespace quorvelex::webrtc {
namespace {

using testing::Each;
using enum DenoiseFrameStatus;

struct Controls {
  void Allow(int frames) {
    allowed += frames;
    allowed.notify_all();
  }

  std::atomic<int> allowed = 0;  // the frames that the network may finish
  std::atomic<int> entered = 0;
  int32_t init_result = 0;
};

// Passes its input through, when it is allowed to.
class StallingNetwork final : public IDenoiseCalculate {
 public:
  explicit StallingNetwork(Controls& controls) : controls_(controls) {}

  int32_t Init(CpuFeatureLevel, const float*) override { return controls_.init_result; }
  bool Release() override { return true; }
  uint32_t GetStateIndex() override { return 7; }

  void Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) override {
    controls_.allowed.wait(controls_.entered++);
    PassSpectraThrough(input, output_.record());
    output = output_.record();
  }

 private:
  Controls& controls_;
  OwnedDenoiseOutput output_;
};

class ThreadedDenoiseTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.Init(CpuFeatureLevel::None)); }
  void TearDown() override { controls_.Allow(1000); }

  // Queues a frame without taking one, and waits until the worker has finished it.
  void GetAhead() {
    const uint32_t before = module_.AvailableSamples();
    module_.PushFrame(&buffers_.in);
    Finish(before);
  }

  void Finish(uint32_t samples_before) {
    controls_.Allow(1);
    ASSERT_TRUE(test::Eventually([&] { return module_.AvailableSamples() > samples_before; }));
  }

  DenoiseFrameStatus Process() {
    for (auto& stream : buffers_.samples) stream.fill(10000);
    return module_.ProcessFrame(&buffers_.in, &buffers_.out);
  }

  void ExpectNoFrame() {
    EXPECT_THAT(buffers_.samples[0], Each(10000));
    EXPECT_THAT(buffers_.mask_re, Each(1.0f));
    EXPECT_THAT(buffers_.mask_im, Each(0.0f));
    EXPECT_EQ(buffers_.out.frame_value, 1.0f);
  }

  Controls controls_;
  DenoiseProcessingImpl module_{
      [this](DenoiseMode) { return std::make_unique<StallingNetwork>(controls_); }};
  test::DenoiseBuffers buffers_{3};
};

TEST_F(ThreadedDenoiseTest, BeforeTheFirstOutputTheCallersAudioIsLeftAlone) {
  EXPECT_EQ(Process(), Ok);
  ExpectNoFrame();
  ASSERT_TRUE(test::Eventually([&] { return controls_.entered == 1; }));
  EXPECT_EQ(module_.PushFrame(&buffers_.in), NotStarted);
  EXPECT_EQ(module_.PushFrame(&buffers_.in), NotStarted);
  module_.PullFrame(&buffers_.out, kFrameSamples);
  EXPECT_EQ(buffers_.out.queued_ms, 20u);
  EXPECT_EQ(buffers_.out.running, 0);
}

TEST_F(ThreadedDenoiseTest, AStalledNetworkGivesMissesAndThenOverload) {
  // The output event is still set from this frame, and must not pass for another.
  GetAhead();
  module_.PullFrame(&buffers_.out, kFrameSamples);
  EXPECT_EQ(Process(), NoOutput);
  ExpectNoFrame();
  ASSERT_TRUE(test::Eventually([&] { return controls_.entered == 2; }));

  // Twenty more frames fit the queue. From then on a call is both a miss and an overrun.
  for (int call = 2; call <= 60; ++call) ASSERT_EQ(Process(), NoOutput) << call;
  EXPECT_EQ(Process(), Overloaded);
  EXPECT_EQ(buffers_.out.queued_ms, 200u);
  EXPECT_EQ(Process(), NoOutput);

  Finish(0);
  EXPECT_EQ(Process(), Ok);
}

TEST_F(ThreadedDenoiseTest, HostAndWorkerTakeTurnsAtTheFades) {
  buffers_.in.samples3 = nullptr;
  for (auto& stream : buffers_.samples) stream.fill(10000);
  GetAhead();
  // The host takes fade-out steps 0, 2 and 4, and hears silence until a frame from after that comes
  // back. The worker takes fade-in steps 0, 2 and 4, and the host 1 and 3 on top of the first two.
  const int first_samples[] = {10000, 6000, 2000, 0, 0, 0, 2400, 8000, 10000};
  for (int call = 0; call < std::ssize(first_samples); ++call) {
    SCOPED_TRACE(call);
    ASSERT_EQ(Process(), Ok);
    EXPECT_NEAR(buffers_.samples[1][0], first_samples[call], 2);
    EXPECT_EQ(buffers_.out.running, call >= 7);
    // The stream that never came in fades in as silence.
    if (call == 6) {
      EXPECT_THAT(buffers_.samples[2], Each(0));
    }
    Finish(0);
  }
}

TEST_F(ThreadedDenoiseTest, StopWaitsForTheFrameUnderWayAndInitStartsAFreshWorker) {
  Process();
  ASSERT_TRUE(test::Eventually([&] { return controls_.entered == 1; }));
  std::thread stopper([&] { module_.Stop(); });
  controls_.Allow(2);
  stopper.join();
  EXPECT_EQ(module_.AvailableSamples(), 160u);

  controls_.init_result = -1;
  EXPECT_FALSE(module_.Init(CpuFeatureLevel::None));
  EXPECT_EQ(module_.GetStateIndex(), 0u);
  controls_.init_result = 0;
  ASSERT_TRUE(module_.Init(CpuFeatureLevel::None));
  EXPECT_EQ(module_.GetStateIndex(), 7u);
  EXPECT_EQ(module_.AvailableSamples(), 0u);
  buffers_.Exchange(module_);
}

// What a network saw of the module that runs it.
struct Reentry {
  std::function<void()> during_frame;  // as a feature sink would call the module back
  std::vector<DenoiseMode> modes_built;
  int destroyed = 0;
  bool destroyed_during_frame = false;
  bool init_refused = false;
};

class CallingBackNetwork final : public IDenoiseCalculate {
 public:
  explicit CallingBackNetwork(Reentry& reentry) : reentry_(reentry) {}
  ~CallingBackNetwork() override { ++reentry_.destroyed; }

  int32_t Init(CpuFeatureLevel, const float*) override { return 0; }
  bool Release() override { return true; }

  void Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) override {
    Reentry& reentry = reentry_;
    const int destroyed = reentry.destroyed;
    if (reentry.during_frame) std::exchange(reentry.during_frame, nullptr)();
    reentry.destroyed_during_frame |= reentry.destroyed != destroyed;
    PassSpectraThrough(input, output_.record());
    output = output_.record();
  }

 private:
  Reentry& reentry_;
  OwnedDenoiseOutput output_;
};

template <class Module>
class ReentryTest : public testing::Test {};

using BothKinds = testing::Types<DenoiseProcessingImpl, DenoiseProcessingSyncImpl>;
TYPED_TEST_SUITE(ReentryTest, BothKinds);

// A call back from inside a frame may change the mode at once, but the network that is running
// stays until its frame is done, and the module is not rebuilt under it.
TYPED_TEST(ReentryTest, ACallFromInsideAFrameWaitsForItsEnd) {
  Reentry reentry;
  TypeParam module([&](DenoiseMode mode) {
    reentry.modes_built.push_back(mode);
    return std::make_unique<CallingBackNetwork>(reentry);
  });
  ASSERT_TRUE(module.Init(CpuFeatureLevel::None));
  reentry.during_frame = [&] {
    module.SetMode(2 + 1, true);
    reentry.init_refused = !module.Init(CpuFeatureLevel::None);
  };
  test::DenoiseBuffers buffers;
  buffers.Exchange(module);

  EXPECT_FALSE(reentry.destroyed_during_frame);
  EXPECT_TRUE(reentry.init_refused);
  constexpr DenoiseMode kFirstMode = std::is_same_v<TypeParam, DenoiseProcessingImpl> ? 3 : 0;
  EXPECT_EQ(reentry.modes_built, (std::vector<DenoiseMode>{kFirstMode, 2}));
  EXPECT_EQ(reentry.destroyed, 1);
  buffers.Exchange(module);
  EXPECT_EQ(reentry.modes_built.size(), 2u);
}

TEST(SwitchIn, WaitsForALaterFrameEvenWhereNumbersWrap) {
  for (const uint32_t newest : {0u, 0x7fffffffu, UINT32_MAX}) {
    SwitchIn switch_in;
    switch_in.Start();
    DenoiseFrame frame{};
    const auto step = [&](uint32_t number) {
      return switch_in.Step(frame.buffers(), frame, number, newest);
    };
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(step(newest + 1));
    EXPECT_FALSE(step(newest - 1));
    EXPECT_FALSE(step(newest));
    EXPECT_TRUE(step(newest + 1));
  }
}

}  // namespace
}  // namespace quorvelex::webrtc
