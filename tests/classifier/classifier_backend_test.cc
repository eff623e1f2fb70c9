#include "classifier/classifier_backend.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/classifier_binary1.h"
#include "fixtures/classifier_binary4.h"
#include "fixtures/classifier_four_class.h"
#include "fixtures/classifier_tracker.h"
#include "kernels/classifier/kernel_table.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::BuildTest;

struct FixtureCase {
  uint32_t model;
  const ArraySet* fixture;
};

const std::array kFixtures = {
    FixtureCase{0, &fixtures::kClassifierFourClass}, FixtureCase{1, &fixtures::kClassifierBinary1},
    FixtureCase{2, &fixtures::kClassifierTracker}, FixtureCase{4, &fixtures::kClassifierBinary4}};

// The logits come from some 500 recurrent steps and two dense layers in single precision, against
// a twin in double precision; the polynomial exponential of the AVX2 build adds about 1e-7 per
// gate. An untrained head moves its logits by tenths between windows.
constexpr float kLogitTolerance = 2e-4f;

class ClassifierBackendTest : public BuildTest {};

TEST_P(ClassifierBackendTest, ReproducesItsTwin) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.model);
    ClassifierBackend backend(ChooseClassifierKernels(GetParam()));
    ASSERT_TRUE(backend.InitModel(c.model));
    std::vector<float> conv;
    std::vector<float> logits;
    const std::span<const float> frames = c.fixture->Find<float>("features");
    ClassifierWindow window;
    for (size_t start = 0; start + window.size() <= frames.size();
         start += kClassifierStep * kClassifierBands) {
      std::copy_n(frames.begin() + start, window.size(), window.begin());
      std::array<float, kMaxClassifierLogits> out{};
      backend.RunModel(window, out);
      logits.insert(logits.end(), out.begin(), out.begin() + backend.logits());
    }
    EXPECT_LT(test::MaxDifference(logits, c.fixture->Find<float>("logits")), kLogitTolerance);
  }
}

// The builds that stream recompute only the rows of the newest 25 frames, yet every window's
// convolution values equal those of the twin's full pass, bit for bit.
TEST_P(ClassifierBackendTest, StreamingConvolutionEqualsTheFullPass) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.model);
    ClassifierBackend backend(ChooseClassifierKernels(GetParam()));
    ASSERT_TRUE(backend.InitModel(c.model));
    const std::span<const float> frames = c.fixture->Find<float>("features");
    const std::span<const float> expected = c.fixture->Find<float>("conv");
    ClassifierWindow window;
    size_t window_index = 0;
    for (size_t start = 0; start + window.size() <= frames.size();
         start += kClassifierStep * kClassifierBands, ++window_index) {
      std::copy_n(frames.begin() + start, window.size(), window.begin());
      std::array<float, kClassifierConvOutputs> conv;
      backend.RunConv(window, conv);
      EXPECT_TRUE(std::equal(conv.begin(), conv.end(),
                             expected.begin() + window_index * kClassifierConvOutputs))
          << "window " << window_index;
    }
    // After a reset the next run is a full one again, whatever the window.
    backend.ResetState();
    std::array<float, kClassifierConvOutputs> conv;
    backend.RunConv(window, conv);
    EXPECT_TRUE(std::equal(conv.begin(), conv.end(),
                           expected.begin() + (window_index - 1) * kClassifierConvOutputs));
  }
}

// Every build rounds the window's ties away from zero, unlike the vector builds of other 8-bit
// networks, and clamps however far a value lies.
TEST_P(ClassifierBackendTest, QuantisesTiesAwayFromZeroAndClamps) {
  constexpr float kScale = 0.5f;
  constexpr int32_t kZeroPoint = 190;
  ClassifierWindow window{};
  const std::array<float, 7> values = {1.25f, -1.25f, 0.25f, -0.25f, 1e30f, -1e30f, 40.0f};
  std::copy(values.begin(), values.end(), window.begin());
  std::array<int16_t, kClassifierFrames * kClassifierBands> codes{};
  ChooseClassifierKernels(GetParam())
      .QuantiseFeatures(window.data(), kScale, kZeroPoint, codes.data());
  EXPECT_THAT(std::span(codes).first(values.size()),
              testing::ElementsAre(193, 187, 191, 189, 255, 0, 255));
  EXPECT_EQ(codes.back(), kZeroPoint);
}

INSTANTIATE_TEST_SUITE_P(, ClassifierBackendTest,
                         testing::Values(CpuFeatureLevel::None, CpuFeatureLevel::Sse2,
                                         CpuFeatureLevel::Avx2),
                         test::LevelName);

TEST(ClassifierBackend, BindsOnlyModelsWithWeightsAndOnlyOnce) {
  ClassifierBackend backend(kClassifierKernelsGeneric);
  backend.ResetState();  // before a model: touches nothing
  EXPECT_FALSE(backend.InitModel(3));
  EXPECT_FALSE(backend.InitModel(7));
  EXPECT_FALSE(backend.initialised());
  ASSERT_TRUE(backend.InitModel(1));
  EXPECT_EQ(backend.logits(), 2);
  EXPECT_TRUE(backend.InitModel(0));
  EXPECT_EQ(backend.logits(), 2);
}

TEST(ClassifierBackend, TwoLogitModelsLeaveTheOthersAlone) {
  ClassifierBackend backend(kClassifierKernelsGeneric);
  ASSERT_TRUE(backend.InitModel(4));
  ClassifierWindow window{};
  std::array<float, kMaxClassifierLogits> logits = {0, 0, 7, 9};
  backend.RunModel(window, logits);
  EXPECT_EQ(logits[2], 7);
  EXPECT_EQ(logits[3], 9);
}

}  // namespace
}  // namespace quorvelex
