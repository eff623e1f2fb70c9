/*
 * Runs SpectralEigenSolver on small matrices whose spectrum is known, then on a random symmetric
 * one where the defining equations are checked instead. Solve writes one eigenvector per column,
 * smallest eigenvalue first, along with a speaker count. That count comes from the eigenvalue gaps
 * unless an argument of Solve fixes it.
 */
#include "diarization/spectral_eigen_solver.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.h"

namespace quorvelex {
namespace {

FloatMatrix MatrixOf(const std::vector<std::vector<float>>& rows) {
  FloatMatrix matrix(rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = 0; j < rows.size(); ++j) matrix(i, j) = rows[i][j];
  }
  return matrix;
}

// The Laplacian of groups of points that are alike within a group and unlike across.
FloatMatrix GroupLaplacian(int groups, int size) {
  const int n = groups * size;
  FloatMatrix laplacian(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Integer division gives the group: with size 3, points 0 to 2 are group 0. Each row sums to
      // 0 (2 - 1 - 1), so each group adds one eigenvalue 0, and the remaining ones equal the group
      // size.
      if (i != j && i / size == j / size) laplacian(i, j) = -1.0f;
    }
    laplacian(i, i) = static_cast<float>(size - 1);
  }
  return laplacian;
}

const SpectralEigenSolver& Solver() {
  static const SpectralEigenSolver solver(2, 15, -1);
  return solver;
}

TEST(SpectralEigenSolver, SolvesSmallCases) {
  FloatMatrix vectors;
  int32_t speakers = 0;
  // The eigenvalues are 0 and 2, with vectors along (1, 1) and (1, -1). An eigenvector's sign is
  // arbitrary, so the checks use magnitudes or compare entries.
  Solver().Solve(MatrixOf({{1, -1}, {-1, 1}}), vectors, speakers, -1);
  EXPECT_EQ(speakers, 2);
  ASSERT_EQ(vectors.cols(), 2u);
  const float half = std::sqrt(0.5f);
  EXPECT_NEAR(std::abs(vectors(0, 0)), half, 1e-6);
  EXPECT_NEAR(vectors(0, 0), vectors(1, 0), 1e-6);
  EXPECT_NEAR(vectors(0, 1), -vectors(1, 1), 1e-6);

  Solver().Solve(MatrixOf({{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}), vectors, speakers, -1);
  EXPECT_EQ(speakers, 2);
  EXPECT_EQ(std::abs(vectors(1, 0)), 1.0f);
  EXPECT_EQ(std::abs(vectors(2, 1)), 1.0f);
  EXPECT_EQ(vectors(0, 0), 0.0f);
}

TEST(SpectralEigenSolver, CountsSpeakersAtTheLargestGap) {
  for (const int groups : {3, 5}) {
    FloatMatrix vectors;
    int32_t speakers = 0;
    // For three groups the eigenvalues are 0 three times and 3 six times, so the widest gap
    // follows the third.
    Solver().Solve(GroupLaplacian(groups, 3), vectors, speakers, -1);
    EXPECT_EQ(speakers, groups);
  }
  FloatMatrix vectors;
  int32_t speakers = 0;
  // The last argument, 4, overrides the gap after 3 and sets the number of columns.
  Solver().Solve(GroupLaplacian(3, 3), vectors, speakers, 4);
  EXPECT_EQ(speakers, 4);
  EXPECT_EQ(vectors.cols(), 4u);
}

TEST(SpectralEigenSolver, GivesOrthonormalEigenvectors) {
  constexpr int kSize = 40;
  const std::vector<float> values = test::RandomFloats(kSize * kSize, 5);
  FloatMatrix symmetric(kSize, kSize);
  for (int i = 0; i < kSize; ++i) {
    for (int j = 0; j < kSize; ++j) symmetric(i, j) = values[i * kSize + j] + values[j * kSize + i];
  }
  const SpectralEigenSolver all(2, 15, kSize);
  FloatMatrix vectors;
  int32_t speakers = 0;
  all.Solve(symmetric, vectors, speakers, -1);
  ASSERT_EQ(vectors.cols(), static_cast<size_t>(kSize));
  float previous = -INFINITY;
  for (int a = 0; a < kSize; ++a) {
    // Rayleigh quotients rise, and L v = lambda v.
    float lambda = 0.0f;
    for (int i = 0; i < kSize; ++i) {
      float lv = 0.0f;
      for (int j = 0; j < kSize; ++j) lv += symmetric(i, j) * vectors(j, a);
      lambda += vectors(i, a) * lv;
    }
    // The quotient equals the eigenvalue only for a unit vector, which the case a == b checks
    // below. The slack absorbs float rounding between close eigenvalues.
    EXPECT_GE(lambda, previous - 1e-4f);
    previous = lambda;
    for (int i = 0; i < kSize; ++i) {
      float lv = 0.0f;
      for (int j = 0; j < kSize; ++j) lv += symmetric(i, j) * vectors(j, a);
      EXPECT_NEAR(lv, lambda * vectors(i, a), 2e-4f);
    }
    for (int b = a; b < kSize; ++b) {
      float dot = 0.0f;
      for (int i = 0; i < kSize; ++i) dot += vectors(i, a) * vectors(i, b);
      EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f);
    }
  }
}

TEST(SpectralEigenSolver, AStoppedSolverGivesZeroVectors) {
  SpectralEigenSolver solver(2, 15, -1);
  solver.RequestStop();
  FloatMatrix vectors;
  int32_t speakers = 0;
  solver.Solve(GroupLaplacian(3, 3), vectors, speakers, -1);
  // Three groups are present, but a stopped solver reports 2.
  EXPECT_EQ(speakers, 2);
  for (size_t i = 0; i < vectors.rows(); ++i) EXPECT_EQ(vectors(i, 0), 0.0f);
  EXPECT_TRUE(EigenGaps(std::vector<float>{1.0f}).empty());
}

}  // namespace
}  // namespace quorvelex
