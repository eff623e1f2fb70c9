/*
 * Fits Gaussian mixtures to small sets of scores and compares the results with values worked out
 * by hand or with the distributions that produced the samples. Each test builds a ScoreGmm with
 * its settings, hands it to FitScoreGmm, which fills that same object, and then reads the
 * parameters and state back. The outcome depends on which samples serve as first centres, so the
 * seeded order is pinned by a test of its own.
 */
#include "talk_time/score_gmm.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using testing::ElementsAre;

TEST(ScoreGmm, RefusesTooFewSamplesAndKeepsItsParameters) {
  const std::vector<double> samples = {0.3, 0.8, 0.35};
  ScoreGmm model(2);
  ASSERT_TRUE(FitScoreGmm(model, samples).fitted());
  const std::vector<double> means = model.means();
  for (const size_t count : {size_t{0}, size_t{1}}) {
    // A refused refit turns fitted() false but leaves the earlier means in place, so the presence
    // of means does not show that the last fit succeeded.
    EXPECT_FALSE(FitScoreGmm(model, std::span(samples).first(count)).fitted());
    EXPECT_EQ(model.means(), means);
  }
  // A fit needs at least as many samples as components; here two samples face three components.
  ScoreGmm three(3);
  EXPECT_FALSE(FitScoreGmm(three, std::span(samples).first(2)).fitted());
  ScoreGmm negative(-1);
  EXPECT_FALSE(FitScoreGmm(negative, samples).fitted());
}

TEST(ScoreGmm, OneComponentIsTheSamplesMeanAndVarianceAfterTwoIterations) {
  const std::vector<double> samples = {0.2, 0.4, 0.9, 0.5};
  ScoreGmm model(1);
  FitScoreGmm(model, samples);
  // The four responsibilities of 1 are summed with an extra 1e-10, which is why the weight n / 4
  // lies just above 1 and the mean just below 0.5.
  const double n = 4 + 1e-10;
  const double mean = 2.0 / n;
  double spread = 0;
  for (const double x : samples) spread += (x - mean) * (x - mean);
  EXPECT_TRUE(model.converged());
  // Every sample belongs wholly to the single component, so a second pass yields the same
  // estimates and the fit settles.
  EXPECT_EQ(model.iterations_run(), 2);
  EXPECT_DOUBLE_EQ(model.weights()[0], n / 4);
  EXPECT_DOUBLE_EQ(model.means()[0], mean);
  // The added 1e-6 keeps a variance above zero even when all samples are equal.
  EXPECT_DOUBLE_EQ(model.variances()[0], spread / n + 1e-6);
  EXPECT_DOUBLE_EQ(model.lower_bound(), ScoreGmmMeanLogLikelihood(model, samples));
}

// The permutations are part of what makes fits repeatable: they must not follow the library's
// shuffle, which differs between toolchains.
TEST(ScoreGmm, DrawsItsFirstCentresInAFixedOrder) {
  EXPECT_THAT(SeededShuffle(0, 2), ElementsAre(0, 1));
  EXPECT_THAT(SeededShuffle(0, 3), ElementsAre(0, 2, 1));
  EXPECT_THAT(SeededShuffle(0, 4), ElementsAre(0, 2, 1, 3));
  // The next test depends on this order: indices 4 and 0 pick 0.85 and 0.3 from its five samples.
  EXPECT_THAT(SeededShuffle(0, 5), ElementsAre(4, 0, 3, 2, 1));
}

TEST(ScoreGmm, TheFirstCentreDrawnNamesTheFirstComponent) {
  // Centres 0.85 and 0.3: component 0 is the higher one.
  const std::vector<double> samples = {0.3, 0.8, 0.35, 0.9, 0.85};
  ScoreGmm model(2);
  FitScoreGmm(model, samples);
  EXPECT_GT(model.means()[0], model.means()[1]);
  // The mean of 0.8, 0.9 and 0.85; the other component gets 0.3 and 0.35, whose mean is 0.325.
  EXPECT_NEAR(model.means()[0], 0.85, 0.01);
  EXPECT_NEAR(model.means()[1], 0.325, 0.01);
}

TEST(ScoreGmm, RecoversAKnownMixtureTheSameWayEveryTime) {
  // The standard fixes the generator's output but not the algorithm of normal_distribution, so
  // samples can vary between libraries and the checks below need tolerances.
  std::mt19937 generator(7);
  std::normal_distribution<double> low(0.3, 0.05);
  std::normal_distribution<double> high(0.75, 0.08);
  std::vector<double> samples;
  // Three samples in every five come from the low distribution, hence the expected weight of 0.6.
  for (int i = 0; i < 3000; ++i) samples.push_back(i % 5 < 3 ? low(generator) : high(generator));

  ScoreGmm model(2);
  FitScoreGmm(model, samples);
  ASSERT_TRUE(model.converged());
  // Component order follows the starting centres, not the means, so the lower one has to be looked
  // up.
  const int lower = model.means()[0] < model.means()[1] ? 0 : 1;
  EXPECT_NEAR(model.means()[lower], 0.3, 0.01);
  EXPECT_NEAR(model.means()[1 - lower], 0.75, 0.01);
  EXPECT_NEAR(std::sqrt(model.variances()[lower]), 0.05, 0.005);
  EXPECT_NEAR(std::sqrt(model.variances()[1 - lower]), 0.08, 0.008);
  EXPECT_NEAR(model.weights()[lower], 0.6, 0.02);

  ScoreGmm again(2);
  FitScoreGmm(again, samples);
  // Exact comparison is intended: the same samples and settings must repeat the fit without any
  // rounding difference.
  EXPECT_EQ(again.means(), model.means());
  EXPECT_EQ(again.variances(), model.variances());
  EXPECT_EQ(again.lower_bound(), model.lower_bound());
}

TEST(ScoreGmm, OtherStartsAndSettings) {
  const std::vector<double> samples = {0.1, 0.2, 0.8, 0.9, 0.85, 0.15};
  ScoreGmm random(2, {.num_inits = 3, .init_method = "random"});
  FitScoreGmm(random, samples);
  EXPECT_TRUE(random.fitted());
  EXPECT_EQ(random.means().size(), 2u);
  ScoreGmm random_again(2, {.num_inits = 3, .init_method = "random"});
  EXPECT_EQ(FitScoreGmm(random_again, samples).means(), random.means());

  ScoreGmm unknown(2, {.init_method = "nearest"});
  FitScoreGmm(unknown, samples);
  EXPECT_TRUE(unknown.fitted());
  // An unknown start still counts as fitted, so a caller must look at num_components() before it
  // reads parameters.
  EXPECT_EQ(unknown.num_components(), 0);
  EXPECT_TRUE(unknown.means().empty());
  EXPECT_FALSE(unknown.converged());

  ScoreGmm no_attempt(2, {.num_inits = 0});
  FitScoreGmm(no_attempt, samples);
  EXPECT_TRUE(no_attempt.fitted());
  EXPECT_TRUE(no_attempt.weights().empty());
  EXPECT_EQ(no_attempt.iterations_run(), 0);

  // No component to start from: a fit of nothing, as for an unknown start.
  ScoreGmm none(0);
  FitScoreGmm(none, samples);
  EXPECT_TRUE(none.fitted());
  EXPECT_TRUE(none.means().empty());
  EXPECT_EQ(none.lower_bound(), -std::numeric_limits<double>::infinity());
}

TEST(ScoreGmm, LogDensitiesAreNormalisedPosteriors) {
  const std::vector<double> samples = {0.1, 0.2, 0.8, 0.9};
  ScoreGmm model(2);
  FitScoreGmm(model, samples);
  const ScoreGmmPosteriors posteriors = ScoreGmmLogDensities(model, samples);
  for (const std::vector<double>& row : posteriors.log_responsibility) {
    EXPECT_NEAR(std::exp(row[0]) + std::exp(row[1]), 1.0, 1e-12);
  }
  // No samples give 0 rather than the NaN of dividing zero by zero.
  EXPECT_EQ(ScoreGmmMeanLogLikelihood(model, {}), 0.0);
}

}  // namespace
}  // namespace quorvelex
