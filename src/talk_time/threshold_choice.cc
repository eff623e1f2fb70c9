/*
 * Derives a threshold from the scores themselves and cuts the timeline into segments with it.
 * ChooseAdaptiveThreshold decides whether one or two Gaussians describe the scores,
 * ThresholdFromChoice turns that into a number, and SegmentsFromScores collects the runs above it.
 * Segment times lie one chunk later than the chunk's index suggests; ChunkIndex undoes this, so
 * the two must change together.
 */
#include "talk_time/threshold_choice.h"

#include <algorithm>
#include <cmath>

#include "talk_time/score_gmm.h"

namespace quorvelex {
namespace {

constexpr float kLowestSample = 0.25f;
constexpr double kSmallestWeight = 0.05;
constexpr double kLeastSeparation = 0.1;
constexpr double kShortestSegment = 2 * kChunkSeconds;

// Scores at which the spread of a population counts for more in its threshold.
constexpr double kLowScore = 0.35;
constexpr double kMiddleScore = 0.4;
constexpr double kLowestThreshold = 0.3;

// A whole number of chunks, toward zero; no timeline comes near the range of int32.
int32_t ChunkIndex(double seconds) {
  // Limited before the cast, which is undefined for values outside int32. A time of three chunks
  // gives index 2.
  const double index = (seconds - kChunkSeconds) / kChunkSeconds;
  return std::isfinite(index) ? static_cast<int32_t>(std::clamp(index, -1e9, 1e9)) : 0;
}

ScoreGmmChoice OnePopulation(const ScoreGmm& model) {
  return {1, model.means(), model.variances(), model.weights(), 0.0};
}

// The Bayesian information criterion of a model with `parameters` free parameters.
double Bic(double mean_log_likelihood, size_t samples, double parameters) {
  const auto n = static_cast<double>(samples);
  // Lower is better. A mean of -0.5 over 100 samples with 2 parameters gives 100 + 4.61 * 2, about
  // 109.2.
  return (mean_log_likelihood * -2.0) * n + std::log(n) * parameters;
}

}  // namespace

ScoreGmmChoice ChooseAdaptiveThreshold(std::span<const float> scores) {
  std::vector<double> samples;
  for (const float score : scores) {
    // Low scores, and NaN, stay out of the fit. If fewer than two remain, FitScoreGmm refuses and
    // no choice is made.
    if (score >= kLowestSample) samples.push_back(score);
  }
  ScoreGmm one(1);
  if (!FitScoreGmm(one, samples).fitted()) return {};
  const double bic1 = Bic(ScoreGmmMeanLogLikelihood(one, samples), samples.size(), 2.0);
  ScoreGmm two(2);
  if (!FitScoreGmm(two, samples).fitted()) return {};
  // Five are free: two means, two variances and one weight, as the other weight follows from it.
  const double bic2 = Bic(ScoreGmmMeanLogLikelihood(two, samples), samples.size(), 5.0);

  if (bic2 >= bic1) return OnePopulation(one);
  const std::vector<double>& w = two.weights();
  if (w[0] < kSmallestWeight || w[1] < kSmallestWeight) return OnePopulation(one);
  const std::vector<double>& m = two.means();
  const double sd0 = std::sqrt(two.variances()[0]);
  const double sd1 = std::sqrt(two.variances()[1]);
  // The distance of the means in units of the pooled deviation: 0.3 and 0.7 with deviations of 0.1
  // give 4.
  const double separation = std::abs(m[0] - m[1]) / std::sqrt((sd0 * sd0 + sd1 * sd1) * 0.5);
  // Written as a negation so that a NaN separation also falls back to one population.
  if (!(separation >= kLeastSeparation)) return OnePopulation(one);
  return {2, two.means(), two.variances(), two.weights(), separation};
}

double ThresholdFromChoice(const ScoreGmmChoice& choice) {
  if (choice.count == 2) {
    // The fit's components come in no assumed order, so the higher one is found by its mean.
    const int high = choice.means[0] < choice.means[1] ? 1 : 0;
    const double hi = choice.means[high];
    const double lo = choice.means[1 - high];
    if (lo >= kLowScore) return lo;
    const double k = hi <= kLowScore ? 0.5 : (hi <= kMiddleScore ? 1.0 : 1.5);
    const double a = lo + std::sqrt(choice.variances[1 - high]);
    const double b = hi - k * std::sqrt(choice.variances[high]);
    // Halfway between the upper edge of the low population and the lower edge of the high one.
    // With means 0.3 and 0.7 and deviations 0.05 and 0.1, a is 0.35, b is 0.55 and the threshold
    // 0.45. If the edges cross, the low mean serves.
    return b < a ? lo : (a + b) * 0.5;
  }
  const double m = choice.means[0];
  const double sd = std::sqrt(choice.variances[0]);
  // The lower the mean, the smaller the share of the deviation taken off: 0.6 with deviation 0.1
  // gives 0.5, while 0.38 gives 0.33.
  const double t = m - (m <= kLowScore ? 0.25 : (m <= kMiddleScore ? 0.5 : 1.0)) * sd;
  // std::max would pass a NaN first argument through, and no score exceeds NaN.
  return std::isnan(t) ? kLowestThreshold : std::max(t, kLowestThreshold);
}

std::vector<Segment> SegmentsFromScores(std::span<const float> scores, double threshold) {
  std::vector<Segment> segments;
  bool open = false;
  Segment run{};
  const auto close = [&] {
    // Drops a run of a single chunk; `open` is cleared either way.
    if (open && run.end - run.start >= kShortestSegment) segments.push_back(run);
    open = false;
  };
  for (size_t i = 0; i < scores.size(); ++i) {
    const auto chunk = static_cast<double>(i);
    if (static_cast<double>(scores[i]) > threshold) {
      if (!open) run.start = chunk * kChunkSeconds + kChunkSeconds;
      // Moves on with each chunk of the run: chunks 2 and 3 give a segment from 3 to 5 chunks.
      run.end = (chunk + 1) * kChunkSeconds + kChunkSeconds;
      open = true;
    } else {
      close();
    }
  }
  // Closes a run that lasts to the final chunk.
  close();
  return segments;
}

ChunkRange ChunksOf(const Segment& segment, size_t count) {
  // The end is exclusive and limited to the scores there are. A segment beyond them gives an end
  // at or before the start, which callers treat as empty.
  const int64_t end = std::min<int64_t>(ChunkIndex(segment.end), static_cast<int64_t>(count));
  return {std::max(ChunkIndex(segment.start), 0), static_cast<int32_t>(end)};
}

SegmentStats SegmentConfidence(std::span<const Segment> segments, std::span<const float> scores) {
  SegmentStats stats;
  for (const Segment& segment : segments) {
    const ChunkRange chunks = ChunksOf(segment, scores.size());
    float sum = 0.0f;
    int positive = 0;
    for (int32_t j = chunks.first; j < chunks.end; ++j) {
      // Zeros from shut gates do not lower the mean: 0.8 and 0 give 0.8. With no positive score
      // the confidence is 0.
      if (scores[j] > 0.0f) {
        sum += scores[j];
        ++positive;
      }
    }
    const float confidence = positive > 0 ? sum / static_cast<float>(positive) : 0.0f;
    stats.confidences.push_back(confidence);
    stats.total_seconds += segment.end - segment.start;
    stats.weighted_seconds += static_cast<double>(confidence) * (segment.end - segment.start);
  }
  return stats;
}

}  // namespace quorvelex
