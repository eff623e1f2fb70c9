// The module with each of its networks, in every build, against the PyTorch twin's fixtures.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/unet_mode0.h"
#include "fixtures/unet_mode1.h"
#include "fixtures/unet_mode3.h"
#include "support/allocations.h"
#include "support/cpu_levels.h"
#include "unet/spectral_unet_net.h"
#include "unet/spectral_unet_process_impl.h"

namespace quorvelex::test {
namespace {

constexpr int kBins = kSpectralUnetBins;
constexpr int kSpectrumFloats = 2 * kBins;

struct Frame {
  std::array<std::vector<float>, 3> spectra;
  std::vector<float> masked = std::vector<float>(kSpectrumFloats, -1.0f);
  std::vector<float> aux = std::vector<float>(kBins, -1.0f);
  uint32_t done = 0;

  SpectralUnetIo Io() {
    return {spectra[0].data(), spectra[1].data(), spectra[2].data(),
            masked.data(),     aux.data(),        &done};
  }
};

// The fixture's frames: [frame][spectrum][real, imaginary][bin].
std::vector<Frame> FramesOf(const ArraySet& fixture) {
  const std::span<const float> spectra = fixture.Find<float>("spectra");
  std::vector<Frame> frames(spectra.size() / (3 * kSpectrumFloats));
  for (size_t f = 0; f < frames.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const auto from = spectra.subspan((3 * f + k) * kSpectrumFloats, kSpectrumFloats);
      frames[f].spectra[k].assign(from.begin(), from.end());
    }
  }
  return frames;
}

std::vector<float> RunFrames(SpectralUnetProcessImpl& module, std::vector<Frame>& frames) {
  std::vector<float> out;
  for (Frame& frame : frames) {
    const SpectralUnetIo io = frame.Io();
    EXPECT_EQ(module.Process(&io), 0);
    EXPECT_EQ(frame.done, 1u);
    EXPECT_TRUE(std::all_of(frame.aux.begin(), frame.aux.end(), [](float v) { return v == 0; }));
    out.insert(out.end(), frame.masked.begin(), frame.masked.end());
  }
  return out;
}

// The largest difference from the fixture, relative to the output's peak. The plain build rounds
// the float layers differently from the double-precision twin only in the last bits (2.5e-7 seen).
// The others approximate the powers, the sines and the gates, and round ties to even; codes that
// flip by one then move an output by about a thousandth (1e-3 seen). Swapping two inputs of one
// layer moves it by 0.05 to 0.1.
float RelativeError(std::span<const float> run, std::span<const float> expected) {
  float peak = 0.0f;
  for (const float v : expected) peak = std::max(peak, std::fabs(v));
  float error = 0.0f;
  for (size_t i = 0; i < run.size(); ++i) error = std::max(error, std::fabs(run[i] - expected[i]));
  return error / peak;
}

constexpr float kPlainTolerance = 1e-5f;
constexpr float kVectorTolerance = 3e-3f;

struct ModeCase {
  uint32_t mode;
  const ArraySet* fixture;
};

constexpr std::array<ModeCase, 3> kModes = {
    {{0, &fixtures::kUnetMode0}, {1, &fixtures::kUnetMode1}, {3, &fixtures::kUnetMode3}}};

class SpectralUnetBuildTest : public BuildTest {
 protected:
  uint32_t level() const { return static_cast<uint32_t>(GetParam()); }
};

TEST_P(SpectralUnetBuildTest, EveryModeGivesItsFixtureAgainAfterEachInit) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.mode);
    SpectralUnetProcessImpl module(level());
    uint32_t mode_out = 99;
    uint32_t level_out = 99;
    ASSERT_TRUE(module.Init(mode.mode, &mode_out, &level_out));
    EXPECT_EQ(mode_out, mode.mode);
    EXPECT_EQ(level_out, level());
    EXPECT_FALSE(module.IsReady());
    std::vector<Frame> frames = FramesOf(*mode.fixture);
    const std::vector<float> first = RunFrames(module, frames);
    EXPECT_TRUE(module.IsReady());
    EXPECT_LT(RelativeError(first, mode.fixture->Find<float>("masked")),
              GetParam() == CpuFeatureLevel::None ? kPlainTolerance : kVectorTolerance);

    ASSERT_TRUE(module.Init(mode.mode, nullptr, nullptr));
    EXPECT_FALSE(module.IsReady());
    std::vector<Frame> again = FramesOf(*mode.fixture);
    EXPECT_EQ(RunFrames(module, again), first);
  }
}

TEST_P(SpectralUnetBuildTest, ProcessAllocatesNothing) {
  for (const ModeCase& mode : kModes) {
    SpectralUnetProcessImpl module(level());
    ASSERT_TRUE(module.Init(mode.mode, nullptr, nullptr));
    std::vector<Frame> frames = FramesOf(*mode.fixture);
    const SpectralUnetIo io = frames[0].Io();
    module.Process(&io);
    EXPECT_EQ(CountOwnAllocations([&] {
                for (int i = 0; i < 3; ++i) module.Process(&io);
              }),
              0);
  }
}

// A refused allocation anywhere in Init leaves no network; the next Init builds afresh.
TEST(SpectralUnet, InitSurvivesEveryRefusedAllocation) {
  if (!kCanFailAllocations) GTEST_SKIP();
  std::vector<Frame> frames = FramesOf(fixtures::kUnetMode1);
  for (int64_t index = 0;; ++index) {
    SpectralUnetProcessImpl module(0);
    bool initialised = true;
    const FailedRun run =
        FailAllocation(index, [&] { initialised = module.Init(1, nullptr, nullptr); });
    if (!run.failed) break;
    EXPECT_FALSE(initialised) << index;
    const SpectralUnetIo io = frames[0].Io();
    EXPECT_EQ(module.Process(&io), -1) << index;
    ASSERT_TRUE(module.Init(1, nullptr, nullptr)) << index;
    EXPECT_EQ(module.Process(&io), 0) << index;
  }
}

// Loud, infinite and NaN bins come back without hanging, and a finite frame after them is finite.
TEST_P(SpectralUnetBuildTest, NonFiniteInputReturns) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  for (const ModeCase& mode : kModes) {
    SpectralUnetProcessImpl module(level());
    ASSERT_TRUE(module.Init(mode.mode, nullptr, nullptr));
    std::vector<Frame> frames = FramesOf(*mode.fixture);
    Frame& bad = frames[0];
    for (auto& spectrum : bad.spectra) {
      spectrum[3] = kInf;
      spectrum[kBins + 4] = -kInf;
      spectrum[5] = kNan;
      spectrum[6] = 3e19f;
      spectrum[kBins + 7] = -2e38f;
    }
    const SpectralUnetIo io = bad.Io();
    EXPECT_EQ(module.Process(&io), 0);
    EXPECT_EQ(bad.done, 1u);
    // Mode 0 still sees the bad frame in its history for two more frames.
    std::vector<Frame> after(frames.begin() + 1, frames.begin() + 5);
    for (const float v : RunFrames(module, after)) ASSERT_TRUE(std::isfinite(v)) << mode.mode;
  }
}

// The vector builds, whose kernels differ from the baseline.
class SpectralUnetVectorBuildTest : public SpectralUnetBuildTest {};

// Another module's Init rewrites the process-wide kernel table while this one runs. Only the
// chosen build is ever stored, so this module's frames never change; a baseline kernel seen for
// one frame would move its mask by more than rounding. The neighbour does nothing but the part of
// Init that fills the table, back to back, so that a table left for a moment in another build is
// in that state for much of the run.
TEST_P(SpectralUnetVectorBuildTest, AnotherModulesInitNeverChangesAFrame) {
  const ModeCase& mode = kModes[0];
  SpectralUnetProcessImpl module(level());
  ASSERT_TRUE(module.Init(mode.mode, nullptr, nullptr));
  std::vector<Frame> frames = FramesOf(*mode.fixture);
  const std::vector<float> expected = RunFrames(module, frames);

  SpectralUnetNet neighbour(1, level());
  ASSERT_TRUE(neighbour.Bind());
  std::atomic<bool> running = true;
  std::thread other([&] {
    while (running.load(std::memory_order_relaxed)) neighbour.Init();
  });
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(module.Init(mode.mode, nullptr, nullptr));
    std::vector<Frame> again = FramesOf(*mode.fixture);
    EXPECT_EQ(RunFrames(module, again), expected) << round;
  }
  running = false;
  other.join();
}

INSTANTIATE_TEST_SUITE_P(, SpectralUnetBuildTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse41,
                                         CpuFeatureLevel::Avx2),
                         LevelName);
INSTANTIATE_TEST_SUITE_P(, SpectralUnetVectorBuildTest,
                         testing::Values(CpuFeatureLevel::Sse41, CpuFeatureLevel::Avx2), LevelName);

}  // namespace
}  // namespace quorvelex::test
