#include "kernels/presenter/kernel_table.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/cpu_levels.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;
using Floats = std::vector<float>;

Floats RandomFloats(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  Floats values(count);
  for (float& value : values) value = uniform(generator);
  return values;
}

using PresenterKernelsTest = test::BuildTest;

// The side classifier's history convolutions see their whole history in one window: each output
// sums its products from zero, channel by channel and frame by frame, and then adds its bias.
TEST_P(PresenterKernelsTest, HistoryConvolutionsAddTheBiasLastInEveryBuild) {
  const PresenterKernelTable& table = InstallPresenterKernels(GetParam());
  constexpr int kChannels = presenter::kSideChannels;
  for (const int frames : {10, 20}) {
    const auto& conv = frames == 10 ? table.ShortHistoryConv : table.LongHistoryConv;
    const int inputs = kChannels * frames;
    const Floats weights = RandomFloats(static_cast<size_t>(kChannels * inputs), 1);
    // Biases large beside the sums, so that adding them first or last rounds apart.
    Floats bias = RandomFloats(kChannels, 2);
    for (float& b : bias) b *= 1000.0f;
    const Floats history = RandomFloats(static_cast<size_t>(inputs), 3);
    Floats out(kChannels);
    conv(history.data(), out.data(), {weights.data(), bias.data()});
    for (int o = 0; o < kChannels; ++o) {
      float sum = 0.0f;
      for (int c = 0; c < kChannels; ++c) {
        for (int t = 0; t < frames; ++t) {
          sum += weights[(o * kChannels + c) * frames + t] * history[c * frames + t];
        }
      }
      EXPECT_EQ(out[o], sum + bias[o]) << frames << " " << o;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, PresenterKernelsTest, testing::Values(None, Sse41, Avx2),
                         test::LevelName);

}  // namespace
}  // namespace quorvelex
