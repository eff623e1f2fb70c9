#include "denoise/presenter/presenter_level_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace quorvelex::webrtc {
namespace {

// A model whose threshold is `threshold`, so that a step can be scripted.
PresenterLevelModel ModelAt(PresenterLevelConfig config, float threshold) {
  config.initial_threshold = threshold;
  return PresenterLevelModel(config);
}

struct StepCase {
  const char* name;
  bool model_b;
  std::vector<float> thresholds;
  std::vector<int32_t> indices;  // returned after each step
  int32_t final_index;           // of the step record
};

TEST(PresenterLevelModel, StepsOneLevelAtATimeWithHysteresis) {
  const std::vector<StepCase> cases = {
      {"A holds between its up and down points", false, {30, 30, 26.6f, 26.5f}, {1, 1, 1, 0}, 0},
      {"A climbs one level a step", false, {50, 50, 50, 50}, {1, 2, 3, 3}, 3},
      {"A up points", false, {28.49f, 28.5f, 34.5f, 40.5f}, {0, 1, 2, 3}, 3},
      {"A down points",
       false,
       {50, 50, 50, 38.51f, 38.5f, 32.5f, 26.5f, 0},
       {1, 2, 3, 3, 2, 1, 0, 0},
       0},
      {"B caps its index", true, {-44.5f, -40.5f, -36.5f, -36, -38.5f}, {1, 2, 2, 2, 2}, 2},
      {"B falls back from 3", true, {-30, -30, -30, -39, -39}, {1, 2, 2, 2, 2}, 2},
      {"B down points", true, {-30, -30, -30, -38.5f, -42.5f, -46.5f}, {1, 2, 2, 2, 1, 0}, 0},
  };
  for (const StepCase& c : cases) {
    const PresenterLevelConfig config =
        c.model_b ? PresenterLevelConfigB(10) : PresenterLevelConfigA(10);
    PresenterLevelStep step = c.model_b ? PresenterLevelStepB() : PresenterLevelStepA();
    for (size_t i = 0; i < c.thresholds.size(); ++i) {
      EXPECT_EQ(ModelAt(config, c.thresholds[i]).StepLevel(step), c.indices[i])
          << c.name << " " << i;
    }
    EXPECT_EQ(step.index, c.final_index) << c.name;
  }
}

TEST(PresenterLevelModel, GivesTheTieToTheUpperStateAtFullRate) {
  PresenterLevelModel model(PresenterLevelConfigA(10));
  model.Update(35.0f);  // as likely under 25 as under 45
  EXPECT_EQ(model.posteriors()[0], model.posteriors()[1]);
  EXPECT_FLOAT_EQ(model.means()[1], 45.0f - 10.0f * 0.02f * 0.5f);
  EXPECT_FLOAT_EQ(model.means()[0], 25.0f + 10.0f * 0.002f * 0.5f);
}

TEST(PresenterLevelModel, KeepsAdaptingAfterAnOutlier) {
  PresenterLevelModel model(PresenterLevelConfigA(10));
  for (int i = 0; i < 200; ++i) model.Update(25.0f);
  for (int i = 0; i < 200; ++i) model.Update(45.0f);
  model.Update(70.0f);  // far enough that both likelihoods underflow
  EXPECT_NEAR(model.posteriors()[0] + model.posteriors()[1], 1.0f, 1e-6f);

  const auto means = model.means();
  for (int i = 0; i < 50; ++i) model.Update(60.0f);
  EXPECT_GT(model.means()[1], means[1] + 1.0f);
  EXPECT_NEAR(model.weights()[0] + model.weights()[1], 1.0f, 1e-6f);
}

TEST(PresenterLevelModel, CapsItsVariances) {
  PresenterLevelModel model(PresenterLevelConfigB(11));
  for (int i = 0; i < 2000; ++i) {
    model.Update(i % 2 == 0 ? -1000.0f : 1000.0f);
    ASSERT_LE(model.variances()[0], PresenterLevelModel::kMaxVariance) << i;
    ASSERT_LE(model.variances()[1], PresenterLevelModel::kMaxVariance) << i;
  }
}

TEST(PresenterLevelModel, PoolsLopsidedStatesWithinItsBounds) {
  // Always the upper state: the lower one loses its weight, and the pooled rule, pulled toward the
  // prior threshold, settles inside the bounds.
  for (const float x : {72.0f, 13.0f}) {
    PresenterLevelModel model(PresenterLevelConfigA(12));
    for (int i = 0; i < 3000; ++i) {
      model.Update(x);
      model.UpdateThreshold();
      ASSERT_GE(model.threshold(), 12.0f) << x << " " << i;
      ASSERT_LE(model.threshold(), 72.0f) << x << " " << i;
    }
    EXPECT_LT(std::min(model.weights()[0], model.weights()[1]), 0.2f) << x;
  }
}

TEST(PresenterLevelModel, SetsTheThresholdBetweenSeparatedStates) {
  // Stretches of 24 and 48: each state takes one, narrows and keeps its weight, and the threshold
  // settles midway between the lower mean plus its deviation and the upper mean less 3 of its own.
  PresenterLevelModel model(PresenterLevelConfigA(10));
  for (int i = 0; i < 4000; ++i) {
    model.Update((i / 50) % 2 == 0 ? 24.0f : 48.0f);
    model.UpdateThreshold();
  }
  EXPECT_NEAR(model.means()[0], 24.0f, 0.01f);
  EXPECT_NEAR(model.means()[1], 48.0f, 0.01f);
  EXPECT_NEAR(model.threshold(), 36.0f, 0.01f);

  // Always the upper level: the lower state loses its weight and the pooled rule takes over.
  for (int i = 0; i < 4000; ++i) {
    model.Update(48.0f);
    model.UpdateThreshold();
  }
  const auto w = model.weights();
  const auto mu = model.means();
  const auto v = model.variances();
  EXPECT_LT(w[0], 0.2f);
  const double mean = w[0] * mu[0] + w[1] * mu[1];
  const double var = (v[0] + (mu[0] - mean) * (mu[0] - mean)) * w[0] +
                     (v[1] + (mu[1] - mean) * (mu[1] - mean)) * w[1];
  EXPECT_NEAR(model.threshold(), 0.7 * (mean - 1.5 * std::sqrt(var)) + 0.3 * 30.0, 0.05);
}

// One forward step written out plainly, with the transition probabilities as they are given.
struct ReferenceLevelModel {
  float weights[2] = {0.5f, 0.5f};
  float means[2] = {25.0f, 45.0f};
  float variances[2] = {144.0f, 144.0f};
  float posteriors[2] = {0.5f, 0.5f};

  void Update(float x) {
    const float transition[2][2] = {{0.99f, 0.01f}, {0.01f, 0.99f}};
    float prior[2];
    float q[2];
    for (int j = 0; j < 2; ++j) {
      prior[j] = posteriors[0] * transition[0][j] + posteriors[1] * transition[1][j];
      const float v = variances[j] + 1e-8f;
      const float d = x - means[j];
      q[j] = std::exp(((1.0f / v) * d * d + 0.0f) * -0.5f) / (std::sqrt(v * 6.283185f) + 1e-8f) *
             prior[j];
    }
    for (int j = 0; j < 2; ++j) posteriors[j] = q[j] / (q[0] + q[1] + 1e-8f);
    const int winner = posteriors[0] <= posteriors[1] ? 1 : 0;
    for (int j = 0; j < 2; ++j) {
      const float r = j == winner ? 0.02f : 0.02f * 0.1f;
      weights[j] += (posteriors[j] - weights[j]) * r;
      const float r2 = r * posteriors[j];
      means[j] += (x - means[j]) * r2;
      variances[j] =
          std::min(r2 * ((x - means[j]) * (x - means[j]) - variances[j]) + variances[j], 5000.0f);
    }
    const float total = weights[0] + weights[1] + 1e-8f;
    for (float& w : weights) w = w / total;
  }
};

TEST(PresenterLevelModel, FollowsTheForwardStepToTheBit) {
  // Observations near both states, so that neither the tie nor the outlier rule comes in.
  PresenterLevelModel model(PresenterLevelConfigA(10));
  ReferenceLevelModel reference;
  for (int i = 0; i < 300; ++i) {
    const float x = 20.0f + static_cast<float>((i * 37) % 31);
    model.Update(x);
    reference.Update(x);
    for (int j = 0; j < 2; ++j) {
      ASSERT_EQ(model.posteriors()[j], reference.posteriors[j]) << i << " " << j;
      ASSERT_EQ(model.weights()[j], reference.weights[j]) << i << " " << j;
      ASSERT_EQ(model.means()[j], reference.means[j]) << i << " " << j;
      ASSERT_EQ(model.variances()[j], reference.variances[j]) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace quorvelex::webrtc
