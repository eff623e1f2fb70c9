// The module's queue, life cycle and threads, with a network whose pace the test sets.

#include "lipsync/lipsync_processor.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/allocations.h"
#include "support/lipsync_observer.h"
#include "support/wait.h"

namespace quorvelex::quorvel {
namespace {

using testing::ElementsAre;

struct Controls {
  void Allow(int frames) {
    allowed += frames;
    allowed.notify_all();
  }

  std::atomic<int> allowed = 1000000;  // the frames that the network may finish
  std::atomic<int> entered = 0;
  std::atomic<int> models = 0;
  std::atomic<bool> out_of_memory = false;
  std::function<void()> during;  // once, on the worker, while it holds a frame
  std::mutex lock;
  std::vector<float> energies;  // of the newest frame of each window that was scored
};

// Scores as the real network does not; records what it is given.
class ScriptedCalculator final : public LipsyncModelCalculator {
 public:
  explicit ScriptedCalculator(Controls& controls)
      : LipsyncModelCalculator(kLipsyncKernelsPlain), controls_(controls) {}

  void Calculate(const FeatureWindow& features, ClassScores& scores, uint32_t* state) override {
    {
      std::lock_guard lock(controls_.lock);
      controls_.energies.push_back(features.back()[0]);
    }
    controls_.allowed.wait(controls_.entered++);
    if (controls_.during) std::exchange(controls_.during, nullptr)();
    scores.fill(0.0f);
    scores[2] = 1.0f;
    *state = 0;
  }

 private:
  Controls& controls_;
};

// The normalised log energies that a model sees for a run of constant frames.
std::vector<float> EnergiesOf(const std::vector<int16_t>& values) {
  MfccFrontEnd front_end;
  std::vector<float> energies;
  for (const int16_t value : values) {
    std::array<int16_t, kFrameSamples> samples;
    samples.fill(value);
    std::array<float, lipsync::kCepstra> cepstra;
    front_end.Compute(samples, cepstra);
    NormaliseCepstra(cepstra);
    energies.push_back(cepstra[0]);
  }
  return energies;
}

class LipsyncProcessorTest : public testing::Test {
 protected:
  // Frames of a constant value: their log energies rise with it.
  void Push(int16_t value, uint32_t size = sizeof(int16_t) * kFrameSamples) {
    std::array<int16_t, kFrameSamples> samples;
    samples.fill(value);
    const LipsyncFrame frame = {samples.data(), size, 0};
    EXPECT_EQ(module_.PushFrame(&frame), 0);
  }

  bool Start() {
    return module_.Init(CpuFeatureLevel::None, &observer_) && module_.StartProcessing();
  }

  [[nodiscard]] bool AwaitScored(int frames) {
    return test::Eventually([&] { return controls_.entered >= frames; });
  }

  std::vector<float> energies() {
    std::lock_guard lock(controls_.lock);
    return controls_.energies;
  }

  Controls controls_;
  test::RecordingLipsyncObserver observer_;
  LipsyncProcessor module_{[this](CpuFeatureLevel) {
    if (controls_.out_of_memory) throw std::bad_alloc();
    ++controls_.models;
    return std::make_unique<LipsyncModelHolder>(std::make_unique<ScriptedCalculator>(controls_));
  }};
};

TEST_F(LipsyncProcessorTest, TheQueueHoldsTwentyFramesInOrderAndDropsTheRest) {
  controls_.allowed = 0;
  ASSERT_TRUE(Start());
  Push(1000);
  ASSERT_TRUE(AwaitScored(1));
  for (int frame = 1; frame <= 21; ++frame) Push(static_cast<int16_t>(1000 + 100 * frame));
  controls_.Allow(100);
  ASSERT_TRUE(AwaitScored(21));
  Push(30000);
  ASSERT_TRUE(AwaitScored(22));
  // What the frames give in that order, without the 21st in the queue.
  std::vector<int16_t> values;
  for (int frame = 0; frame <= 20; ++frame)
    values.push_back(static_cast<int16_t>(1000 + 100 * frame));
  values.push_back(30000);
  EXPECT_EQ(energies(), EnergiesOf(values));
}

TEST_F(LipsyncProcessorTest, StopProcessingEmptiesTheQueue) {
  controls_.allowed = 0;
  ASSERT_TRUE(Start());
  Push(1000);
  ASSERT_TRUE(AwaitScored(1));
  for (int frame = 1; frame <= 5; ++frame) Push(static_cast<int16_t>(1000 + 100 * frame));
  // As a host call that comes while the worker computes: it waits for the frame, then empties the
  // queue.
  std::atomic<bool> stopped = false;
  controls_.during = [&] {
    EXPECT_TRUE(module_.StopProcessing());
    stopped = true;
  };
  controls_.Allow(100);
  ASSERT_TRUE(test::Eventually([&] { return stopped.load(); }));
  EXPECT_TRUE(module_.StartProcessing());
  Push(3000);
  ASSERT_TRUE(AwaitScored(2));

  // The model saw the first frame and then the last, and nothing between.
  EXPECT_EQ(energies(), EnergiesOf({1000, 3000}));
}

TEST_F(LipsyncProcessorTest, DropsNullFramesAndFramesOfTheWrongSize) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(module_.PushFrame(nullptr), 0);
  const LipsyncFrame no_samples = {nullptr, 320, 0};
  EXPECT_EQ(module_.PushFrame(&no_samples), 0);
  for (const uint32_t size : {0u, 318u, 322u, 640u}) Push(5000, size);
  Push(1000);
  ASSERT_TRUE(AwaitScored(1));
  Push(2000);
  ASSERT_TRUE(AwaitScored(2));
  EXPECT_EQ(energies().size(), 2u);
}

TEST_F(LipsyncProcessorTest, ProcessingNeedsInitAndASecondInitChangesNothing) {
  EXPECT_FALSE(module_.StartProcessing());
  EXPECT_FALSE(module_.StopProcessing());
  ASSERT_TRUE(Start());
  test::RecordingLipsyncObserver other;
  EXPECT_TRUE(module_.Init(CpuFeatureLevel::Avx, &other));
  EXPECT_EQ(controls_.models, 1);
  EXPECT_TRUE(module_.StopProcessing());
  EXPECT_TRUE(module_.StartProcessing());
  Push(1000);
  ASSERT_TRUE(AwaitScored(1));
  ASSERT_TRUE(test::Eventually([&] { return observer_.codes().size() == 1; }));
  EXPECT_THAT(other.codes(), ElementsAre());
}

TEST_F(LipsyncProcessorTest, AFreshInitReportsOnlyAChangeOfTheLastCode) {
  // Warming up, every frame is class 0.
  ASSERT_TRUE(Start());
  Push(1000);
  ASSERT_TRUE(AwaitScored(1));
  EXPECT_TRUE(module_.Uninit());
  EXPECT_FALSE(module_.StartProcessing());
  ASSERT_TRUE(Start());
  EXPECT_EQ(controls_.models, 2);
  for (int frame = 0; frame < 23; ++frame) {
    Push(10000);
    ASSERT_TRUE(AwaitScored(frame + 2));
  }
  // The new model warms up again, so the code stays 0 for 20 frames; then class 3, at once.
  ASSERT_TRUE(test::Eventually([&] { return observer_.codes().size() == 2; }));
  EXPECT_THAT(observer_.codes(), ElementsAre(0, 3));
}

TEST_F(LipsyncProcessorTest, InitWithoutMemoryFailsAndCanBeRepeated) {
  controls_.out_of_memory = true;
  EXPECT_FALSE(module_.Init(CpuFeatureLevel::None, &observer_));
  EXPECT_FALSE(module_.StartProcessing());
  controls_.out_of_memory = false;
  ASSERT_TRUE(Start());
  Push(1000);
  ASSERT_TRUE(AwaitScored(1));
}

TEST_F(LipsyncProcessorTest, PushingNeverAllocatesNorWaitsForTheNetwork) {
  controls_.allowed = 0;
  ASSERT_TRUE(Start());
  Push(1000);
  ASSERT_TRUE(AwaitScored(1));
  // The worker is stuck in the network, with the API lock held.
  EXPECT_EQ(test::CountOwnAllocations([&] {
              for (int frame = 0; frame < 40; ++frame) Push(2000);
            }),
            0);
  controls_.Allow(100);
}

TEST_F(LipsyncProcessorTest, ControlCallsRaceAPushingThreadSafely) {
  std::atomic<bool> pushing = true;
  std::thread pusher([&] {
    while (pushing) Push(3000);
  });
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(module_.Init(CpuFeatureLevel::None, &observer_));
    module_.StartProcessing();
    if (round % 3 == 0) module_.StopProcessing();
    module_.StartProcessing();
    if (round % 2 == 0) module_.Uninit();
  }
  module_.Uninit();
  const int scored = controls_.entered;
  pushing = false;
  pusher.join();
  // Nothing is computed after Uninit has returned.
  EXPECT_EQ(controls_.entered, scored);
}

// The threads of this process.
int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// A frame pushed before Init makes no model and wakes no worker, and the module goes quietly.
TEST(LipsyncProcessor, DestructionWithoutInitStartsNothing) {
  const int threads = ThreadCount();
  int models = 0;
  {
    LipsyncProcessor module([&](CpuFeatureLevel) {
      ++models;
      return std::unique_ptr<LipsyncModelHolder>();
    });
    std::array<int16_t, kFrameSamples> samples;
    samples.fill(1000);
    const LipsyncFrame frame = {samples.data(), sizeof(samples), 0};
    EXPECT_EQ(module.PushFrame(&frame), 0);
    EXPECT_FALSE(module.StartProcessing());
    EXPECT_EQ(ThreadCount(), threads);
  }
  EXPECT_EQ(models, 0);
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
}  // namespace quorvelex::quorvel
