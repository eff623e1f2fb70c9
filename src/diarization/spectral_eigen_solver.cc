/*
 * Solves a symmetric eigenproblem in three stages and turns the result into a speaker count and
 * one row of coordinates per input. Reduce leaves a tridiagonal matrix and its reflections,
 * Accumulate multiplies those into Q, and Diagonalise rotates Q's rows while it drives the
 * off-diagonal towards zero. Inside, eigenvectors are rows of Q; Solve writes them out as columns,
 * sorted by eigenvalue. The stop flag is read between stages, so a stage once begun runs to its
 * end.
 */
#include "diarization/spectral_eigen_solver.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvelex {
namespace {

constexpr float kConvergence = 1e-6f;  // of an off-diagonal value, relative to its neighbours
constexpr int kMaxIterations = 30;     // per eigenvalue

// sqrt(a^2 + b^2) without overflow.
float Hypot(float a, float b) {
  const float abs_a = std::abs(a);
  const float abs_b = std::abs(b);
  if (abs_a > abs_b) return abs_a * std::sqrt(1.0f + (abs_b / abs_a) * (abs_b / abs_a));
  // Reached with both values 0, where the ratio below would be 0 / 0.
  if (abs_b == 0.0f) return 0.0f;
  return abs_b * std::sqrt(1.0f + (abs_a / abs_b) * (abs_a / abs_b));
}

struct Tridiagonal {
  std::vector<float> diagonal;
  std::vector<float> off_diagonal;              // [i] couples i and i + 1; the last is 0
  std::vector<std::vector<float>> reflections;  // step h has n - 1 - h values
};

// Householder reduction of `a`, which it overwrites.
Tridiagonal Reduce(FloatMatrix& a) {
  const size_t n = a.rows();
  Tridiagonal t{std::vector<float>(n), std::vector<float>(n, 0.0f), {}};
  for (size_t h = 0; h + 1 < n; ++h) {
    const size_t q = n - 1 - h;
    std::vector<float> v(q);
    float norm = 0.0f;
    for (size_t i = 0; i < q; ++i) {
      v[i] = a(h + 1 + i, h);
      norm += v[i] * v[i];
    }
    const float alpha = std::sqrt(norm);
    // Taking the sign of v[0] makes the next sum grow rather than cancel. A column (3, 4) has
    // alpha 5, becomes (8, 4) before scaling, and leaves -5 as its off-diagonal value.
    const float sigma = v[0] >= 0.0f ? 1.0f : -1.0f;
    v[0] += sigma * alpha;
    float length = 0.0f;
    for (const float value : v) length += value * value;
    length = std::sqrt(length);
    // A column that is already zero keeps a zero v, which makes its reflection the identity.
    if (length > 0.0f) {
      for (float& value : v) value /= length;
    }
    std::vector<float> p(q, 0.0f);
    float k = 0.0f;
    for (size_t i = 0; i < q; ++i) {
      for (size_t j = 0; j < q; ++j) p[i] += a(h + 1 + i, h + 1 + j) * v[j];
      k += p[i] * v[i];
    }
    for (size_t i = 0; i < q; ++i) {
      for (size_t j = 0; j < q; ++j) {
        // Applies H A H with H = I - 2vv' in one pass, from p = Av and k = v'Av, both computed
        // before the block changes.
        a(h + 1 + i, h + 1 + j) += -2 * v[i] * p[j] - 2 * p[i] * v[j] + 4 * k * v[i] * v[j];
      }
    }
    a(h, h + 1) = a(h + 1, h) = -sigma * alpha;
    for (size_t j = h + 2; j < n; ++j) a(h, j) = a(j, h) = 0.0f;
    t.reflections.push_back(std::move(v));
  }
  for (size_t i = 0; i < n; ++i) t.diagonal[i] = a(i, i);
  for (size_t i = 0; i + 1 < n; ++i) t.off_diagonal[i] = a(i, i + 1);
  return t;
}

// Q = H_{n-2} ... H_0 applied to the identity; row i is then the vector of diagonal value i.
void Accumulate(const Tridiagonal& t, FloatMatrix& q) {
  const size_t n = q.rows();
  // Writes the diagonal alone, so `q` must arrive zeroed.
  for (size_t i = 0; i < n; ++i) q(i, i) = 1.0f;
  for (size_t h = t.reflections.size(); h-- > 0;) {
    const std::vector<float>& u = t.reflections[h];
    for (size_t r = 0; r < n; ++r) {
      float w = 0.0f;
      for (size_t j = h + 1; j < n; ++j) w += q(r, j) * u[j - h - 1];
      for (size_t j = h + 1; j < n; ++j) q(r, j) -= 2 * w * u[j - h - 1];
    }
  }
}

// The QL iteration with implicit shifts, rotating the rows of `q` along.
void Diagonalise(std::vector<float>& d, std::vector<float>& e, FloatMatrix& q) {
  const size_t n = d.size();
  for (size_t l = 0; l < n; ++l) {
    for (int iteration = 0;; ++iteration) {
      size_t m = l;
      // Finds the end m of the block that starts at l, where the coupling is small against its two
      // neighbours. If m == l, d[l] stands alone and is finished.
      while (m + 1 < n && std::abs(e[m]) > (std::abs(d[m]) + std::abs(d[m + 1])) * kConvergence) {
        ++m;
      }
      if (m == l) break;
      // Ends the whole routine, with d, e and q as the sweeps so far left them.
      if (iteration == kMaxIterations) return;
      float g = (d[l + 1] - d[l]) / (2 * e[l]);
      float r = Hypot(g, 1.0f);
      // The shift comes from the leading 2 x 2 block and is folded into g. For d = (2, 2) and a
      // coupling of 1, g becomes 1 and the single rotation yields d = (1, 3), up to rounding.
      g = d[m] - d[l] + e[l] / (g + (g >= 0.0f ? r : -r));
      float s = 1.0f;
      float c = 1.0f;
      float p = 0.0f;
      for (size_t i = m; i-- > l;) {
        const float f = s * e[i];
        const float b = c * e[i];
        r = Hypot(f, g);
        e[i + 1] = r;
        if (r == 0.0f) {
          d[i + 1] -= p;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        for (size_t t = 0; t < n; ++t) {
          const float a = q(i + 1, t);
          const float z = q(i, t);
          q(i + 1, t) = s * z + c * a;
          q(i, t) = c * z - s * a;
        }
      }
      d[l] -= p;
      e[l] = g;
      e[m] = 0.0f;
    }
  }
}

}  // namespace

std::vector<float> EigenGaps(std::span<const float> values) {
  std::vector<float> gaps;
  for (size_t i = 0; i + 1 < values.size(); ++i)
    gaps.push_back(std::abs(values[i + 1] - values[i]));
  return gaps;
}

int32_t SpectralEigenSolver::EstimateSpeakers(std::span<const float> ascending) const {
  const auto n = static_cast<int64_t>(ascending.size());
  // The gap after the k-th smallest value speaks for k speakers, so the scan starts at
  // min_speakers_ - 1. With a minimum of 2, the values 0, 0.1, 0.2, 0.9, 1.0 have gaps 0.1, 0.7,
  // 0.1 from the second on, and the largest gives 3.
  const int64_t first = std::max<int64_t>(min_speakers_ - 1, 0);
  const int64_t end = std::min<int64_t>(int64_t{max_speakers_} + 1, n);
  if (first >= end) return n == 1 ? 1 : min_speakers_;
  const std::vector<float> gaps = EigenGaps(ascending.subspan(first, end - first));
  size_t largest = 0;
  for (size_t i = 1; i < gaps.size(); ++i) {
    // Strictly greater, so equal gaps go to the smaller count.
    if (gaps[i] > gaps[largest]) largest = i;
  }
  return min_speakers_ + static_cast<int32_t>(largest);
}

void SpectralEigenSolver::Solve(const FloatMatrix& laplacian, FloatMatrix& eigenvectors,
                                int32_t& speakers, int32_t oracle) const {
  const size_t n = laplacian.rows();
  if (n == 0) return;
  FloatMatrix a(n, n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) a(i, j) = laplacian(i, j);
  }
  std::vector<float> d(n, 0.0f);
  std::vector<float> e(n, 0.0f);
  FloatMatrix q(n, n);
  // After a stop, d, e and q hold what the finished stages wrote, and the code below still gives
  // output of the usual shape.
  if (!stopped()) {
    Tridiagonal t = Reduce(a);
    d = std::move(t.diagonal);
    e = std::move(t.off_diagonal);
    if (!stopped()) {
      Accumulate(t, q);
      if (!stopped()) Diagonalise(d, e, q);
    }
  }

  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return d[x] < d[y]; });
  std::vector<float> ascending(n);
  for (size_t j = 0; j < n; ++j) ascending[j] = d[order[j]];

  if (oracle == -1) oracle = oracle_speakers_;
  const int32_t k = oracle != -1 ? oracle : EstimateSpeakers(ascending);
  // A count beyond the vectors there are gives the ones there are.
  const size_t columns = std::clamp<int64_t>(k, 0, static_cast<int64_t>(n));
  eigenvectors = FloatMatrix(n, columns);
  for (size_t r = 0; r < n; ++r) {
    for (size_t j = 0; j < columns; ++j) eigenvectors(r, j) = q(order[j], r);
  }
  // Reported unclamped, so it can exceed the number of columns written.
  speakers = k;
}

}  // namespace quorvelex
