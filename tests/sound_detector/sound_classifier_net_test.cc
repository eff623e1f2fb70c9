/*
 * Checks the streaming sound classifier in its plain, SSE4.1 and AVX2 builds, against stored
 * fixtures and against freshly built networks. Each window starts kNewRows rows after the one
 * before, and a network that has already run must give the same codes as one that sees the window
 * for the first time. The codes depend on the window alone, but the score also depends on
 * recurrent state carried between calls, so fixture scores hold only when the windows are run in
 * order.
 */
#include "sound_detector/sound_classifier_net.h"

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/sound_detector.h"
#include "support/allocations.h"
#include "support/cpu_levels.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;
using testing::ElementsAreArray;

constexpr int kWindow = SoundClassifierNet::kWindowSize;
// The distance between the starts of successive windows, in floats rather than rows.
constexpr int kMove = FrontStage::kNewRows * SoundClassifierNet::kBins;

// Any level other than Avx2 and Sse41 falls through to the plain build.
SoundNetBuild BuildOf(CpuFeatureLevel level) {
  if (level == Avx2) return SoundNetBuild::kAvx2;
  return level == Sse41 ? SoundNetBuild::kSse41 : SoundNetBuild::kPlain;
}

// Both SIMD builds are held to one set of fixtures, so they must produce identical codes; the
// plain build has its own set.
std::string Family(CpuFeatureLevel level) { return level == None ? "plain." : "simd."; }

// The fixed-size span needs exactly kWindow floats, so rows must reach at least run * kMove +
// kWindow.
std::span<const float, kWindow> WindowAt(std::span<const float> rows, int run) {
  return std::span<const float, kWindow>(rows.subspan(run * kMove, kWindow));
}

class SoundNetBuildTest : public test::BuildTest {};

TEST_P(SoundNetBuildTest, ReproducesTheFixtureWhileStreaming) {
  // The head runs in single precision against a double-precision reference, through two GRUs.
  constexpr float kScoreTolerance = 2e-4f;
  const auto& set = fixtures::kSoundDetector;
  const std::span<const float> rows = set.Find<float>("windows");
  const std::string family = Family(GetParam());
  const std::span<const uint8_t> last = set.Find<uint8_t>(family + "cnn");
  const std::span<const uint8_t> block_b = set.Find<uint8_t>(family + "block_b");
  const std::span<const float> scores = set.Find<float>(family + "scores");

  SoundClassifierNet network(BuildOf(GetParam()));
  EXPECT_TRUE(network.full_pass_pending());
  const int runs = static_cast<int>(scores.size());
  for (int run = 0; run < runs; ++run) {
    float score = 0.0f;
    // Forward may not allocate, and that includes the first run, which makes the full pass.
    EXPECT_EQ(0, test::CountAllocations([&] { score = network.Forward(WindowAt(rows, run)); }));
    EXPECT_FALSE(network.full_pass_pending());
    const auto size = network.block_b_codes().size();
    // The fixture is one flat array: the codes of run r start at r * size.
    EXPECT_THAT(network.block_b_codes(), ElementsAreArray(block_b.subspan(run * size, size)))
        << run;
    const auto codes = network.last_codes().size();
    EXPECT_THAT(network.last_codes(), ElementsAreArray(last.subspan(run * codes, codes))) << run;
    EXPECT_NEAR(score, scores[run], kScoreTolerance) << run;
  }
}

// Windows of random rows, with the new rows sometimes far out of range, so that every clamp and
// saturation is met.
std::vector<float> RandomRows(int rows, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, 4.0f);
  std::vector<float> result(rows * SoundClassifierNet::kBins);
  // About one value in 16 is scaled by 8, which takes its standard deviation from 4 to 32.
  for (float& v : result) v = value(random) * (random() % 16 == 0 ? 8.0f : 1.0f);
  return result;
}

TEST_P(SoundNetBuildTest, StreamingEqualsTheWholeWindowByteForByte) {
  constexpr int kRuns = 24;
  // With four new rows a run, the last run, 23, starts at row 92 and ends at kFrames + 92, within
  // the kFrames + 96 rows made here.
  const std::vector<float> rows = RandomRows(SoundClassifierNet::kFrames + 4 * kRuns, 7);
  SoundClassifierNet streaming(BuildOf(GetParam()));
  for (int run = 0; run < kRuns; ++run) {
    const auto window = WindowAt(rows, run);
    streaming.Forward(window);
    // A new network has no earlier results to reuse, so it computes the whole window. Scores are
    // not compared, since the streaming network's recurrent state has moved on.
    SoundClassifierNet fresh(BuildOf(GetParam()));
    fresh.Forward(window);
    ASSERT_THAT(streaming.block_b_codes(), ElementsAreArray(fresh.block_b_codes())) << run;
    ASSERT_THAT(streaming.last_codes(), ElementsAreArray(fresh.last_codes())) << run;
  }
}

TEST_P(SoundNetBuildTest, KeepsTheSecondGruStateFromCallToCall) {
  const std::vector<float> rows = RandomRows(SoundClassifierNet::kFrames, 3);
  const auto window = WindowAt(rows, 0);
  SoundClassifierNet network(BuildOf(GetParam()));
  SoundClassifierNet other(BuildOf(GetParam()));
  const float first = network.Forward(window);
  // Exact equality is intended: two new networks of one build must agree to the last bit.
  EXPECT_EQ(first, other.Forward(window));
  // The same convolution output, but the state has moved on: not the window's own score.
  SoundClassifierNet fresh(BuildOf(GetParam()));
  EXPECT_NE(first, network.Forward(window));
  EXPECT_EQ(first, fresh.Forward(window));
}

INSTANTIATE_TEST_SUITE_P(, SoundNetBuildTest, testing::Values(None, Sse41, Avx2), test::LevelName);

}  // namespace
}  // namespace quorvelex
