#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "diarization/float_matrix.h"

namespace quorvelex {

// The eigenvectors of a graph Laplacian with the smallest eigenvalues, as many as the largest gap
// between consecutive eigenvalues suggests speakers. Single precision throughout: Householder
// reduction to tridiagonal form, then the QL algorithm with implicit shifts.
class SpectralEigenSolver {
 public:
  SpectralEigenSolver(int32_t min_speakers, int32_t max_speakers, int32_t oracle_speakers)
      : min_speakers_(min_speakers),
        max_speakers_(max_speakers),
        oracle_speakers_(oracle_speakers) {}

  // `laplacian` is n x n and symmetric. Writes n rows of k values, column j the eigenvector of the
  // (j + 1)-th smallest eigenvalue, and k: `oracle` if it is not -1, else the solver's own oracle
  // if that is not -1, else the estimate. For n = 1 the estimate is 1.
  void Solve(const FloatMatrix& laplacian, FloatMatrix& eigenvectors, int32_t& speakers,
             int32_t oracle) const;

  // Makes later stages of a running Solve, and every later one, skip their work. Any thread.
  void RequestStop() { stop_requested_.store(true, std::memory_order_relaxed); }

 private:
  bool stopped() const { return stop_requested_.load(std::memory_order_relaxed); }
  int32_t EstimateSpeakers(std::span<const float> ascending) const;

  const int32_t min_speakers_;
  const int32_t max_speakers_;
  const int32_t oracle_speakers_;
  std::atomic<bool> stop_requested_ = false;
};

// |values[i + 1] - values[i]| for each neighbouring pair.
std::vector<float> EigenGaps(std::span<const float> values);

}  // namespace quorvelex
