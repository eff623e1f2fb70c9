#include "diarization/timed_prediction.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diarization/model_bridge.h"
#include "support/locks.h"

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

class ThrowingModel final : public LoadedModel {
 public:
  bool Predict(std::span<const float> /*input*/, std::vector<float>& /*output*/) override {
    throw std::bad_alloc();
  }
};

TEST(TimedPrediction, APredictionThatThrowsFailsAndLeavesTheNextOneFree) {
  TimedPrediction prediction(kInTime);
  EXPECT_EQ(prediction.Run(std::make_shared<ThrowingModel>(), kInput), std::nullopt);
  Seen seen;
  const auto answer = prediction.Run(std::make_shared<ScriptedModel>(seen), kInput);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->size(), kOsdModelOutputs);
}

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

TEST(TimedPrediction, ItsCallerSharesNoLockWithThePredictionThread) {
  const pid_t caller = gettid();
  Seen late_seen;
  Seen refused_seen;
  Seen next_seen;
  Event gate;
  Event late_gone;
  Event next_gone;
  TimedPrediction timed(1ms);
  std::optional<test::LockWatch> watch;
  if (test::kCanWatchLocks) watch.emplace();

  // A prediction that is late, one refused while it runs, and one after it has ended.
  EXPECT_FALSE(timed.Run(std::make_shared<ScriptedModel>(late_seen, &gate, &late_gone), kInput));
  EXPECT_FALSE(timed.Run(std::make_shared<ScriptedModel>(refused_seen), kInput));
  gate.Set();
  late_gone.Wait();  // its job goes after it was handed back
  timed.Run(std::make_shared<ScriptedModel>(next_seen, nullptr, &next_gone), kInput);
  next_gone.Wait();

  EXPECT_EQ(late_seen.predictions, 1);
  EXPECT_EQ(refused_seen.predictions, 0);
  EXPECT_EQ(next_seen.predictions, 1);
  if (!watch) GTEST_SKIP() << "the sanitizers own the pthread functions";
  ASSERT_TRUE(watch->complete());
  ASSERT_NE(late_seen.thread, caller);
  EXPECT_THAT(watch->SharedBy(caller, late_seen.thread), testing::IsEmpty());
}

}  // namespace
}  // namespace quorvelex
