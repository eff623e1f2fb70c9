/*
 * Fits a mixture of one-dimensional normal distributions to scores by expectation maximisation. An
 * attempt starts from responsibilities, the share of each sample that each component takes, made
 * by k-means or at random. Maximise turns them into parameters, and LogDensities turns parameters
 * back into responsibilities; the two alternate until the mean log likelihood settles or the
 * iterations run out. Of several attempts, the one with the highest bound is kept. The scoring
 * functions at the end use the same LogDensities as the fit.
 */
#include "talk_time/score_gmm.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "common_audio/uniform_draw.h"

namespace quorvelex {
namespace {

using Responsibilities = std::vector<std::vector<double>>;

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 6.283185307179586;
constexpr double kCountFloor = 1e-10;  // keeps an empty component's weight and mean defined
constexpr int kKMeansIterations = 10;
constexpr double kKMeansTolerance = 1e-6;

struct Parameters {
  std::vector<double> weights;
  std::vector<double> means;
  std::vector<double> variances;
};

// A seed of 7 gives the attempts 7, 8, 9 and so on, so a fit can be repeated. A negative seed
// draws a new one for each attempt. The unsigned sum wraps instead of overflowing.
uint32_t AttemptSeed(int32_t seed, int32_t attempt) {
  if (seed < 0) return std::random_device()();
  return static_cast<uint32_t>(seed) + static_cast<uint32_t>(attempt);
}

// The index of the nearest centre; a tie goes to the lower one.
size_t Nearest(double sample, const std::vector<double>& centres) {
  size_t best = 0;
  for (size_t j = 1; j < centres.size(); ++j) {
    if (std::abs(sample - centres[j]) < std::abs(sample - centres[best])) best = j;
  }
  return best;
}

// Gives each sample wholly to one component: a row holds 1.0 at its label and 0 elsewhere. Needs
// at least as many samples as components, because the first centres are taken from different
// positions of the shuffle. A single component needs no search, since all labels are already 0.
Responsibilities KMeansStart(std::span<const double> samples, int components, uint32_t seed) {
  const size_t n = samples.size();
  std::vector<size_t> labels(n, 0);
  if (components > 1) {
    const std::vector<size_t> order = SeededShuffle(seed, n);
    std::vector<double> centres(components);
    for (int j = 0; j < components; ++j) centres[j] = samples[order[j]];
    for (int iteration = 0; iteration < kKMeansIterations; ++iteration) {
      std::vector<double> sums(components, 0.0);
      std::vector<int64_t> counts(components, 0);
      for (size_t i = 0; i < n; ++i) {
        labels[i] = Nearest(samples[i], centres);
        sums[labels[i]] += samples[i];
        ++counts[labels[i]];
      }
      bool settled = true;
      for (int j = 0; j < components; ++j) {
        // A centre that drew no samples stays where it is, which avoids a division by 0. For the
        // samples 0, 1 and 10 with centres 0 and 10, the centres move to 0.5 and 10.
        const double moved = counts[j] > 0 ? sums[j] / static_cast<double>(counts[j]) : centres[j];
        settled &= std::abs(centres[j] - moved) <= kKMeansTolerance;
        centres[j] = moved;
      }
      if (settled) break;
    }
  }
  Responsibilities start(n, std::vector<double>(components, 0.0));
  if (components == 0) return start;  // no component to label
  for (size_t i = 0; i < n; ++i) start[i][labels[i]] = 1.0;
  return start;
}

Responsibilities RandomStart(size_t n, int components, uint32_t seed) {
  std::mt19937 generator(seed);
  Responsibilities start(n, std::vector<double>(components));
  for (std::vector<double>& row : start) {
    double sum = 0.0;
    for (double& value : row) {
      // Two draws make one 64-bit number, the lower half first, scaled to between 0 and 1.
      // Separate statements fix the order of the draws, and so the result for a seed.
      const double low = generator();
      const double high = generator();
      value = (low + high * 4294967296.0) * 0x1p-64;
      sum += value;
    }
    // The shares of a sample must add up to 1.
    for (double& value : row) value /= sum;
  }
  return start;
}

// Computes weights, means and variances from the responsibilities. If the samples 1 and 3 both
// belong wholly to one component, its weight is 1, its mean 2 and its variance 2 / 2 plus the
// regularization.
Parameters Maximise(std::span<const double> samples, const Responsibilities& responsibility,
                    int components, double regularization) {
  const auto n = static_cast<double>(samples.size());
  Parameters next{std::vector<double>(components), std::vector<double>(components),
                  std::vector<double>(components)};
  for (int j = 0; j < components; ++j) {
    double sum = 0.0;
    double weighted = 0.0;
    for (size_t i = 0; i < samples.size(); ++i) {
      sum += responsibility[i][j];
      weighted += responsibility[i][j] * samples[i];
    }
    const double count = kCountFloor + sum;
    const double mean = weighted / count;
    double spread = 0.0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const double d = samples[i] - mean;
      spread += (responsibility[i][j] * d) * d;
    }
    next.weights[j] = count / n;
    next.means[j] = mean;
    // A component that sits on a single value has no spread; a positive regularization keeps its
    // variance above 0, as the division and the logarithm in LogDensities need.
    next.variances[j] = spread / count + regularization;
  }
  return next;
}

ScoreGmmPosteriors LogDensities(const Parameters& parameters, std::span<const double> samples) {
  const size_t components = parameters.means.size();
  ScoreGmmPosteriors posteriors{std::vector<double>(samples.size()),
                                Responsibilities(samples.size(), std::vector<double>(components))};
  for (size_t i = 0; i < samples.size(); ++i) {
    std::vector<double>& log_p = posteriors.log_responsibility[i];
    double largest = kMinusInfinity;
    for (size_t j = 0; j < components; ++j) {
      const double d = samples[i] - parameters.means[j];
      const double v = parameters.variances[j];
      // The logarithm of the weight plus that of the normal density.
      log_p[j] =
          std::log(parameters.weights[j]) + (std::log(v * kTwoPi) * -0.5 + (d * d * -0.5) / v);
      largest = std::max(largest, log_p[j]);
    }
    double likelihood = kMinusInfinity;
    if (components > 0 && largest != kMinusInfinity) {
      double sum = 0.0;
      // Taking out the largest term first keeps the exponentials from all underflowing to 0. Two
      // terms of -1000 give a sum of 2 and a likelihood of -1000 + 0.693.
      for (const double value : log_p) sum += std::exp(value - largest);
      likelihood = largest + std::log(sum);
    }
    posteriors.sample_log_likelihood[i] = likelihood;
    // Dividing by the likelihood, here a subtraction of logarithms, turns the joint densities into
    // responsibilities.
    for (double& value : log_p) value -= likelihood;
  }
  return posteriors;
}

}  // namespace

std::vector<size_t> SeededShuffle(uint32_t seed, size_t count) {
  std::mt19937 generator(seed);
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // Each position swaps with itself or a later one, so `order` stays a permutation. Writing p + 1
  // < count rather than p < count - 1 keeps a count of 0 from wrapping.
  for (size_t p = 0; p + 1 < count; ++p) {
    const uint64_t j = UniformBelow(generator, count - p);
    if (j != 0) std::swap(order[p], order[p + j]);
  }
  return order;
}

ScoreGmm::ScoreGmm(int32_t num_components, ScoreGmmSettings settings)
    : num_components_(num_components), settings_(std::move(settings)) {}

ScoreGmm& FitScoreGmm(ScoreGmm& model, std::span<const double> samples) {
  const auto n = static_cast<int64_t>(samples.size());
  // A refused fit clears only `fitted_`; the parameters of an earlier fit stay in the model.
  if (model.num_components_ < 0 || n < model.num_components_ || n < 2) {
    model.fitted_ = false;
    return model;
  }
  const ScoreGmmSettings& settings = model.settings_;
  model.converged_ = false;
  double best = kMinusInfinity;
  Parameters kept;
  int32_t iterations = 0;
  for (int32_t attempt = 0; attempt < settings.num_inits; ++attempt) {
    const uint32_t seed = AttemptSeed(settings.seed, attempt);
    Responsibilities start;
    if (settings.init_method == "kmeans") {
      start = KMeansStart(samples, model.num_components_, seed);
    } else if (settings.init_method == "random") {
      start = RandomStart(samples.size(), model.num_components_, seed);
    } else {
      model.num_components_ = 0;
      start.assign(samples.size(), {});
    }
    const int components = model.num_components_;
    // The starts are responsibilities, not parameters, so one maximisation has to come before the
    // loop.
    Parameters current = Maximise(samples, start, components, settings.variance_regularization);

    double bound = kMinusInfinity;
    double previous = kMinusInfinity;
    iterations = 0;
    for (int32_t t = 1; t <= settings.max_iterations; ++t) {
      iterations = t;
      ScoreGmmPosteriors posteriors = LogDensities(current, samples);
      for (std::vector<double>& row : posteriors.log_responsibility) {
        for (double& value : row) value = std::exp(value);
      }
      current = Maximise(samples, posteriors.log_responsibility, components,
                         settings.variance_regularization);
      // This is the likelihood of the parameters that entered the step, while `current` already
      // holds the ones that leave it.
      bound = std::accumulate(posteriors.sample_log_likelihood.begin(),
                              posteriors.sample_log_likelihood.end(), 0.0) /
              static_cast<double>(n);
      // In the first step `previous` is minus infinity, so a finite bound cannot settle before the
      // second.
      if (std::abs(bound - previous) < settings.tolerance) {
        model.converged_ = true;
        break;
      }
      previous = bound;
    }
    // The first test keeps an attempt even if no bound has risen above minus infinity. On a tie
    // the earlier attempt stays.
    if (best == kMinusInfinity || bound > best) {
      kept = std::move(current);
      best = bound;
    }
  }
  model.weights_ = std::move(kept.weights);
  model.means_ = std::move(kept.means);
  model.variances_ = std::move(kept.variances);
  model.lower_bound_ = best;
  model.iterations_run_ = iterations;
  model.fitted_ = true;
  return model;
}

ScoreGmmPosteriors ScoreGmmLogDensities(const ScoreGmm& model, std::span<const double> samples) {
  return LogDensities({model.weights(), model.means(), model.variances()}, samples);
}

double ScoreGmmMeanLogLikelihood(const ScoreGmm& model, std::span<const double> samples) {
  // Without samples the mean would be 0 / 0.
  if (samples.empty()) return 0.0;
  const std::vector<double> likelihood = ScoreGmmLogDensities(model, samples).sample_log_likelihood;
  return std::accumulate(likelihood.begin(), likelihood.end(), 0.0) /
         static_cast<double>(samples.size());
}

}  // namespace quorvelex
