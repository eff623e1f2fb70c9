#include "diarization/label_alignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <utility>

namespace quorvelex {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Numbers each distinct label from 0, in order of first appearance.
std::vector<int32_t> DenseNumbers(std::span<const int32_t> labels) {
  std::map<int32_t, int32_t> numbers;
  std::vector<int32_t> dense;
  dense.reserve(labels.size());
  for (const int32_t label : labels) {
    dense.push_back(numbers.try_emplace(label, static_cast<int32_t>(numbers.size())).first->second);
  }
  return dense;
}

int64_t DistinctCount(std::span<const int32_t> labels) {
  return static_cast<int64_t>(std::set<int32_t>(labels.begin(), labels.end()).size());
}

// Shortest augmenting paths over a cost matrix of R <= K, R x K row by row. Returns each row's
// column, or nothing if no finite assignment exists.
std::vector<int64_t> MinimumCostColumns(int64_t rows, int64_t cols, std::span<const double> cost) {
  std::vector<double> u(rows, 0.0);
  std::vector<double> v(cols, 0.0);
  std::vector<double> shortest(cols);
  std::vector<int64_t> path(cols, -1);
  std::vector<int64_t> col4row(rows, -1);
  std::vector<int64_t> row4col(cols, -1);
  std::vector<bool> seen_rows(rows);
  std::vector<bool> seen_cols(cols);
  std::vector<int64_t> remaining(cols);

  for (int64_t current = 0; current < rows; ++current) {
    // Descending, so that equal costs favour the lower columns.
    std::iota(remaining.rbegin(), remaining.rend(), 0);
    int64_t left = cols;
    std::fill(seen_rows.begin(), seen_rows.end(), false);
    std::fill(seen_cols.begin(), seen_cols.end(), false);
    std::fill(shortest.begin(), shortest.end(), kInfinity);
    double min_value = 0.0;
    int64_t i = current;
    int64_t sink = -1;
    while (sink == -1) {
      if (left == 0) return {};
      seen_rows[i] = true;
      double lowest = kInfinity;
      int64_t index = -1;
      for (int64_t it = 0; it < left; ++it) {
        const int64_t j = remaining[it];
        const double reduced = ((cost[i * cols + j] + min_value) - u[i]) - v[j];
        if (reduced < shortest[j]) {
          path[j] = i;
          shortest[j] = reduced;
        }
        if (shortest[j] < lowest || (shortest[j] == lowest && row4col[j] == -1)) {
          lowest = shortest[j];
          index = it;
        }
      }
      min_value = lowest;
      if (min_value == kInfinity) return {};
      const int64_t j = remaining[index];
      if (row4col[j] == -1) {
        sink = j;
      } else {
        i = row4col[j];
      }
      seen_cols[j] = true;
      remaining[index] = remaining[--left];
    }

    u[current] += min_value;
    for (int64_t r = 0; r < rows; ++r) {
      if (r != current && seen_rows[r]) u[r] += min_value - shortest[col4row[r]];
    }
    for (int64_t c = 0; c < cols; ++c) {
      if (seen_cols[c]) v[c] -= min_value - shortest[c];
    }
    for (int64_t j = sink;;) {
      const int64_t r = path[j];
      row4col[j] = r;
      std::swap(col4row[r], j);
      if (r == current) break;
    }
  }
  return col4row;
}

}  // namespace

std::vector<AssignedPair> SolveAssignment(int64_t rows, int64_t cols,
                                          std::span<const double> weights) {
  if (rows <= 0 || cols <= 0) return {};
  const bool transposed = cols < rows;
  const int64_t r = transposed ? cols : rows;
  const int64_t k = transposed ? rows : cols;
  std::vector<double> cost(r * k);
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) {
      const double c = -weights[i * cols + j];
      if (std::isnan(c) || c == -kInfinity) return {};
      cost[transposed ? j * k + i : i * k + j] = c;
    }
  }
  const std::vector<int64_t> columns = MinimumCostColumns(r, k, cost);
  if (columns.empty()) return {};

  std::vector<AssignedPair> pairs;
  pairs.reserve(r);
  if (!transposed) {
    for (int64_t t = 0; t < r; ++t) pairs.push_back({t, columns[t]});
    return pairs;
  }
  std::vector<int64_t> order(r);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int64_t a, int64_t b) { return columns[a] < columns[b]; });
  for (const int64_t x : order) pairs.push_back({columns[x], x});
  return pairs;
}

void AlignLabels(std::vector<int32_t>& aligned, std::span<const int32_t> labels) {
  if (labels.empty()) return;
  const std::vector<int32_t> dense = DenseNumbers(labels);
  if (aligned.empty()) {
    aligned = dense;
    return;
  }
  const size_t earlier = labels.size() - 1;
  const std::span<const int32_t> known(aligned.data(), std::min(earlier, aligned.size()));
  const int32_t newest = dense.back();
  const int32_t fresh = known.empty() ? 0 : *std::max_element(known.begin(), known.end()) + 1;
  if (std::find(dense.begin(), dense.end() - 1, newest) == dense.end() - 1) {
    aligned.push_back(fresh);
    return;
  }

  const int64_t cols = std::max<int64_t>(fresh, DistinctCount(known));
  const int64_t rows =
      std::max<int64_t>(*std::max_element(labels.begin(), labels.end()) + int64_t{1},
                        DistinctCount(labels.first(earlier)));
  std::vector<double> overlap(rows * cols, 0.0);
  for (size_t t = 0; t < known.size(); ++t) {
    // A negative label counts from the far end, and one beyond it is not counted.
    const int64_t c = known[t] < 0 ? cols + known[t] : known[t];
    if (c >= 0 && c < cols) overlap[dense[t] * cols + c] += 1.0;
  }
  for (const AssignedPair& pair : SolveAssignment(rows, cols, overlap)) {
    if (pair.row == newest) {
      aligned.push_back(static_cast<int32_t>(pair.col));
      return;
    }
  }
  aligned.push_back(fresh);
}

}  // namespace quorvelex
