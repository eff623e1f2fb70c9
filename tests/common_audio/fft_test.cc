/*
 * Compares the real transforms with a double-precision DFT summed term by term and packed in the
 * same layout. The general transform runs forward and back at four sizes under each kernel build,
 * and must leave data alone at sizes it does not take. The split-radix transform uses the same
 * tables at its one fixed size.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/real_fft.h"
#include "common_audio/split_radix_fft.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

// Bins of noise in [-1, 1] reach about 50, where one unit in the last place is 4e-6.
constexpr float kTolerance = 2e-5f;

std::vector<float> PackedDft(const std::vector<float>& x) {
  const int n = std::ssize(x);
  std::vector<double> sums(n);
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n / 2; ++k) {
      const double angle = 2 * std::numbers::pi * j * k / n;
      sums[2 * k] += x[j] * std::cos(angle);
      // Bin 0 has no imaginary part, so its second slot carries the real bin n / 2, whose cosine
      // is 1 for even j and -1 for odd j.
      sums[2 * k + 1] += k > 0 ? x[j] * std::sin(angle) : (j % 2 ? -x[j] : x[j]);
    }
  }
  return {sums.begin(), sums.end()};
}

using RealFftTest = test::BuildTest;

TEST_P(RealFftTest, MatchesTheDftBothWays) {
  for (const int n : {128, 256, 512, 1024}) {
    RealFftTables tables;
    InitRealFft(n, tables);
    InstallRealFftKernels(GetParam());
    const std::vector<float> signal = test::RandomFloats(n, n);

    std::vector<float> a = signal;
    RealFftTransform(n, 0, a.data(), tables);
    EXPECT_LT(test::MaxDifference(a, PackedDft(signal)), kTolerance) << n;

    a = PackedDft(signal);
    RealFftTransform(n, kFftInverse, a.data(), tables);
    // The inverse is unscaled: a round trip returns the signal times n / 2, which is 64 for n =
    // 128.
    for (float& value : a) value *= 2.0f / n;
    EXPECT_LT(test::MaxDifference(a, signal), 1e-6f) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(, RealFftTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse2),
                         test::LevelName);

TEST(RealFft, IgnoresOtherSizes) {
  // One size below the range, one that is no power of two, and one above the range.
  for (const int n : {64, 500, 2048}) {
    RealFftTables tables{};
    InitRealFft(n, tables);
    EXPECT_EQ(tables.swap_count, 0);
    std::vector<float> a = test::RandomFloats(n, 1);
    RealFftTransform(n, kFftForward, a.data(), tables);
    EXPECT_EQ(a, test::RandomFloats(n, 1));
  }
}

TEST(SplitRadixFft, MatchesTheDft) {
  RealFftTables tables;
  InitRealFft(kSplitRadixFftSize, tables);
  std::vector<float> a = test::RandomFloats(kSplitRadixFftSize, 2);
  const std::vector<float> expected = PackedDft(a);
  SplitRadixRdftForward(std::span<float, kSplitRadixFftSize>(a), tables);
  EXPECT_LT(test::MaxDifference(a, expected), kTolerance);
}

}  // namespace
}  // namespace quorvelex
