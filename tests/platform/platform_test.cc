#include <cpuid.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cpu_features.h"
#include "platform/event.h"
#include "platform/host_first_lock.h"
#include "platform/ring.h"
#include "platform/worker_thread.h"
#include "support/allocations.h"
#include "support/cpu_levels.h"
#include "support/wait.h"

namespace quorvelex {
namespace {

using namespace std::chrono_literals;

struct Scheduling {
  int policy = -1;
  int priority = -1;
};

Scheduling OwnScheduling() {
  Scheduling own;
  sched_param parameters{};
  pthread_getschedparam(pthread_self(), &own.policy, &parameters);
  own.priority = parameters.sched_priority;
  return own;
}

// Gives the calling thread a scheduling for as long as it lives, if the system allows it.
class ScopedScheduling {
 public:
  explicit ScopedScheduling(int policy, int priority) : old_(OwnScheduling()) {
    const sched_param parameters{.sched_priority = priority};
    granted_ = pthread_setschedparam(pthread_self(), policy, &parameters) == 0;
  }
  ~ScopedScheduling() {
    const sched_param parameters{.sched_priority = old_.priority};
    pthread_setschedparam(pthread_self(), old_.policy, &parameters);
  }
  bool granted() const { return granted_; }

 private:
  const Scheduling old_;
  bool granted_ = false;
};

// Keeps the calling thread, and the threads it starts, to `cores` for as long as it lives.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(const cpu_set_t& cores) {
    sched_getaffinity(0, sizeof old_, &old_);
    sched_setaffinity(0, sizeof cores, &cores);
  }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof old_, &old_); }

 private:
  cpu_set_t old_;
};

// 'R' while the thread runs or waits for a core, 'S' while it sleeps.
char StateOf(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string line(std::istreambuf_iterator<char>(stat), {});
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

TEST(CpuFeatures, WideLevelsNeedTheSystemsSupport) {
  using enum CpuFeatureLevel;
  constexpr uint32_t kUpToAvx = bit_SSE4_1 | bit_AVX;
  const std::pair<CpuRegisters, CpuFeatureLevel> cases[] = {
      {{kUpToAvx, bit_SSE2, bit_AVX2, 0b111}, Avx2},
      {{kUpToAvx, bit_SSE2, 0, 0b111}, Avx},
      {{kUpToAvx, bit_SSE2, bit_AVX2, 0b011}, Sse41},
      {{kUpToAvx, bit_SSE2, bit_AVX2, 0}, Sse41},
      {{0, bit_SSE2, 0, 0}, Sse2},
      {{}, None}};
  for (const auto& [registers, level] : cases) EXPECT_EQ(CpuFeatureLevelOf(registers), level);

  EXPECT_EQ(HasFeature(Avx2, CpuFeatureBit::Avx2), test::ProcessorHas(Avx2));
  EXPECT_FALSE(HasFeature(Avx, CpuFeatureBit::Avx2));
  EXPECT_FALSE(HasFeature(CpuFeatureLevel{2 | 8}, CpuFeatureBit::Sse2));
}

TEST(Ring, KeepsOrderAcrossItsEndAndNeverOverruns) {
  Ring<int> ring(4);
  EXPECT_EQ(ring.Write(std::array{1, 2, 3}), 3u);
  ring.Skip(2);
  EXPECT_EQ(ring.Write(std::array{4, 5, 6, 7}), 3u);
  EXPECT_FALSE(ring.Push(8));

  std::array<int, 5> read{};
  EXPECT_EQ(ring.Read(read), 4u);
  EXPECT_EQ(read, (std::array{3, 4, 5, 6, 0}));
  EXPECT_FALSE(ring.Pop(read[0]));

  ring.Push(9);
  ring.Skip(SIZE_MAX);
  EXPECT_EQ(ring.free_space(), 4u);
}

TEST(Event, HoldsOneSignalUntilItIsTaken) {
  Event event;
  event.Set();
  EXPECT_TRUE(event.WaitFor(0ms));
  EXPECT_FALSE(event.WaitFor(1ms));
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.WaitFor(0ms));

  // A stale signal is not the condition, and does not end the wait for it.
  event.Set();
  EXPECT_FALSE(event.WaitUntil([] { return false; }, 2ms));
  int asked = 0;
  const auto third_time = [&] {
    event.Set();
    return ++asked == 3;
  };
  EXPECT_TRUE(event.WaitUntil(third_time, 1min));
}

TEST(WorkerThread, DrainsUnderItsNameOutlivesExceptionsAndRestarts) {
  Event drained;
  std::array<char, 16> name{};
  WorkerThread worker("TestThread", ThreadPriority::kRealtime, [&] {
    pthread_getname_np(pthread_self(), name.data(), name.size());
    drained.Set();
    throw std::runtime_error("ends only this drain");
  });
  for (int life = 0; life < 2; ++life) {
    ASSERT_TRUE(worker.Start());
    for (int i = 0; i < 2; ++i) {
      worker.Wake();
      drained.Wait();
    }
    worker.Stop();
    EXPECT_FALSE(worker.running());
  }
  EXPECT_STREQ(name.data(), "TestThread");
}

TEST(WorkerThread, CanBeStoppedAndStartedFromAnywhereAtOnce) {
  std::atomic<int> drains = 0;
  WorkerThread worker("TestThread", ThreadPriority::kRealtime, [&] {
    worker.Stop();
    if (++drains % 2 == 0) worker.Start();
  });
  const auto churn = [&] {
    for (int i = 0; i < 100; ++i) {
      worker.Start();
      worker.Wake();
      if (i % 3 == 0) worker.Stop();
    }
  };
  std::thread other(churn);
  churn();
  other.join();

  worker.Stop();
  const int before = drains;
  ASSERT_TRUE(worker.Start());
  worker.Wake();
  EXPECT_TRUE(test::Eventually([&] { return drains > before; }));
}

TEST(WorkerThread, RunsAtThePriorityItAsksForWhateverItsStarterRunsAt) {
  // A starter of the lowest real-time priority: an ordinary worker must not take it on.
  const ScopedScheduling starter(SCHED_FIFO, sched_get_priority_min(SCHED_FIFO));
  if (!starter.granted()) GTEST_SKIP() << "the system grants no real-time priority here";
  const auto scheduling_of = [](ThreadPriority priority) {
    Scheduling seen;
    Event drained;
    WorkerThread worker("TestThread", priority, [&] {
      seen = OwnScheduling();
      drained.Set();
    });
    EXPECT_TRUE(worker.Start());
    worker.Wake();
    drained.Wait();
    return seen;
  };
  const Scheduling ordinary = scheduling_of(ThreadPriority::kOrdinary);
  const Scheduling normal = scheduling_of(ThreadPriority::kNormal);
  const Scheduling realtime = scheduling_of(ThreadPriority::kRealtime);
  EXPECT_EQ(ordinary.policy, SCHED_OTHER);
  EXPECT_EQ(normal.policy, SCHED_FIFO);
  EXPECT_EQ(realtime.policy, SCHED_FIFO);
  EXPECT_LT(normal.priority, realtime.priority);
}

TEST(HostFirstLock, AWaitingCallGoesFirstThoughARealTimeWorkerSharesItsCore) {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "the test's watchdog needs a second core";
  int core = 0;
  while (!CPU_ISSET(core, &allowed)) ++core;
  cpu_set_t one_core;
  CPU_ZERO(&one_core);
  CPU_SET(core, &one_core);
  cpu_set_t other_cores = allowed;
  CPU_CLR(core, &other_cores);
  const ScopedAffinity pinned(one_core);  // the worker takes it on

  // The worker takes the lock, sleeps on it until a control call waits for it, and then has a
  // backlog of frames that lasts until the call got through.
  HostFirstLock lock;
  Event holding;
  Event go_on;
  std::atomic<bool> call_done = false;
  std::atomic<int> frames = 0;
  Scheduling worker_scheduling;
  pid_t worker_id = 0;
  pthread_t worker_handle{};
  WorkerThread worker("TestThread", ThreadPriority::kRealtime, [&] {
    worker_scheduling = OwnScheduling();
    worker_id = gettid();
    worker_handle = pthread_self();
    HostFirstLock::ForWorker worker_side(lock);
    {
      std::lock_guard frame(worker_side);
      holding.Set();
      go_on.Wait();
      ++frames;
    }
    while (!call_done) {
      std::lock_guard frame(worker_side);
      ++frames;
    }
  });
  ASSERT_TRUE(worker.Start());
  worker.Wake();
  holding.Wait();
  if (worker_scheduling.policy != SCHED_FIFO) {
    call_done = true;
    go_on.Set();
    GTEST_SKIP() << "the system grants no real-time priority here";
  }

  // From another core: lets the worker go on once this thread waits for the lock, and on a hang
  // takes the worker's priority away, so that the call gets through and the test can end.
  Event call_returned;
  bool hung = false;
  std::thread watchdog([&] {
    sched_setaffinity(0, sizeof other_cores, &other_cores);
    if (test::Eventually([&] { return lock.waiting() > 0; })) go_on.Set();
    if (!call_returned.WaitFor(30s)) {
      hung = true;
      const sched_param ordinary{};
      pthread_setschedparam(worker_handle, SCHED_OTHER, &ordinary);
      go_on.Set();
    }
  });
  char worker_state_in_call = '?';
  int frames_in_call = -1;
  {
    std::lock_guard call(lock);
    worker_state_in_call = StateOf(worker_id);
    frames_in_call = frames;
    call_done = true;
  }
  call_returned.Set();
  watchdog.join();
  EXPECT_FALSE(hung) << "the worker held its core";
  EXPECT_EQ(frames_in_call, 1) << "the worker took a frame before the waiting call";
  // A worker that yields only to its equals runs on until the system takes the core from it.
  EXPECT_EQ(worker_state_in_call, 'S') << "the worker spun while the call held the lock";
}

// Stands in for the lock's event: counts its signals and tells when the worker sleeps on it. A
// signal that never comes ends the wait after a while, and the count tells.
struct SignalProbe {
  void Set() {
    ++signals;
    event.Set();
  }
  void Wait() {
    worker_asleep.Set();
    event.WaitFor(std::chrono::minutes(1));
  }

  inline static std::atomic<int> signals = 0;
  inline static Event worker_asleep;
  Event event;
};

TEST(HostFirstLock, SignalsOnlyAWorkerThatSleeps) {
  SignalProbe::signals = 0;
  SignalProbe::worker_asleep.Reset();
  BasicHostFirstLock<SignalProbe> lock;
  BasicHostFirstLock<SignalProbe>::ForWorker worker_side(lock);

  // Control calls, nested as a callback's are, between frames that find no call waiting: each
  // touches the event's mutex if it signals, and a host calls once every 10 ms.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard call(lock);
      std::lock_guard nested(lock);
    }
    std::lock_guard frame(worker_side);
  }
  EXPECT_EQ(SignalProbe::signals, 0);

  // A worker that sleeps because a call waits is woken once that call holds the lock.
  std::unique_lock holder(lock);
  std::atomic<bool> call_done = false;
  std::thread call([&] {
    std::lock_guard waiting_call(lock);
    call_done = true;
  });
  ASSERT_TRUE(test::Eventually([&] { return lock.waiting() > 0; }));
  bool frame_after_call = false;
  std::thread worker([&] {
    std::lock_guard frame(worker_side);
    frame_after_call = call_done;
  });
  SignalProbe::worker_asleep.Wait();
  holder.unlock();
  call.join();
  worker.join();
  EXPECT_TRUE(frame_after_call);
  EXPECT_EQ(SignalProbe::signals, 1);
}

TEST(WorkerThreadDeathTest, ARefusedThreadIsAFailureAndNotAnAbort) {
  if (!test::kCanFailAllocations) GTEST_SKIP() << "the sanitizers need address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process has no cached stacks
  const auto start_without_room = [] {
    WorkerThread worker("TestThread", ThreadPriority::kRealtime, [] {});
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_AS, &none);
    std::_Exit(worker.Start() ? 1 : 0);
  };
  EXPECT_EXIT(start_without_room(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvelex
