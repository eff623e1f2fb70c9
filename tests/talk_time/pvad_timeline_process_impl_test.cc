#include "talk_time/pvad_timeline_process_impl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripted_extractor.h"
#include "support/allocations.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::Enrolment;
using test::ScriptedNetwork;
using testing::ElementsAre;

constexpr NtpTime kMeetingStart = NtpTime{3'900'000'000} << 32;
constexpr int kBlockSamples = 400;  // 25 ms, so that a second and a chunk are whole blocks
constexpr float kActive = 10.0f;

// A host that streams audio in blocks and gives its clock once a second.
class Host {
 public:
  explicit Host(IPvadTimelineProcess& module) : module_(module) {}

  void Speak(double seconds, float picknet = kActive) {
    for (int i = 0; i < seconds * kSampleRateHz / kBlockSamples; ++i) {
      module_.Process(block_.data(), kBlockSamples, picknet);
      Advance(kBlockSamples);
    }
  }

  void Mute(double seconds) {
    for (int i = 0; i < seconds * kSampleRateHz / kBlockSamples; ++i) Advance(kBlockSamples);
  }

  std::vector<PvadEvent> Events() {
    std::vector<PvadEvent> events;
    for (PvadEvent event; module_.PopEvent(&event) == 0;) events.push_back(event);
    return events;
  }

 private:
  void Advance(int samples) {
    samples_ += samples;
    if (samples_ % kSampleRateHz == 0) {
      module_.OnNtpTimestamp(kMeetingStart + (NtpTime{samples_ / kSampleRateHz} << 32));
    }
  }

  IPvadTimelineProcess& module_;
  const std::vector<int16_t> block_ = test::SyntheticVoice(kBlockSamples);
  uint64_t samples_ = 0;
};

// The talk in the scripted meeting: 30 s from chunk 20 on, and 15 s from chunk 60 on.
float TalkOfChunk(int chunk) {
  if ((chunk >= 20 && chunk < 40) || (chunk >= 60 && chunk < 70)) return 0.8f;
  return 0.3f + 0.02f * static_cast<float>(chunk % 3);
}

// The extractor scores its first window with the second chunk.
const auto kScriptedTalk = ScriptedNetwork([](int window) { return TalkOfChunk(window + 1); });

std::vector<PvadEventType> TypesOf(const std::vector<PvadEvent>& events) {
  std::vector<PvadEventType> types;
  for (const PvadEvent& event : events) types.push_back(event.type);
  return types;
}

NtpTime At(double seconds) { return kMeetingStart + static_cast<NtpTime>(seconds * 0x1p32); }

TEST(PvadTimeline, FindsTheTalkOfAScriptedMeetingInTheHostsTime) {
  PvadTimelineProcessImpl module(kScriptedTalk);
  Host host(module);
  ASSERT_TRUE(module.Init());
  module.OnNtpTimestamp(kMeetingStart);
  module.SetEnrollmentEmbedding(Enrolment());
  host.Speak(75.0);
  host.Mute(30.0);
  host.Speak(60.0);

  const PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  // The block is packed: its 64-bit fields are copied (+) before a check binds a reference.
  ASSERT_EQ(module.GetResult(&block, &size), PvadResultStatus::NewResult);
  EXPECT_EQ(size, sizeof(PvadResultBlock));
  ASSERT_EQ(block->segment_count, 2);
  // The second talk came 30 s of mute later than its audio.
  EXPECT_EQ(+block->segments[0].start_ntp, At(30.0));
  EXPECT_EQ(+block->segments[0].end_ntp, At(60.0));
  EXPECT_EQ(+block->segments[1].start_ntp, At(120.0));
  EXPECT_EQ(+block->segments[1].end_ntp, At(135.0));
  EXPECT_FLOAT_EQ(block->segments[0].confidence, 0.8f);
  EXPECT_EQ(module.GetResult(&block, &size), PvadResultStatus::Unchanged);

  const std::vector<PvadEvent> events = host.Events();
  const std::vector<PvadEventType> types = TypesOf(events);
  EXPECT_EQ(types.front(), PvadEventType::EnrollmentSet);
  EXPECT_EQ(std::count(types.begin(), types.end(), PvadEventType::MutePadding), 30);
  std::vector<int32_t> progress;
  std::vector<int32_t> checkpoints;
  for (const PvadEvent& event : events) {
    if (event.type == PvadEventType::TalkTimeProgress) progress.push_back(event.talk_seconds);
    if (event.type == PvadEventType::NoTalkCheckpoint) checkpoints.push_back(event.meeting_seconds);
    if (event.type == PvadEventType::MutePadding) {
      EXPECT_EQ(event.mute_seconds, 1);
      EXPECT_GE(event.meeting_seconds, 75);
    }
  }
  EXPECT_THAT(checkpoints, ElementsAre(30));
  ASSERT_EQ(progress.size(), 9u);  // milestones 5 to 45
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 45);
  EXPECT_EQ(events.back().talk_percent, 80);
}

// A host whose capture runs in real time and hands over a block once it is full, with a clock that
// ticks at the start and then about once a second, so that a tick finds up to a block captured and
// not yet given.
class BlockHost {
 public:
  // Blocks of `block_ms` in turn; the second tick comes at `first_tick` seconds.
  BlockHost(IPvadTimelineProcess& module, std::vector<int> block_ms, double first_tick)
      : module_(module),
        block_ms_(std::move(block_ms)),
        next_tick_(static_cast<int64_t>(first_tick * kSampleRateHz)) {
    module_.OnNtpTimestamp(At(0.0));
  }

  void Speak(double seconds) { Pass(seconds, true); }
  void Mute(double seconds) { Pass(seconds, false); }

 private:
  void Pass(double seconds, bool speak) {
    const int64_t end = now_ + static_cast<int64_t>(seconds * kSampleRateHz);
    while (now_ < end) {
      const int samples = kSampleRateHz / 1000 * block_ms_[blocks_++ % block_ms_.size()];
      // The ticks while the block is captured, 0.75 to 1.25 s apart.
      for (; next_tick_ < now_ + samples;
           next_tick_ += 12000 + static_cast<int64_t>(ticks_() % 8000)) {
        module_.OnNtpTimestamp(At(static_cast<double>(next_tick_) / kSampleRateHz));
      }
      now_ += samples;
      if (speak) module_.Process(voice_.data(), samples, kActive);
    }
  }

  IPvadTimelineProcess& module_;
  const std::vector<int> block_ms_;
  const std::vector<int16_t> voice_ = test::SyntheticVoice(kSampleRateHz);
  size_t blocks_ = 0;
  int64_t now_ = 0;  // samples of real time
  int64_t next_tick_;
  std::minstd_rand ticks_;
};

// The talk that the host's clock puts the segments at, in seconds from the meeting's start.
std::vector<std::pair<double, double>> Stamps(IPvadTimelineProcess& module) {
  const PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  module.GetResult(&block, &size);
  std::vector<std::pair<double, double>> stamps;
  const double start = NtpSeconds(kMeetingStart);
  for (int k = 0; k < block->segment_count; ++k) {
    stamps.emplace_back(NtpSeconds(block->segments[k].start_ntp) - start,
                        NtpSeconds(block->segments[k].end_ntp) - start);
  }
  return stamps;
}

// The meeting seconds of the mute padding events that the module queued.
std::vector<int32_t> MutePadding(IPvadTimelineProcess& module) {
  std::vector<int32_t> padding;
  for (PvadEvent event; module.PopEvent(&event) == 0;) {
    if (event.type == PvadEventType::MutePadding) padding.push_back(event.meeting_seconds);
  }
  return padding;
}

// Blocks longer than the 40 ms that a tick may lag by are still no mute, also when a tick comes
// while the host captures a block longer than any it gave before; a real mute is padded.
TEST(PvadTimeline, PadsOnlyRealMutesWhateverTheHostsBlocks) {
  // The second tick comes 90 ms in: during the first block of 100 ms, where there is one.
  const std::vector<int> patterns[] = {{10}, {60}, {100}, {10, 100}};
  for (const std::vector<int>& block_ms : patterns) {
    SCOPED_TRACE(testing::PrintToString(block_ms));
    const double block_seconds = *std::max_element(block_ms.begin(), block_ms.end()) / 1000.0;
    {
      PvadTimelineProcessImpl module(kScriptedTalk);
      BlockHost host(module, block_ms, 0.09);
      ASSERT_TRUE(module.Init());
      module.SetEnrollmentEmbedding(Enrolment());
      host.Speak(900.0);
      EXPECT_THAT(MutePadding(module), testing::IsEmpty());
      const PvadResultBlock* block = nullptr;
      uint64_t size = 0;
      module.GetResult(&block, &size);
      // The meeting clock counted the chunks heard, and nothing more.
      EXPECT_EQ(std::fmod(block->anchor_meeting_time, 1.5), 0.0) << block->anchor_meeting_time;
      const auto stamps = Stamps(module);
      ASSERT_EQ(stamps.size(), 2u);
      // The latest tick may have come a block after the audio that the host had given.
      EXPECT_NEAR(stamps[0].first, 30.0, block_seconds);
      EXPECT_NEAR(stamps[0].second, 60.0, block_seconds);
      EXPECT_NEAR(stamps[1].first, 90.0, block_seconds);
      EXPECT_NEAR(stamps[1].second, 105.0, block_seconds);
    }
    PvadTimelineProcessImpl module(kScriptedTalk);
    BlockHost host(module, block_ms, 0.09);
    ASSERT_TRUE(module.Init());
    module.SetEnrollmentEmbedding(Enrolment());
    host.Speak(75.0);
    host.Mute(30.0);
    host.Speak(60.0);
    const std::vector<int32_t> padding = MutePadding(module);
    EXPECT_GE(padding.size(), 20u);
    for (const int32_t meeting_seconds : padding) {
      EXPECT_GE(meeting_seconds, 75);
      EXPECT_LE(meeting_seconds, 105);
    }
    // The mute's last moments, no longer than a block explains, are not padded, and padding
    // comes in whole chunks: the talk after it may be stamped up to a chunk early.
    const auto stamps = Stamps(module);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_NEAR(stamps[0].first, 30.0, 2 * block_seconds + 0.04);
    EXPECT_NEAR(stamps[1].first, 120.0, 1.5);
    EXPECT_NEAR(stamps[1].second, 135.0, 1.5);
  }
}

// A meeting of the scripted talk, with one step of it run while an allocation fails.
struct FailingStep {
  const char* name;
  std::function<void(PvadTimelineProcessImpl&, Host&)> before;
  // Returns whether the talk can still be found.
  std::function<bool(PvadTimelineProcessImpl&, Host&)> step;
  std::function<void(Host&)> after;
  double late_talk;  // seconds: when the second talk is heard
};

// Whichever allocation fails, no exception reaches the host, and the analysis goes on: the talk
// after the failure is found at its time. Only a chunk whose score found no room is lost. The steps
// that add to the timeline include a chunk at which it grows; had the scores grown and the gate
// not, the two would differ in length, and the timeline would never be analysed again.
TEST(PvadTimeline, AFailedAllocationNeitherThrowsNorStopsTheAnalysis) {
  if (!test::kCanFailAllocations) GTEST_SKIP() << "the sanitizers own the allocator";
  static const std::vector<float> enrolment = Enrolment();
  static const std::vector<float> longer(2 * kPvadEnrollmentSize, 1.0f);
  const auto start = [](PvadTimelineProcessImpl& module) {
    module.Init();
    module.OnNtpTimestamp(kMeetingStart);
    module.SetEnrollmentEmbedding(enrolment);
  };
  const auto speak = [](double seconds) { return [=](Host& host) { host.Speak(seconds); }; };
  const auto started = [&](double seconds) {
    return [=](PvadTimelineProcessImpl& module, Host& host) {
      start(module);
      host.Speak(seconds);
    };
  };
  const FailingStep steps[] = {
      {"Init", [](auto&, auto&) {},
       [](PvadTimelineProcessImpl& module, Host&) {
         const bool built = module.Init();
         EXPECT_EQ(module.Init(), built);
         module.OnNtpTimestamp(kMeetingStart);
         module.SetEnrollmentEmbedding(enrolment);
         return built;
       },
       speak(165.0), 90.0},
      {"SetEnrollmentEmbedding",
       [](PvadTimelineProcessImpl& module, Host&) {
         module.Init();
         module.OnNtpTimestamp(kMeetingStart);
       },
       [](PvadTimelineProcessImpl& module, Host&) {
         // One longer than any before needs room of its own; refused, it leaves the module whole.
         module.SetEnrollmentEmbedding(longer);
         return module.SetEnrollmentEmbedding(enrolment);
       },
       speak(165.0), 90.0},
      // The timeline grows during the mute, at its 65th chunk.
      {"the mute's padding", started(75.0),
       [](auto&, Host& host) {
         host.Mute(30.0);
         return true;
       },
       speak(60.0), 120.0},
      // The timeline grows at its 33rd chunk.
      {"a chunk and its analysis", started(48.0),
       [](auto&, Host& host) {
         host.Speak(4.5);
         return true;
       },
       speak(112.5), 90.0},
  };
  for (const FailingStep& step : steps) {
    SCOPED_TRACE(step.name);
    for (int64_t index = 0;; ++index) {
      SCOPED_TRACE(index);
      PvadTimelineProcessImpl module(kScriptedTalk);
      Host host(module);
      step.before(module, host);
      bool talk_found = false;
      const test::FailedRun run = test::FailAllocation(
          index, [&] { EXPECT_NO_THROW(talk_found = step.step(module, host)); });
      step.after(host);
      if (!run.failed) break;

      const PvadResultBlock* block = nullptr;
      uint64_t size = 0;
      module.GetResult(&block, &size);
      if (!talk_found) {
        EXPECT_EQ(block->segment_count, 0);
        continue;
      }
      ASSERT_EQ(block->segment_count, 2);
      EXPECT_NEAR(NtpSeconds(block->segments[1].start_ntp), NtpSeconds(At(step.late_talk)), 1.5);
    }
  }
}

TEST(PvadTimeline, ShutGatesLeaveOnlyLongConfidentTalk) {
  PvadTimelineProcessImpl module(kScriptedTalk);
  Host host(module);
  module.Init();
  module.SetEnrollmentEmbedding(Enrolment());
  host.Speak(75.0, 0.0f);
  const PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(module.GetResult(&block, &size), PvadResultStatus::NewResult);
  ASSERT_EQ(block->segment_count, 1);
  EXPECT_EQ(+block->segments[0].start_ntp, At(30.0));
}

TEST(PvadTimeline, ScoresNothingWithoutAUsableEnrolmentOrNetwork) {
  const auto expect_no_talk = [](PvadTimelineProcessImpl& module) {
    Host(module).Speak(75.0);
    const PvadResultBlock* block = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(module.GetResult(&block, &size), PvadResultStatus::NoResult);
    EXPECT_EQ(block->segment_count, 0);
  };
  PvadTimelineProcessImpl before_init(kScriptedTalk);
  before_init.SetEnrollmentEmbedding(Enrolment());
  before_init.Init();  // clears it
  expect_no_talk(before_init);

  PvadTimelineProcessImpl wrong_length(kScriptedTalk);
  wrong_length.Init();
  wrong_length.SetEnrollmentEmbedding(std::vector<float>(256, 1.0f));
  expect_no_talk(wrong_length);

  PvadTimelineProcessImpl no_network(ScriptedNetwork(TalkOfChunk, false));
  EXPECT_FALSE(no_network.Init());
  EXPECT_FALSE(no_network.Init());
  no_network.SetEnrollmentEmbedding(Enrolment());
  expect_no_talk(no_network);
}

TEST(PvadTimeline, DropsAudioBeforeInitAndCountsChunksAfterIt) {
  std::atomic<int> windows = 0;
  PvadTimelineProcessImpl module(ScriptedNetwork([&](int window) {
    ++windows;
    return TalkOfChunk(window);
  }));
  Host host(module);
  host.Speak(3.0);
  EXPECT_EQ(windows, 0);
  module.Init();
  host.Speak(6.0);  // four chunks: the first has no window before it
  EXPECT_EQ(windows, 3);

  // A meeting clock moved on by the host counts toward the checkpoints. The clock ran on for
  // 2 s before Init, and the audio then did not count: that was a mute.
  module.AddMeetingTime(200.0);
  host.Events();
  host.Speak(1.5);
  std::vector<int32_t> checkpoints;
  for (const PvadEvent& event : host.Events()) checkpoints.push_back(event.meeting_seconds);
  EXPECT_THAT(checkpoints, ElementsAre(209, 209, 209));
}

TEST(PvadTimeline, CallsFromSeveralThreadsAreSafe) {
  PvadTimelineProcessImpl module(kScriptedTalk);
  module.Init();
  std::atomic<bool> done = false;
  std::thread audio([&] {
    Host(module).Speak(30.0);
    done = true;
  });
  std::thread clock([&] {
    for (NtpTime t = kMeetingStart; !done; t += NtpTime{1} << 31) module.OnNtpTimestamp(t);
  });
  int enrolments = 0;
  int enrolment_events = 0;
  const auto pop = [&] {
    for (PvadEvent event; module.PopEvent(&event) == 0;) {
      enrolment_events += event.type == PvadEventType::EnrollmentSet;
    }
  };
  do {
    module.SetEnrollmentEmbedding(Enrolment());
    ++enrolments;
    module.AddMeetingTime(0.01);
    const PvadResultBlock* block;
    uint64_t size;
    module.GetResult(&block, &size);
    pop();
  } while (!done);
  audio.join();
  clock.join();
  pop();
  EXPECT_EQ(enrolment_events, enrolments);
}

TEST(PvadTimeline, AClockOnAnotherThreadFindsNoMuteInUnbrokenAudio) {
  // The clock thread ticks again and again with the time of the audio given so far, also while a
  // chunk is being counted. The audio thread gives its next block only after a tick has seen the
  // last, so the clock never lags the audio, nor leads it by more than a block.
  PvadTimelineProcessImpl module(kScriptedTalk);
  ASSERT_TRUE(module.Init());
  std::atomic<uint64_t> samples_given = 0;
  std::atomic<uint64_t> samples_ticked = 0;
  std::atomic<bool> done = false;
  std::thread clock([&] {
    while (!done) {
      const uint64_t samples = samples_given;
      module.OnNtpTimestamp(kMeetingStart + (samples << 32) / kSampleRateHz);
      samples_ticked = samples;
    }
  });
  const std::vector<int16_t> block = test::SyntheticVoice(kBlockSamples);
  for (int i = 0; i < 120 * kSampleRateHz / kBlockSamples; ++i) {
    while (samples_ticked != samples_given) std::this_thread::yield();
    samples_given += kBlockSamples;
    module.Process(block.data(), kBlockSamples, kActive);
  }
  done = true;
  clock.join();
  for (PvadEvent event; module.PopEvent(&event) == 0;) {
    EXPECT_NE(event.type, PvadEventType::MutePadding) << event.meeting_seconds;
  }
}

}  // namespace
}  // namespace quorvelex
