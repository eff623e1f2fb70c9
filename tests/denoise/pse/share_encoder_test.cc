#include "denoise/pse/share_encoder.h"

#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pse_encoder.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex::webrtc {
namespace {

using enum CpuFeatureLevel;

// Per stream, the features of every frame of the fixture, one frame after another.
using Features = std::array<std::vector<float>, 4>;

class Collector final : public IDenoiseFeatureSink {
 public:
  void OnEncoderFeatures(const float* f0, const float* f1, const float* f2,
                         const float* f3) override {
    const std::array frames = {f0, f1, f2, f3};
    for (int k = 0; k < 4; ++k) features[k].insert(features[k].end(), frames[k], frames[k] + 160);
  }
  Features features;
};

Features RunFixture(JointPSEShareEncoder& encoder) {
  const std::span<const float> spectra = fixtures::kPseEncoder.Find<float>("spectrum1");
  Collector collector;
  encoder.SetFeatureSink(&collector);
  for (size_t at = 0; at < spectra.size(); at += 2 * kSpectrumBins) {
    encoder.Process({.spectrum1 = &spectra[at]});
  }
  encoder.SetFeatureSink(nullptr);
  return collector.features;
}

// Ten layers and four blocks of 640 channels in single precision stay within 3e-6 of the double
// precision fixture, whose features are of order 1; a miswired layer moves them by 1e-2 or more.
constexpr float kTolerance = 1e-5f;

using ShareEncoderTest = test::BuildTest;

TEST_P(ShareEncoderTest, ReproducesTheFixtureThroughItsSink) {
  JointPSEShareEncoder encoder;
  ASSERT_EQ(encoder.Init(GetParam()), 0);
  const Features features = RunFixture(encoder);
  for (int k = 0; k < 4; ++k) {
    const std::string name = "features" + std::to_string(k);
    EXPECT_LT(test::MaxDifference(features[k], fixtures::kPseEncoder.Find<float>(name)), kTolerance)
        << name;
  }
  std::array<float, 160> last;
  uint32_t count = 0;
  encoder.GetLastFeatureFrame(last.data(), &count);
  EXPECT_EQ(count, 160u);
  EXPECT_THAT(last, testing::ElementsAreArray(features[3].end() - 160, features[3].end()));
}

INSTANTIATE_TEST_SUITE_P(, ShareEncoderTest, testing::Values(None, Sse2, Avx), test::LevelName);

// The histories belong to each encoder: a second one, however it runs, changes nothing here, and
// neither Init nor Release rewinds them.
TEST(ShareEncoder, EncodersKeepHistoriesOfTheirOwn) {
  JointPSEShareEncoder alone;
  alone.Init(None);
  const Features expected = RunFixture(alone);

  JointPSEShareEncoder first;
  JointPSEShareEncoder second;
  first.Init(None);
  second.Init(None);
  RunFixture(second);
  EXPECT_EQ(RunFixture(first)[3], expected[3]);

  // Another pass of the same encoder starts from where its histories have got to.
  first.Release();
  first.Init(None);
  EXPECT_NE(RunFixture(first)[3], expected[3]);
}

TEST(ShareEncoder, CopiesOnlyToTheDestinationsGiven) {
  JointPSEShareEncoder encoder;
  encoder.Init(None);
  const std::array<float, 2 * kSpectrumBins> silence{};
  encoder.Process({.spectrum1 = silence.data()});
  std::array<float, 160> f1{};
  std::array<float, 160> f3{};
  encoder.GetFeatureFrames(nullptr, f1.data(), nullptr, f3.data());
  EXPECT_THAT(f1, testing::Contains(testing::Ne(0.0f)));
  EXPECT_NE(f1, f3);
  uint32_t count = 0;
  encoder.GetLastFeatureFrame(nullptr, &count);
  EXPECT_EQ(count, 160u);
}

}  // namespace
}  // namespace quorvelex::webrtc
