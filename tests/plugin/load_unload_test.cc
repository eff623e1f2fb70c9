// A host that loads the plug-in, starts a module of every kind, and unloads it again, many times:
// each unload must leave no thread and no heap behind.
#include <dlfcn.h>
#include <malloc.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "quorvelex/classifier.h"
#include "quorvelex/denoise.h"
#include "quorvelex/diarization.h"
#include "quorvelex/extension.h"
#include "quorvelex/light_zero_pai.h"
#include "quorvelex/lipsync.h"
#include "quorvelex/speaker_embedding.h"
#include "quorvelex/spectral_unet.h"
#include "quorvelex/talk_time.h"

#ifdef QUORVELEX_SANITIZED
// The sanitizers' allocator, which keeps freed blocks out of use for a while, counts what is live.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorvelex {
namespace {

constexpr CpuFeatureLevel kLevel = CpuFeatureLevel::Avx2;

int Threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// The bytes that the process holds on the heap; a sanitizer keeps its own count.
int64_t HeapBytes() {
#ifdef QUORVELEX_SANITIZED
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Gives each module its threads and networks, then destroys it.
void Exercise(IQuorvelExtension& extension, ModuleKind kind) {
  void* module = nullptr;
  ASSERT_EQ(extension.CreateModule(kind, &module), 0);
  std::array<int16_t, kFrameSamples> frame{};
  switch (kind) {
    case ModuleKind::Denoise:
    case ModuleKind::DenoiseSync: {
      auto* denoise = static_cast<IDenoiseProcessing*>(module);
      EXPECT_TRUE(denoise->Init(kLevel));
      const DenoiseFrameIn in{frame.data(), nullptr, nullptr, kFrameSamples};
      denoise->PushFrame(&in);
      break;
    }
    case ModuleKind::Lipsync: {
      auto* lipsync = static_cast<ILipsyncProcessor*>(module);
      EXPECT_TRUE(lipsync->Init(kLevel, nullptr));
      lipsync->StartProcessing();
      const LipsyncFrame pushed{frame.data(), 2 * kFrameSamples};
      lipsync->PushFrame(&pushed);
      break;
    }
    case ModuleKind::SpeakerDiarization: {
      int32_t error = 0;
      EXPECT_TRUE(static_cast<ISpeakerDiarizationProcess*>(module)->Init(
          static_cast<uint32_t>(kLevel), 0, 0, &error, nullptr, false));
      break;
    }
    case ModuleKind::SpectralUnet:
      EXPECT_TRUE(static_cast<ISpectralUnet*>(module)->Init(0, nullptr, nullptr));
      break;
    case ModuleKind::OpenMicSpeakerEmb:
      EXPECT_TRUE(static_cast<IOpenMicSpeakerEmb*>(module)->Start(nullptr, false));
      break;
    case ModuleKind::PvadTimeline:
      static_cast<IPvadTimelineProcess*>(module)->Init();
      break;
    case ModuleKind::SoundClassifier:
      break;
    case ModuleKind::LightZeroPAI:
      static_cast<ILightZeroPAI*>(module)->SetEnabled(true);
      break;
    default:
      static_cast<AudioClassifierBase*>(module)->Init(nullptr);
      static_cast<AudioClassifierBase*>(module)->ProcessFrame(frame.data(), kFrameSamples);
  }
  EXPECT_EQ(extension.DestroyModule(kind, module), 0);
}

// Loads the plug-in, runs every kind and unloads it; false if it stayed loaded.
bool Cycle() {
  constexpr std::array kKinds = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 18, 19};
  void* library = dlopen(QUORVELEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return false;
  const auto init = reinterpret_cast<decltype(&quorvelex_init)>(dlsym(library, "quorvelex_init"));
  IQuorvelExtension* extension = nullptr;
  init(nullptr, &extension);
  for (const int kind : kKinds) Exercise(*extension, static_cast<ModuleKind>(kind));
  dlclose(library);
  return dlopen(QUORVELEX_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

TEST(LoadUnloadTest, RepeatedLoadsLeaveNoThreadAndNoHeap) {
  // Growth allowed over the cycles: the test's own bookkeeping, far below one module.
  constexpr int64_t kGrowthBytes = 64 << 10;
  constexpr int kCycles = 12;
  ASSERT_TRUE(Cycle());
  ASSERT_TRUE(Cycle());
  // Counted after the warm cycles: a sanitizer starts a thread of its own with the first.
  const int threads = Threads();
  const int64_t warm = HeapBytes();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_TRUE(Cycle()) << "the library stayed loaded";
    ASSERT_EQ(Threads(), threads) << "after cycle " << cycle;
  }
  EXPECT_LT(HeapBytes() - warm, kGrowthBytes);
}

}  // namespace
}  // namespace quorvelex
