// Several hosts in one process, each creating, driving, re-moding and destroying modules of every
// kind while the others do the same, with a second thread calling the threaded modules meanwhile.
// Its worth is under the thread sanitizer; elsewhere it shows that nothing deadlocks or crashes.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvelex/classifier.h"
#include "quorvelex/denoise.h"
#include "quorvelex/diarization.h"
#include "quorvelex/extension.h"
#include "quorvelex/light_zero_pai.h"
#include "quorvelex/lipsync.h"
#include "quorvelex/sound_detector.h"
#include "quorvelex/speaker_embedding.h"
#include "quorvelex/spectral_unet.h"
#include "quorvelex/talk_time.h"
#include "support/every_observer.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

constexpr int kHosts = 4;
constexpr int kFrames = 40;  // per module: short, since the sanitizer slows every frame
constexpr CpuFeatureLevel kLevel = CpuFeatureLevel::Avx2;

// Built once, on the first call, and only read after that, so the hosts can share it without a
// lock.
const std::vector<int16_t>& Voice() {
  static const std::vector<int16_t> voice = test::SyntheticVoice(kFrames * kFrameSamples);
  return voice;
}

// `frame` must stay in [0, kFrames), since the voice holds no more. A loop that runs longer has to
// wrap its index itself, as TalkTime does.
const int16_t* FrameOf(int frame) { return &Voice()[frame * kFrameSamples]; }

using CountingObservers = test::EveryObserver;

// Runs `poll` on a second thread until `drive` returns.
void WhilePolling(const std::function<void()>& drive, const std::function<void()>& poll) {
  // Atomic because both threads touch it. The poller reads it before each pass, so `poll` may run
  // many times or not at all, and there is no pause between passes. An exception from `drive`
  // would skip the join and end the process, since a std::thread may not be destroyed while
  // joinable.
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done.load()) poll();
  });
  drive();
  done = true;
  // After the join no call to `poll` is under way, so callers can stop and destroy their module as
  // soon as this returns.
  poller.join();
}

void Denoise(ModuleKind kind, CountingObservers& observers) {
  auto module = test::CreateModule<IDenoiseProcessing>(kind);
  std::array<std::array<int16_t, kFrameSamples>, 2> samples{};
  std::array<float, kSpectrumBins> mask_re, mask_im;
  // Input and output share the sample buffers, so the module has to work in place. The voice is
  // copied anew into the first buffer before each frame; the second starts silent and is not
  // refilled, so it carries on whatever the module wrote there.
  DenoiseFrameIn in{samples[0].data(), samples[1].data(), nullptr, kFrameSamples};
  DenoiseFrameOut out{.samples1 = samples[0].data(),
                      .samples2 = samples[1].data(),
                      .mask_re = mask_re.data(),
                      .mask_im = mask_im.data()};
  module->SetFeatureSink(&observers);
  // A failed ASSERT returns from this helper only: the test is marked as failed, but the host goes
  // on to its next kind.
  ASSERT_TRUE(module->Init(kLevel));
  const bool threaded = kind == ModuleKind::Denoise;
  WhilePolling(
      [&] {
        // The mode changes below fall on frames 5, 15, 25 and 35 and ask for modes 5, 8, 5 and 8.
        for (int frame = 0; frame < kFrames; ++frame) {
          std::copy_n(FrameOf(frame), kFrameSamples, samples[0].begin());
          if (threaded) {
            module->PushFrame(&in);
            module->PullFrame(&out, kFrameSamples);
          } else {
            module->ProcessFrame(&in, &out);
          }
          // A mode change at once, into a quantized and a personalised network and back.
          if (frame % 10 == 5) module->SetMode(1 + (frame / 10 % 2 ? 7 : 4), true);
        }
      },
      [&] {
        // DenoiseSync gets no calls from the second thread, which just spins here until the frames
        // are done.
        if (!threaded) return;
        module->AvailableSamples();
        module->GetStateIndex();
        // Competes with the driver's changes to modes 5 and 8, so which mode a given frame meets
        // depends on timing, and no output is compared.
        module->SetMode(1 + 3, false);
      });
  module->Stop();
}

void Lipsync(CountingObservers& observers) {
  auto module = test::CreateModule<ILipsyncProcessor>(ModuleKind::Lipsync);
  ASSERT_TRUE(module->Init(kLevel, &observers));
  WhilePolling(
      [&] {
        for (int frame = 0; frame < kFrames; ++frame) {
          const LipsyncFrame pushed{FrameOf(frame), 2 * kFrameSamples};
          module->PushFrame(&pushed);
        }
      },
      [&] {
        // Each pass leaves processing started, so from the second pass on the first call meets a
        // module that is started already. Frames are pushed meanwhile in either state.
        module->StartProcessing();
        module->StopProcessing();
        module->StartProcessing();
      });
  module->Uninit();
}

// Runs on the host's thread alone. Three rounds of 40 frames make 120, which passes frame 101,
// where the first decision comes, but not frame 576, where the first history block is complete, so
// the pops find no block.
void Classifier(ModuleKind kind, CountingObservers& observers) {
  auto module = test::CreateModule<AudioClassifierBase>(kind);
  // Kind 7 may have no network in this build.
  if (!module->Init(&observers)) return;
  // One buffer serves the result struct of each kind: its 32 bytes reach past
  // BinaryDetectorResult::detected, which starts at byte 24.
  std::array<uint32_t, 8> result;
  std::array<float, kClassifierHistoryLength> history;
  for (int round = 0; round < 3; ++round) {
    for (int frame = 0; frame < kFrames; ++frame) {
      module->ProcessFrame(FrameOf(frame), kFrameSamples);
    }
    module->GetResult(result.data());
    module->PopProbabilityHistory(history.data());
  }
  module->Reset();
}

void Diarization(CountingObservers& observers) {
  auto module = test::CreateModule<ISpeakerDiarizationProcess>(ModuleKind::SpeakerDiarization);
  int32_t error = 0;
  ASSERT_TRUE(module->Init(static_cast<uint32_t>(kLevel), 0, 1, &error, &observers, false));
  WhilePolling(
      [&] {
        for (int frame = 0; frame < kFrames; ++frame) {
          const DiarizationFrame pushed{FrameOf(frame), kDiarizationFrameSamples, 0.9f, 0};
          module->Process(&pushed);
        }
        // Inside the driven part, so that the flush too overlaps the second thread's calls.
        module->Flush();
      },
      [&] {
        module->Wake();
        module->GetResult();
        // Adding and removing the same speaker in each pass keeps the set of speakers changing
        // while frames are processed.
        module->SetSpeaker(std::vector<float>(kDiarizationEmbeddingSize, 0.1f), "A", 0);
        module->RemoveSpeaker(nullptr, "A");
      });
  module->Stop();
}

// Without a second thread or an observer, only the other hosts overlap this module. Init is called
// again for each mode with no Release between, so it has to work on a module already in use. Each
// mode gets 40 / 4 = 10 frames.
void SpectralUnet() {
  auto module = test::CreateModule<ISpectralUnet>(ModuleKind::SpectralUnet);
  std::vector<float> spectrum(2 * kSpectralUnetBins, 0.01f), masked(2 * kSpectralUnetBins),
      aux(kSpectralUnetBins);
  uint32_t done = 0;
  const SpectralUnetIo io{spectrum.data(), spectrum.data(), spectrum.data(),
                          masked.data(),   aux.data(),      &done};
  for (const SpectralUnetMode mode : {0u, 1u, 3u}) {
    ASSERT_TRUE(module->Init(mode, nullptr, nullptr));
    for (int frame = 0; frame < kFrames / 4; ++frame) module->Process(&io);
  }
  module->Release();
}

// The same module runs twice: first with features pushed while a second thread flushes, then,
// after Stop, with audio processed on the host's own thread. So it also has to start again after a
// stop.
void SpeakerEmbedding(CountingObservers& observers) {
  auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  const std::vector<float> history(kFeatureHistorySize, 0.01f);
  ASSERT_TRUE(module->Start(&observers, false));
  WhilePolling(
      [&] {
        for (int request = 0; request < 3; ++request) {
          module->PushFeatures(history.data(), history.data(), history.data(), history.data(),
                               kFeatureHistorySize);
        }
      },
      [&] { module->Flush(nullptr, 0); });
  module->Stop();
  // Then inline, on this thread.
  ASSERT_TRUE(module->Start(&observers, true));
  for (int frame = 0; frame < kFrames; ++frame) {
    module->ProcessAudio(FrameOf(frame), FrameOf(frame), FrameOf(frame));
  }
  module->Flush(nullptr, 0);
  module->Stop();
}

void TalkTime() {
  auto module = test::CreateModule<IPvadTimelineProcess>(ModuleKind::PvadTimeline);
  module->Init();
  module->SetEnrollmentEmbedding(std::vector<float>(kPvadEnrollmentSize, 0.05f));
  // NTP time keeps whole seconds in the upper 32 bits, and 3,900,000,000 still fits below 2^32 =
  // 4,294,967,296. The steps of 2^28 below are 1/16 s. Only the second thread touches `ntp` while
  // both run, so it needs no lock.
  NtpTime ntp = NtpTime{3'900'000'000} << 32;
  WhilePolling(
      [&] {
        // Two chunks of 1.5 s.
        for (int frame = 0; frame < 300; ++frame) {
          // The voice has 40 frames, so it repeats: frame 299 reads voice frame 19.
          module->Process(FrameOf(frame % kFrames), kFrameSamples, 9.0f);
        }
      },
      [&] {
        ntp += NtpTime{1} << 28;
        module->OnNtpTimestamp(ntp);
        module->AddMeetingTime(0.01);
        PvadEvent event;
        module->PopEvent(&event);
      });
  const PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  module->GetResult(&block, &size);
}

void SoundClassifier() {
  auto module = test::CreateModule<ISoundClassifier>(ModuleKind::SoundClassifier);
  module->SetMode(0);
  // Both formats below last 10 ms at 48 kHz: 960 values are 480 per channel in stereo, and 480
  // values are as long in mono. The format switches on each call, and the block has room for the
  // longer one.
  const std::vector<int16_t> block(480 * 2, 1000);
  for (int frame = 0; frame < kFrames; ++frame) {
    module->Process(block.data(), frame % 2 ? 480 : 960, 48000, frame % 2 ? 1 : 2);
  }
  float result;
  uint32_t mode;
  module->GetResult(&result, &mode);
}

void LightZeroPai(CountingObservers& observers) {
  auto module = test::CreateModule<ILightZeroPAI>(ModuleKind::LightZeroPAI);
  module->SetObserver(&observers);
  module->SetEnabled(true);
  WhilePolling(
      [&] {
        for (int frame = 0; frame < kFrames; ++frame) {
          module->PushAudio(FrameOf(frame), nullptr, nullptr, kFrameSamples, frame % 2);
        }
        // Switched off and on while the second thread still reads and sets information, so those
        // calls can meet either state.
        module->SetEnabled(false);
        module->SetEnabled(true);
      },
      [&] {
        LightZeroPAIStatus status;
        module->GetInfo(&status);
        const LightZeroPAIHostInfo info{.state = 1, .flag_c = 1};
        module->SetInfo(&info);
      });
  module->SetObserver(nullptr);
}

void DriveOnce(ModuleKind kind, CountingObservers& observers) {
  switch (kind) {
    case ModuleKind::Denoise:
    case ModuleKind::DenoiseSync:
      return Denoise(kind, observers);
    case ModuleKind::Lipsync:
      return Lipsync(observers);
    case ModuleKind::SpeakerDiarization:
      return Diarization(observers);
    case ModuleKind::SpectralUnet:
      return SpectralUnet();
    case ModuleKind::OpenMicSpeakerEmb:
      return SpeakerEmbedding(observers);
    case ModuleKind::PvadTimeline:
      return TalkTime();
    case ModuleKind::SoundClassifier:
      return SoundClassifier();
    case ModuleKind::LightZeroPAI:
      return LightZeroPai(observers);
    // The five classifier kinds end up here. A new kind with another interface needs its own case,
    // or it would be driven as an AudioClassifierBase.
    default:
      return Classifier(kind, observers);
  }
}

TEST(AllKindsStressTest, HostsCreateDriveAndDestroyEveryKindAtOnce) {
  constexpr std::array kKinds = {
      ModuleKind::Denoise,
      ModuleKind::DenoiseSync,
      ModuleKind::Lipsync,
      ModuleKind::FourClassClassifier,
      ModuleKind::BinaryDetector1,
      ModuleKind::BinaryDetector3,
      ModuleKind::FourClassTracker,
      ModuleKind::BinaryDetector4,
      ModuleKind::SpeakerDiarization,
      ModuleKind::SpectralUnet,
      ModuleKind::OpenMicSpeakerEmb,
      ModuleKind::PvadTimeline,
      ModuleKind::SoundClassifier,
      ModuleKind::LightZeroPAI,
  };
  // Builds the voice before the hosts start, so that none of them has to wait for it.
  Voice();
  // One object takes the calls from all hosts' modules, so it has to bear several threads at once.
  // The join below ends those threads before it is destroyed.
  CountingObservers observers;
  std::vector<std::thread> hosts;
  for (int host = 0; host < kHosts; ++host) {
    hosts.emplace_back([&, host] {
      // Each host starts at a different kind, so that different kinds overlap.
      for (size_t i = 0; i < kKinds.size(); ++i) {
        // With 14 kinds and 4 hosts the starts are 0, 3, 7 and 10: host 2 begins at
        // BinaryDetector4 and wraps to Denoise after LightZeroPAI.
        const ModuleKind kind = kKinds[(i + host * kKinds.size() / kHosts) % kKinds.size()];
        SCOPED_TRACE(static_cast<int>(kind));
        DriveOnce(kind, observers);
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  // A sum over all modules: it shows that observers were called at all, not that each kind called
  // them.
  EXPECT_GT(observers.seen(), 0);
}

}  // namespace
}  // namespace quorvelex
