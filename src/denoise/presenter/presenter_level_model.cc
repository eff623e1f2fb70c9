/*
 * Learns a two-state mixture from single observations and derives from it a slowly moving
 * threshold, which picks one of four levels. Update adapts the weights, means and variances;
 * UpdateThreshold reads them and smooths the threshold; StepLevel only reads the threshold and
 * keeps its position in the caller's step. Init has to come first, and Update before
 * UpdateThreshold if the new observation is to count.
 */
#include "denoise/presenter/presenter_level_model.h"

#include <algorithm>
#include <cmath>

namespace quorvelex::webrtc {
namespace {

constexpr float kInitialVariance = 144.0f;
constexpr float kTiny = 1e-8f;  // keeps every division finite
constexpr float kTwoPi = 6.283185f;
constexpr float kPooledWeight = 0.7f;  // of the pooled threshold, against
constexpr float kPriorWeight = 0.3f;   // the prior one

// Row by mode - 10; modes 10 and 14 share their values, and 13 is no Presenter mode.
struct ModeValues {
  float threshold;
  float spread;
  float rise_rate;
  float fall_rate;
};
constexpr std::array<ModeValues, 5> kModeValuesA = {{{30.0f, 1.5f, 0.05f, 0.002f},
                                                     {30.0f, 1.0f, 0.1f, 0.001f},
                                                     {30.0f, 1.2f, 0.1f, 0.001f},
                                                     {30.0f, 1.5f, 0.05f, 0.002f},
                                                     {30.0f, 1.5f, 0.05f, 0.002f}}};
constexpr std::array<ModeValues, 5> kModeValuesB = {{{-44.0f, 1.5f, 0.05f, 0.005f},
                                                     {-42.0f, 1.2f, 0.1f, 0.005f},
                                                     {-42.0f, 1.3f, 0.1f, 0.005f},
                                                     {-44.0f, 1.5f, 0.05f, 0.005f},
                                                     {-44.0f, 1.5f, 0.05f, 0.005f}}};

const ModeValues& ValuesOf(const std::array<ModeValues, 5>& table, uint32_t mode) {
  // A mode below 10 wraps round to a huge unsigned row, so the one size test catches it too: mode
  // 9 gets row 0.
  const uint32_t row = mode - 10;
  return row < table.size() ? table[row] : table[0];
}

// The model's own values, completed with the mode's.
PresenterLevelConfig WithModeValues(PresenterLevelConfig config, const ModeValues& values) {
  config.initial_threshold = values.threshold;
  config.prior_threshold = values.threshold;
  config.spread = values.spread;
  config.rise_rate = values.rise_rate;
  config.fall_rate = values.fall_rate;
  return config;
}

// Takes the bound where the value is NaN.
float AtLeast(float value, float bound) {
  return std::isnan(value) ? bound : std::max(bound, value);
}
float AtMost(float value, float bound) {
  return std::isnan(value) ? bound : std::min(bound, value);
}

}  // namespace

PresenterLevelConfig PresenterLevelConfigA(uint32_t mode) {
  return WithModeValues({.min_weights = {0.2f, 0.2f},
                         .deviations = {12.0f, 10.0f},
                         .bounds = {12.0f, 72.0f},
                         .caps_index = false,
                         .initial_means = {25.0f, 45.0f},
                         .min_separation = 12.0f},
                        ValuesOf(kModeValuesA, mode));
}

PresenterLevelConfig PresenterLevelConfigB(uint32_t mode) {
  return WithModeValues({.min_weights = {0.2f, 0.2f},
                         .deviations = {10.0f, 8.0f},
                         .bounds = {-55.0f, -15.0f},
                         .caps_index = true,
                         .initial_means = {-44.0f, -25.0f},
                         .min_separation = 14.0f},
                        ValuesOf(kModeValuesB, mode));
}

PresenterLevelStep PresenterLevelStepA() {
  PresenterLevelStep step;
  step.levels = {24.0f, 30.0f, 36.0f, 42.0f};
  return step;
}

PresenterLevelStep PresenterLevelStepB() {
  PresenterLevelStep step;
  step.levels = {-48.0f, -44.0f, -40.0f, -36.0f};
  return step;
}

void PresenterLevelModel::Init(const PresenterLevelConfig& config) {
  weights_ = {0.5f, 0.5f};
  means_ = config.initial_means;
  variances_ = {kInitialVariance, kInitialVariance};
  min_weights_ = config.min_weights;
  // Stored squared, to compare with variances directly. For both models the lower state's limit is
  // no more than the starting variance of 144, and the test in UpdateThreshold is strict, so a
  // fresh model begins with the pooled rule.
  for (int j = 0; j < kStates; ++j) max_variances_[j] = config.deviations[j] * config.deviations[j];
  posteriors_ = {0.5f, 0.5f};
  min_separation_ = config.min_separation;
  lower_bound_ = config.bounds[0];
  upper_bound_ = config.bounds[1];
  threshold_ = config.initial_threshold;
  caps_index_ = config.caps_index;
  spread_ = config.spread;
  prior_threshold_ = config.prior_threshold;
  rise_rate_ = config.rise_rate;
  fall_rate_ = config.fall_rate;
}

void PresenterLevelModel::Update(float x) {
  // Prediction before the observation is seen: posteriors of 1 and 0 become 0.99 and 0.01, so
  // neither state is ruled out for good.
  const std::array<float, kStates> prior = {posteriors_[0] * kStay + posteriors_[1] * kSwitch,
                                            posteriors_[0] * kSwitch + posteriors_[1] * kStay};
  std::array<float, kStates> joint{};
  for (int j = 0; j < kStates; ++j) {
    const float v = variances_[j] + kTiny;
    const float d = x - means_[j];
    const float likelihood =
        std::exp(((1.0f / v) * d * d + 0.0f) * -0.5f) / (std::sqrt(v * kTwoPi) + kTiny);
    joint[j] = likelihood * prior[j];
  }
  // The small term also weakens improbable observations: joint values that sum to 1e-8 give
  // posteriors that sum to about 0.5, and the means then move less.
  const float evidence = joint[0] + joint[1] + kTiny;
  for (int j = 0; j < kStates; ++j) posteriors_[j] = joint[j] / evidence;
  // Far from both states the likelihoods underflow, and a model that took the zeros would never
  // adapt again: the observation then tells nothing, and the prediction stands.
  if (posteriors_[0] == 0.0f && posteriors_[1] == 0.0f) posteriors_ = prior;

  // A tie goes to state 1. The winner adapts at 0.02 and the other state at 0.002.
  const int winner = posteriors_[0] <= posteriors_[1] ? 1 : 0;
  for (int j = 0; j < kStates; ++j) {
    const float rate = j == winner ? kRate : kRate * kLoserFactor;
    weights_[j] += (posteriors_[j] - weights_[j]) * rate;
    // The posterior scales the step once more. With a winner's posterior of 0.9 the rate is 0.018,
    // so an x of 35 moves a mean of 25 to 25.18.
    const float mean_rate = rate * posteriors_[j];
    means_[j] += (x - means_[j]) * mean_rate;
    // Taken again from the mean just moved, so the variance follows the distance that is left:
    // 9.82 in that example, not 10.
    const float d = x - means_[j];
    variances_[j] = std::min(mean_rate * (d * d - variances_[j]) + variances_[j], kMaxVariance);
  }
  // The two rates differ, so the weights drift off a sum of 1. From 0.5 each, posteriors of 0.9
  // and 0.1 give 0.508 and 0.4992, which are scaled back here.
  const float total = weights_[0] + weights_[1] + kTiny;
  for (float& weight : weights_) weight = weight / total;
}

void PresenterLevelModel::UpdateThreshold() {
  // The states are ordered by their current means, not by index, because adaptation may make them
  // cross. The limits at index 0 then still apply to whichever state is lower.
  const int high = means_[0] > means_[1] ? 0 : 1;
  const int low = 1 - high;
  const float w_low = weights_[low];
  const float w_high = weights_[high];
  const float mu_low = means_[low];
  const float mu_high = means_[high];
  const float v_low = variances_[low];
  const float v_high = variances_[high];

  float candidate = 0.0f;
  // Separated rule: both states carry enough weight, are narrow enough and lie far enough apart
  // for the threshold to be placed between them. If one test fails, the pooled rule treats them as
  // a single distribution.
  if (w_low > min_weights_[0] && w_high > min_weights_[1] && max_variances_[0] > v_low &&
      max_variances_[1] > v_high && mu_high - mu_low > min_separation_) {
    const float below_high = AtLeast(mu_high - 2.0f * spread_ * std::sqrt(v_high), lower_bound_);
    // Takes the lower of two points: 2 x spread deviations under the high mean, or halfway from
    // there to one deviation above the low mean. With means 25 and 45, variances 25 and 16 and
    // spread 1.5, these are 33 and 31.5, so 31.5 wins.
    const float midway = (std::sqrt(v_low) + mu_low + below_high) * 0.5f;
    candidate = std::min(below_high, midway);
  } else {
    const float mean = w_low * mu_low + w_high * mu_high;
    // Variance of the whole mixture: each state's own variance plus its squared distance from the
    // common mean. Model A's starting values give a mean of 35 and a variance of 144 + 100 = 244.
    const float var = (v_low + (mu_low - mean) * (mu_low - mean)) * w_low +
                      (v_high + (mu_high - mean) * (mu_high - mean)) * w_high;
    float pooled = AtLeast(mean - std::sqrt(var) * spread_, lower_bound_);
    // Continuing with spread 1.5, 35 - 23.4 falls below the bound and becomes 12; mixed with the
    // prior 30 it gives 17.4.
    pooled = pooled * kPooledWeight + prior_threshold_ * kPriorWeight;
    candidate = AtMost(AtLeast(pooled, lower_bound_), upper_bound_);
  }
  // The rise rates are larger than the fall rates, so the threshold climbs faster than it sinks.
  // At rates 0.05 and 0.002, a candidate of 31.5 moves 30 to 30.075, while 17.4 moves it only to
  // about 29.975.
  const float rate = candidate > threshold_ ? rise_rate_ : fall_rate_;
  threshold_ = (1.0f - rate) * threshold_ + candidate * rate;
}

int32_t PresenterLevelModel::StepLevel(PresenterLevelStep& step) const {
  const int32_t i = step.index;
  const auto& levels = step.levels;
  const float x = threshold_;
  // The midpoint between neighbouring levels is the border, widened by half of each margin.
  // Between 24 and 30 the index rises at 28.5 and falls back at 26.5; in between it stays, so
  // small wobbles do not flip it. The tests on i keep the reads inside the four levels.
  if (i <= 2 && x >= 0.5f * step.up_margin + (levels[i + 1] + levels[i]) * 0.5f) {
    step.index = i + 1;
  } else if (i >= 1 && (levels[i] + levels[i - 1]) * 0.5f - 0.5f * step.down_margin >= x) {
    step.index = i - 1;
  }
  // Only the result is capped, while step.index may reach 3. From there the first step down still
  // returns 2, and a second is needed to return 1.
  return caps_index_ ? std::min(step.index, 2) : step.index;
}

}  // namespace quorvelex::webrtc
