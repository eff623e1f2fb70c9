// Keeps the labels given out to the host stable while clusterings renumber their speakers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvelex {

struct AssignedPair {
  int64_t row;
  int64_t col;

  friend bool operator==(const AssignedPair&, const AssignedPair&) = default;
};

// The pairing of rows and columns, each used at most once, with the largest sum of `weights`
// (rows x cols, row by row): min(rows, cols) pairs in order of row. Empty when a dimension is 0,
// a weight is +infinity or NaN, or -infinity weights forbid every full pairing. Ties go to the
// lower columns.
std::vector<AssignedPair> SolveAssignment(int64_t rows, int64_t cols,
                                          std::span<const double> weights);

// Extends `aligned` by the label for the last of `labels`, which has one element more: the aligned
// label that its cluster overlaps most in the best pairing of clusters and aligned labels over the
// earlier elements, or a fresh one. An empty `aligned` becomes `labels` numbered from 0 in order of
// first appearance.
void AlignLabels(std::vector<int32_t>& aligned, std::span<const int32_t> labels);

}  // namespace quorvelex
