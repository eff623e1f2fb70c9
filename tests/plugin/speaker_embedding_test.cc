/*
 * Drives the speaker embedding module in its two modes: inline, where an embedding reaches the
 * callback before the call returns, and with a worker, where requests queue for a thread of the
 * module's own. Recorder collects what comes back under a lock, since the worker may be the one
 * calling. Features come from audio, from MadeUpHistories or, through HistorySink, from a denoise
 * module. Inline tests read the recorder at once, while worker tests first wait for it with
 * Eventually. Embeddings are compared bit for bit, so the same input has to give the same floats
 * on any thread.
 */
#include "quorvelex/speaker_embedding.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/allocations.h"
#include "support/denoise_driver.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"
#include "support/wait.h"

namespace quorvelex {
namespace {

using test::SlotOf;
using Embedding = std::vector<float>;
using Histories = std::array<std::vector<float>, 4>;

// PushFeatures drops a push whose count is even one short and reports nothing, so a changed size
// would silence a caller that still passes this number.
static_assert(kFeatureHistorySize == 24800);

class Recorder final : public OpenMicSpeakerEmbCallback {
 public:
  // Runs on each embedding after it is recorded, with the number recorded so far.
  std::function<void(int)> then;

  void OnSpeakerEmbedding(const float* embedding) override {
    int count;
    {
      std::lock_guard lock(lock_);
      // A null embedding, the answer to a request made while the module is stopped, is kept as an
      // empty vector: it still counts but can't be mistaken for a computed one.
      embeddings_.push_back(embedding ? Embedding(embedding, embedding + kSpeakerEmbeddingSize)
                                      : Embedding());
      count = static_cast<int>(embeddings_.size());
    }
    // Called with the lock released: a hook may block until the test lets it go, and the test must
    // be able to read the recorder meanwhile.
    if (then) then(count);
  }

  std::vector<Embedding> embeddings() const {
    // Returned by value, since the worker may add to the vector, and so move its storage, as soon
    // as the lock is gone.
    std::lock_guard lock(lock_);
    return embeddings_;
  }
  size_t count() const { return embeddings().size(); }

 private:
  mutable std::mutex lock_;
  std::vector<Embedding> embeddings_;
};

// Made-up histories with the margins of real ones.
Histories MadeUpHistories(uint32_t seed) {
  Histories histories;
  for (int k = 0; k < 4; ++k) {
    // Two sets share no random seed: set 3 uses 12 to 15 and set 4 uses 16 to 19.
    histories[k] = test::RandomFloats(kFeatureHistorySize, seed * 4 + k);
    const int margin = kFeatureHistoryMargins[k] * kFeatureFrameSize;
    std::fill_n(histories[k].begin(), margin, 0.0f);
    std::fill_n(histories[k].end() - margin, margin, 0.0f);
  }
  return histories;
}

void Push(IOpenMicSpeakerEmb& module, const Histories& h, uint32_t count = kFeatureHistorySize) {
  module.PushFeatures(h[0].data(), h[1].data(), h[2].data(), h[3].data(), count);
}

// Runs `frames` frames of a voice through an inline module and flushes.
Embedding EnrolInline(IOpenMicSpeakerEmb& module, int frames, uint32_t seed = 1) {
  Recorder recorder;
  EXPECT_TRUE(module.Start(&recorder, true));
  const std::vector<int16_t> voice = test::SyntheticVoice(frames * kFrameSamples, seed);
  for (int frame = 0; frame < frames; ++frame) {
    const int16_t* samples = &voice[frame * kFrameSamples];
    module.ProcessAudio(samples, samples, samples);
  }
  // Inline, Flush calls the recorder before it returns, so nothing has to wait. The module must
  // not have been started before: a second Start is ignored, and this recorder would hear nothing.
  EXPECT_EQ(module.Flush(nullptr, 0), 0);
  EXPECT_TRUE(module.Stop());
  // An empty result stands for a run that gave no embedding or more than one.
  return recorder.count() == 1 ? recorder.embeddings()[0] : Embedding();
}

TEST(SpeakerEmbeddingModule, KeepsItsSlots) {
  // Host and plug-in find these methods by their place in the virtual table alone, so swapping two
  // declarations would send one call to the other method.
  EXPECT_EQ(SlotOf(&IOpenMicSpeakerEmb::Start), 0);
  EXPECT_EQ(SlotOf(&IOpenMicSpeakerEmb::Stop), 1);
  EXPECT_EQ(SlotOf(&IOpenMicSpeakerEmb::Flush), 2);
  EXPECT_EQ(SlotOf(&IOpenMicSpeakerEmb::PushFeatures), 3);
  EXPECT_EQ(SlotOf(&IOpenMicSpeakerEmb::ProcessAudio), 4);
  EXPECT_EQ(SlotOf(&OpenMicSpeakerEmbCallback::OnSpeakerEmbedding), 0);
}

TEST(SpeakerEmbeddingModule, EnrolsInlineFromAudioWithoutAllocatingPerFrame) {
  auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  Recorder recorder;
  ASSERT_TRUE(module->Start(&recorder, true));
  EXPECT_TRUE(module->Start(nullptr, false)) << "a second Start changes nothing";
  const std::vector<int16_t> voice = test::SyntheticVoice(200 * kFrameSamples);
  // The first frame stays outside the count below, which leaves it free to allocate. A null among
  // the three pointers must be tolerated.
  module->ProcessAudio(voice.data(), voice.data(), voice.data());
  module->ProcessAudio(voice.data(), nullptr, voice.data());
  const int64_t allocations = test::CountAllocations([&] {
    for (int frame = 1; frame < 200; ++frame) {
      const int16_t* samples = &voice[frame * kFrameSamples];
      module->ProcessAudio(samples, samples, samples);
    }
  });
  EXPECT_EQ(allocations, 0);

  // With any argument set, Flush still returns 0 but gives no embedding, so its return value
  // doesn't tell whether one was made.
  EXPECT_EQ(module->Flush(voice.data(), 0), 0);
  EXPECT_EQ(module->Flush(nullptr, 1), 0);
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_EQ(module->Flush(nullptr, 0), 0);
  // Flush uses nothing up: with no audio in between, a second one computes the same embedding from
  // the same histories.
  EXPECT_EQ(module->Flush(nullptr, 0), 0);
  const std::vector<Embedding> embeddings = recorder.embeddings();
  ASSERT_EQ(embeddings.size(), 2u);
  EXPECT_EQ(embeddings[0], embeddings[1]);
  EXPECT_THAT(embeddings[0],
              testing::Each(testing::Truly([](float x) { return std::isfinite(x); })));
  EXPECT_THAT(embeddings[0], testing::Contains(testing::Ne(0.0f)));
}

// Each module has its own encoder, whose histories no other one touches.
TEST(SpeakerEmbeddingModule, ModulesRunningAtOnceGiveWhatEachGivesAlone) {
  const auto alone = [](uint32_t seed) {
    auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
    return EnrolInline(*module, 60, seed);
  };
  const Embedding first = alone(1);
  const Embedding second = alone(2);
  // If both voices gave the same embedding, the comparisons below couldn't show that two modules
  // had mixed up their histories.
  ASSERT_NE(first, second);

  Embedding together[2];
  std::thread other([&] { together[1] = alone(2); });
  together[0] = alone(1);
  other.join();
  EXPECT_EQ(together[0], first);
  EXPECT_EQ(together[1], second);
}

TEST(SpeakerEmbeddingModule, InlineAndWorkerModesAgreeOnPushedFeatures) {
  const Histories histories = MadeUpHistories(3);
  auto inline_module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  Recorder inline_recorder;
  Push(*inline_module, histories);  // no head before Start: nothing happens
  ASSERT_TRUE(inline_module->Start(&inline_recorder, true));
  // One value short, then one pointer null: neither push may reach the recorder, even though the
  // module is now started.
  Push(*inline_module, histories, kFeatureHistorySize - 1);
  inline_module->PushFeatures(histories[0].data(), nullptr, histories[2].data(),
                              histories[3].data(), kFeatureHistorySize);
  EXPECT_EQ(inline_recorder.count(), 0u);
  Push(*inline_module, histories);
  ASSERT_EQ(inline_recorder.count(), 1u);

  auto worker_module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  Recorder recorder;
  ASSERT_TRUE(worker_module->Start(&recorder, false));
  Push(*worker_module, histories, 100);
  Push(*worker_module, histories);
  // The temporary histories die at the end of this statement, perhaps before the worker gets to
  // them, so PushFeatures has to copy what it is given. The short push above is dropped, which
  // leaves two answers and not three.
  Push(*worker_module, MadeUpHistories(4));
  ASSERT_TRUE(test::Eventually([&] { return recorder.count() == 2; }));
  EXPECT_EQ(recorder.embeddings()[0], inline_recorder.embeddings()[0]);
  EXPECT_NE(recorder.embeddings()[1], recorder.embeddings()[0]);
}

// The worker asks for a middling real-time priority: a burst of requests must not hold off the
// host's audio threads, which run at the top of the range.
TEST(SpeakerEmbeddingModule, TheWorkerRunsInTheLowerHalfOfTheRealTimeRange) {
  auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  std::atomic<int> policy = -1;
  std::atomic<int> priority = -1;
  Recorder recorder;
  recorder.then = [&](int) {
    sched_param parameters{};
    int own_policy = 0;
    pthread_getschedparam(pthread_self(), &own_policy, &parameters);
    // The priority is stored before the policy, because the test waits for the policy and then
    // reads both.
    priority = parameters.sched_priority;
    policy = own_policy;
  };
  ASSERT_TRUE(module->Start(&recorder, false));
  Push(*module, MadeUpHistories(3));
  ASSERT_TRUE(test::Eventually([&] { return policy != -1; }));
  if (policy != SCHED_FIFO) GTEST_SKIP() << "the system grants no real-time priority here";
  // On Linux the range runs from 1 to 99, so the limit is 50.
  EXPECT_LE(priority,
            (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2);
}

// While the worker holds its first request, 19 more can wait and the 20th is dropped.
TEST(SpeakerEmbeddingModule, QueuesNineteenRequests) {
  auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  std::mutex lock;
  std::condition_variable changed;
  bool computing = false;
  bool release = false;
  Recorder recorder;
  recorder.then = [&](int count) {
    if (count != 1) return;
    std::unique_lock held(lock);
    computing = true;
    changed.notify_all();
    // Holds the worker inside its first callback, where it can't take another request from the
    // queue. The predicate also covers a release that comes before the wait.
    changed.wait(held, [&] { return release; });
  };
  ASSERT_TRUE(module->Start(&recorder, false));
  const Histories histories = MadeUpHistories(5);
  Push(*module, histories);
  {
    std::unique_lock held(lock);
    // The burst must not start until the worker has taken the first request; otherwise that one
    // might still fill a place in the queue, and fewer of the burst would fit.
    changed.wait(held, [&] { return computing; });
  }
  for (int i = 0; i < 20; ++i) Push(*module, histories);
  {
    std::lock_guard held(lock);
    release = true;
  }
  changed.notify_all();
  // Requests are answered in order: when a last, different one is answered, all are.
  Push(*module, MadeUpHistories(7));
  ASSERT_TRUE(test::Eventually([&] {
    const std::vector<Embedding> embeddings = recorder.embeddings();
    return embeddings.size() > 1 && embeddings.back() != embeddings.front();
  }));
  // The one held, 19 from the queue and the last one make 21. A queue of 20 places would give 22.
  EXPECT_EQ(recorder.count(), 21u);
}

// A callback may stop the module. What it was handed stays valid, requests still queued are never
// reported, and later ones come back with a null embedding, from the worker that lives on.
TEST(SpeakerEmbeddingModule, SurvivesACallbackThatStopsIt) {
  auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  std::mutex lock;
  std::condition_variable changed;
  bool queued = false;
  Recorder recorder;
  recorder.then = [&](int count) {
    if (count != 1) return;
    std::unique_lock held(lock);
    // Waits until all three requests are pushed, so that two are still pending when Stop runs.
    changed.wait(held, [&] { return queued; });
    // Stop runs on the worker's own thread here, so a Stop that waited for the worker to finish
    // would never return.
    EXPECT_TRUE(module->Stop());
  };
  ASSERT_TRUE(module->Start(&recorder, false));
  Push(*module, MadeUpHistories(6));
  Push(*module, MadeUpHistories(6));
  Push(*module, MadeUpHistories(6));
  {
    std::lock_guard held(lock);
    queued = true;
  }
  changed.notify_all();
  ASSERT_TRUE(test::Eventually([&] { return recorder.count() == 1; }));
  EXPECT_EQ(recorder.embeddings()[0].size(), size_t{kSpeakerEmbeddingSize});
  Push(*module, MadeUpHistories(6));
  ASSERT_TRUE(test::Eventually([&] { return recorder.count() == 2; }));
  EXPECT_TRUE(recorder.embeddings()[1].empty());

  // Started again, it computes again.
  Recorder restarted;
  ASSERT_TRUE(module->Start(&restarted, false));
  Push(*module, MadeUpHistories(6));
  ASSERT_TRUE(test::Eventually([&] { return restarted.count() == 1; }));
  // The same histories as at first give the same embedding, so nothing of the stopped run may
  // carry over into the new one.
  EXPECT_EQ(restarted.embeddings()[0], recorder.embeddings()[0]);
}

// Keeps a denoise module's features as enrolment takes them.
class HistorySink final : public IDenoiseFeatureSink {
 public:
  // The margins keep these zeros for good, as OnEncoderFeatures writes only between them;
  // MadeUpHistories has the same shape.
  HistorySink() {
    for (auto& history : histories) history.assign(kFeatureHistorySize, 0.0f);
  }

  // Moves each history on by one frame between its margins and puts the new frame last. With a
  // margin of one frame and room for four between, 0 a b c d 0 becomes 0 b c d e 0.
  void OnEncoderFeatures(const float* f0, const float* f1, const float* f2,
                         const float* f3) override {
    const std::array frames = {f0, f1, f2, f3};
    for (int k = 0; k < 4; ++k) {
      const int margin = kFeatureHistoryMargins[k];
      const auto first = histories[k].begin() + margin * kFeatureFrameSize;
      const auto last = histories[k].end() - margin * kFeatureFrameSize;
      // The ranges overlap, which std::copy allows here because it writes ahead of where it reads,
      // moving towards the front.
      std::copy(first + kFeatureFrameSize, last, first);
      std::copy_n(frames[k], kFeatureFrameSize, last - kFeatureFrameSize);
    }
    ++frames_heard;
  }

  Histories histories;
  int frames_heard = 0;
};

// Mode 7 of each denoise module hands its features to a sink; enrolled from them, the speaker's
// embedding changes what the module does.
TEST(SpeakerEmbeddingModule, EnrolsFromADenoiseModulesFeatures) {
  constexpr int kFrames = 180;
  const std::vector<int16_t> voice = test::SyntheticVoice(kFrames * kFrameSamples, 4);
  for (const ModuleKind kind : {ModuleKind::Denoise, ModuleKind::DenoiseSync}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Plays the same voice through a new module and returns what it gives out, so that two runs
    // differ only in the embedding and the sink. Both are set before Init and so are in place from
    // the first frame.
    const auto denoise_with = [&](const float* embedding, IDenoiseFeatureSink* sink) {
      auto denoise = test::CreateModule<IDenoiseProcessing>(kind);
      // The argument is one above the mode's number: 8 selects mode 7.
      denoise->SetMode(7 + 1, false);
      if (embedding) denoise->SetSpeakerEmbedding(embedding);
      EXPECT_EQ(denoise->SetFeatureSink(sink), 0);
      EXPECT_TRUE(denoise->Init(CpuFeatureLevel::Avx2));
      test::DenoiseBuffers buffers;
      buffers.SwitchIn(*denoise);
      std::vector<int16_t> output;
      for (int frame = 0; frame < kFrames; ++frame) {
        buffers.Load(voice, frame);
        buffers.Exchange(*denoise);
        output.insert(output.end(), buffers.samples[0].begin(), buffers.samples[0].end());
      }
      // Detached before the sink's histories are read and before the module is destroyed.
      EXPECT_EQ(denoise->SetFeatureSink(nullptr), 0);
      return output;
    };
    HistorySink sink;
    const std::vector<int16_t> plain = denoise_with(nullptr, &sink);
    EXPECT_GE(sink.frames_heard, kFrames);

    auto enrolment = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
    Recorder recorder;
    ASSERT_TRUE(enrolment->Start(&recorder, true));
    Push(*enrolment, sink.histories);
    ASSERT_EQ(recorder.count(), 1u);
    const Embedding embedding = recorder.embeddings()[0];
    EXPECT_THAT(embedding, testing::Contains(testing::Ne(0.0f)));

    // One differing sample is enough: the test asks that the embedding has an effect, not that the
    // sound gets better.
    EXPECT_NE(denoise_with(embedding.data(), nullptr), plain);
  }
}

// A Start that runs out of memory fails and leaves no half-built head behind: neither a Flush, nor
// an inline push, nor the worker that outlives an earlier Stop may compute with one. Started
// again, the module computes.
TEST(SpeakerEmbeddingModule, StartWithoutMemoryFailsCleanlyAndCanBeRepeated) {
  if (!test::kCanFailAllocations) GTEST_SKIP();
  const Histories histories = MadeUpHistories(8);
  for (const bool inline_mode : {true, false}) {
    SCOPED_TRACE(inline_mode);
    auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
    Recorder recorder;
    // In worker mode this first round leaves a live worker behind, which then meets the failed
    // Starts below.
    ASSERT_TRUE(module->Start(&recorder, inline_mode));
    ASSERT_TRUE(module->Stop());
    // Fails one allocation later on each turn. If Start makes three, turns 0, 1 and 2 fail, and
    // turn 3 finds nothing left to fail, succeeds and ends the loop. Start must return false
    // exactly when an allocation failed.
    for (int index = 0;; ++index) {
      bool started = false;
      const bool failed = test::FailAllocation(index, [&] {
                            started = module->Start(&recorder, inline_mode);
                          }).failed;
      ASSERT_EQ(started, !failed) << index;
      if (started) break;
      EXPECT_EQ(module->Flush(nullptr, 0), 0);
      // Pushed after a failed Start, this may be answered with a null embedding or not at all, but
      // not with a computed one.
      Push(*module, histories);
    }
    Push(*module, histories);
    ASSERT_TRUE(test::Eventually([&] {
      const std::vector<Embedding> embeddings = recorder.embeddings();
      return !embeddings.empty() && embeddings.back().size() == size_t{kSpeakerEmbeddingSize};
    }));
    const std::vector<Embedding> embeddings = recorder.embeddings();
    // Only the last answer, from the Start that succeeded, may hold values; a full one before it
    // would have come from a half-built head.
    for (size_t i = 0; i + 1 < embeddings.size(); ++i) EXPECT_TRUE(embeddings[i].empty()) << i;
  }
}

TEST(SpeakerEmbeddingModule, DoesNothingBeforeItStarts) {
  auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  // Stop and Flush report success even though there is nothing to stop or flush, and audio is
  // taken without a head to process it.
  EXPECT_TRUE(module->Stop());
  EXPECT_EQ(module->Flush(nullptr, 0), 0);
  const std::vector<int16_t> voice = test::SyntheticVoice(kFrameSamples);
  module->ProcessAudio(voice.data(), voice.data(), voice.data());
}

}  // namespace
}  // namespace quorvelex
