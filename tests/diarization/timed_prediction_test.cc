#include "diarization/timed_prediction.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diarization/model_bridge.h"

namespace quorvelex {
namespace {

using namespace std::chrono_literals;

// Only keeps a broken test from hanging: the predictions below are meant to be in time.
constexpr auto kInTime = 2min;

// What a model saw of the thread that ran it.
struct Seen {
  std::atomic<pid_t> thread = 0;
  std::atomic<int> policy = -1;
  std::atomic<int> predictions = 0;
};

// Answers once `gate`, if any, is set, and sets `gone` when the last reference to it goes.
class ScriptedModel final : public LoadedModel {
 public:
  ScriptedModel(Seen& seen, Event* gate = nullptr, Event* gone = nullptr)
      : seen_(seen), gate_(gate), gone_(gone) {}
  ~ScriptedModel() override {
    if (gone_ != nullptr) gone_->Set();
  }

  bool Predict(std::span<const float> /*input*/, std::vector<float>& output) override {
    int policy = -1;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &policy, &parameters);
    seen_.policy = policy;
    seen_.thread = gettid();
    if (gate_ != nullptr) gate_->Wait();
    output.assign(kOsdModelOutputs, 1.0f);
    ++seen_.predictions;
    return true;
  }

 private:
  Seen& seen_;
  Event* const gate_;
  Event* const gone_;
};

const std::vector<float> kInput(kModelInputSize, 0.5f);

TEST(TimedPrediction, PredictsAtTheOrdinaryPolicyThoughARealTimeThreadStartsIt) {
  EXPECT_EQ(TimedPrediction::kThreadPriority, ThreadPriority::kOrdinary);
  // The segmentation thread that starts it runs at a real-time priority, and a new thread takes
  // its starter's policy.
  Seen seen;
  TimedPrediction timed(kInTime);
  bool granted = false;
  std::optional<std::vector<float>> output;
  std::thread segmentation([&] {
    const sched_param realtime{.sched_priority = sched_get_priority_min(SCHED_FIFO)};
    granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
    output = timed.Run(std::make_shared<ScriptedModel>(seen), kInput);
  });
  segmentation.join();
  ASSERT_TRUE(output);
  EXPECT_THAT(*output, testing::ElementsAre(1.0f, 1.0f));
  if (!granted) GTEST_SKIP() << "the system grants no real-time priority here";
  EXPECT_EQ(seen.policy, SCHED_OTHER);
}

}  // namespace
}  // namespace quorvelex
