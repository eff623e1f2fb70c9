/*
 * Pins two functions with small literal inputs. SolveAssignment takes row and column counts with
 * row-major weights and returns the pairing of greatest total weight; AlignLabels carries an
 * existing numbering over to a longer, freshly numbered clustering. Expected values are exact, so
 * a change in tie-breaking fails here.
 */
#include "diarization/label_alignment.h"

#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using testing::ElementsAre;
using Pairs = std::vector<AssignedPair>;

TEST(SolveAssignment, FindsTheHeaviestPairingAndBreaksTiesTowardLowColumns) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(SolveAssignment(3, 3, std::vector<double>(9, 1.0)), (Pairs{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(SolveAssignment(2, 4, std::vector<double>(8, 1.0)), (Pairs{{0, 0}, {1, 1}}));
  EXPECT_EQ(SolveAssignment(4, 2, std::vector<double>(8, 1.0)), (Pairs{{0, 0}, {1, 1}}));
  EXPECT_EQ(SolveAssignment(1, 3, std::vector<double>{1, 2, 2}), (Pairs{{0, 1}}));
  // A weight of -inf bars its cell, so only the other diagonal can pair both rows. A +inf or NaN
  // empties the whole result instead.
  EXPECT_EQ(SolveAssignment(2, 2, std::vector<double>{-inf, 0, 0, 0}), (Pairs{{0, 1}, {1, 0}}));
  EXPECT_TRUE(SolveAssignment(2, 2, std::vector<double>{inf, 0, 0, 0}).empty());
  EXPECT_TRUE(SolveAssignment(1, 1, std::vector<double>{std::nan("")}).empty());
  EXPECT_TRUE(SolveAssignment(1, 2, std::vector<double>{-inf, -inf}).empty());
  EXPECT_TRUE(SolveAssignment(0, 2, {}).empty());
  // The greedy choice (0, 0) would give 5; the best pairing gives 8.
  EXPECT_EQ(SolveAssignment(2, 2, std::vector<double>{5, 4, 4, 0}), (Pairs{{0, 1}, {1, 0}}));
  // A tall problem comes back in order of row.
  EXPECT_EQ(SolveAssignment(3, 2, std::vector<double>{0, 1, 9, 0, 0, 0}), (Pairs{{0, 1}, {1, 0}}));
}

TEST(AlignLabels, GivesTheNewestElementTheLabelItsClusterContinues) {
  const struct {
    std::vector<int32_t> aligned;
    // Holds one element more than `aligned`. In the first case cluster 2 shares the third element
    // with label 1, so the fourth element gets 1.
    std::vector<int32_t> labels;
    int32_t appended;
  } cases[] = {
      {{0, 0, 1}, {3, 3, 2, 2}, 1},       {{0, 0, 1}, {3, 3, 2, 3}, 0},
      {{0, 0, 1}, {3, 3, 2, 9}, 2},        // a new cluster
      {{1, 1, 0}, {0, 0, 1, 1}, 0},        // numbered the other way round
      {{0, 0, 0, 0}, {2, 1, 1, 1, 2}, 1},  // loses label 0 to the larger cluster
  };
  for (const auto& c : cases) {
    std::vector<int32_t> aligned = c.aligned;
    AlignLabels(aligned, c.labels);
    ASSERT_EQ(aligned.size(), c.labels.size());
    EXPECT_EQ(aligned.back(), c.appended) << testing::PrintToString(c.labels);
  }
  std::vector<int32_t> empty;
  // With no earlier numbering, all three entries are filled in, not just the newest.
  AlignLabels(empty, std::vector<int32_t>{5, 5, 7});
  EXPECT_THAT(empty, ElementsAre(0, 0, 1));
}

}  // namespace
}  // namespace quorvelex
