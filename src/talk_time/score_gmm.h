// A one-dimensional Gaussian mixture, fitted to speaker scores by expectation-maximisation.
//
// Everything is in double precision, and a fit with a fixed seed is deterministic: the same scores
// give the same parameters on every platform.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quorvelex {

struct ScoreGmmSettings {
  int32_t max_iterations = 100;  // per initialisation attempt
  double tolerance = 0.001;      // on the change of the lower bound
  double variance_regularization = 1e-6;
  int32_t seed = 0;       // attempt a uses seed + a; a negative seed takes one from the system
  int32_t num_inits = 1;  // the attempt with the best lower bound is kept
  std::string init_method = "kmeans";  // or "random"; anything else fits no component
};

class ScoreGmm {
 public:
  explicit ScoreGmm(int32_t num_components, ScoreGmmSettings settings = {});

  bool fitted() const { return fitted_; }
  int32_t num_components() const { return num_components_; }
  const std::vector<double>& weights() const { return weights_; }
  const std::vector<double>& means() const { return means_; }
  const std::vector<double>& variances() const { return variances_; }
  bool converged() const { return converged_; }
  int32_t iterations_run() const { return iterations_run_; }
  // The mean log-likelihood of the kept attempt, before its last re-estimation.
  double lower_bound() const { return lower_bound_; }

 private:
  friend ScoreGmm& FitScoreGmm(ScoreGmm& model, std::span<const double> samples);

  bool fitted_ = false;
  int32_t num_components_;
  ScoreGmmSettings settings_;
  std::vector<double> weights_;
  std::vector<double> means_;
  std::vector<double> variances_;
  bool converged_ = false;
  int32_t iterations_run_ = 0;
  double lower_bound_ = -std::numeric_limits<double>::infinity();
};

struct ScoreGmmPosteriors {
  std::vector<double> sample_log_likelihood;            // ln of the mixture's density, per sample
  std::vector<std::vector<double>> log_responsibility;  // ln of each component's posterior
};

// Fits the model in place and returns it. Refuses fewer samples than components, fewer than two,
// or a negative number of components: then only `fitted()` changes, to false.
ScoreGmm& FitScoreGmm(ScoreGmm& model, std::span<const double> samples);

ScoreGmmPosteriors ScoreGmmLogDensities(const ScoreGmm& model, std::span<const double> samples);

// 0 for no samples.
double ScoreGmmMeanLogLikelihood(const ScoreGmm& model, std::span<const double> samples);

// 0 to count - 1 in the order in which k-means draws its first centres with `seed`.
std::vector<size_t> SeededShuffle(uint32_t seed, size_t count);

}  // namespace quorvelex
