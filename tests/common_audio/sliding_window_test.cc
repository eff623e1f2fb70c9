/*
 * Covers a window that keeps the last few rows in one contiguous run, oldest first, and the Slide
 * function that shifts a plain span. Push appends a finished row, while Advance drops the oldest
 * row and lets the caller write the newest in place.
 */
#include "common_audio/sliding_window.h"

#include <array>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(SlidingWindow, KeepsTheNewestRowsOldestFirst) {
  constexpr int kEmpty = -1;
  // Three rows of two values, so the fourth push is the first to drop a row that was pushed.
  SlidingWindow<int, 3, 2> window(kEmpty);
  const struct {
    std::array<int, 2> pushed;
    std::array<int, 6> values;
  } steps[] = {
      {{1, 2}, {kEmpty, kEmpty, kEmpty, kEmpty, 1, 2}},
      {{3, 4}, {kEmpty, kEmpty, 1, 2, 3, 4}},
      {{5, 6}, {1, 2, 3, 4, 5, 6}},
      {{7, 8}, {3, 4, 5, 6, 7, 8}},
      {{9, 10}, {5, 6, 7, 8, 9, 10}},
  };
  for (const auto& step : steps) {
    window.Push(step.pushed);
    EXPECT_THAT(window.values(), ElementsAreArray(step.values)) << step.pushed[0];
    EXPECT_THAT(window.row(0), ElementsAre(step.values[0], step.values[1]));
    EXPECT_THAT(window.row(2), ElementsAreArray(step.pushed));
    EXPECT_EQ(window.oldest(), step.values[0]);
  }

  // The place that Advance hands out still holds the row before it, until it is written.
  std::span<int, 2> newest = window.Advance();
  EXPECT_THAT(newest, ElementsAre(9, 10));
  // Only one value is written, so the row ends as 9, 11 with the 9 left from the row before.
  newest[1] = 11;
  EXPECT_THAT(window.values(), ElementsAre(7, 8, 9, 10, 9, 11));

  // Fill must drop the history too: the next row lands behind two rows of kEmpty, not behind 7 to
  // 11.
  window.Fill(kEmpty);
  window.Push(std::array{12, 13});
  EXPECT_THAT(window.values(), ElementsAre(kEmpty, kEmpty, kEmpty, kEmpty, 12, 13));
}

TEST(SlidingWindow, OfSingleValuesDropsTheOldest) {
  // Without a row width Push takes a single value, and without a fill value the window starts as
  // zeros.
  SlidingWindow<float, 2> window;
  EXPECT_THAT(window.values(), ElementsAre(0.0f, 0.0f));
  for (const float value : {1.0f, 2.0f, 3.0f}) window.Push(value);
  EXPECT_THAT(window.values(), ElementsAre(2.0f, 3.0f));
  EXPECT_EQ(window.oldest(), 2.0f);
}

TEST(Slide, MovesByAnyCountAndHandsOutThePlacesAtTheEnd) {
  const struct {
    size_t count;
    std::vector<int> after;  // with the handed-out places written as 0
  } cases[] = {
      {0, {1, 2, 3, 4, 5}},
      {1, {2, 3, 4, 5, 0}},
      {3, {4, 5, 0, 0, 0}},
      {5, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::array<int, 5> window = {1, 2, 3, 4, 5};
    // A count of 3 moves 4 and 5 to the front and frees the last three places. A count of 0 frees
    // none, yet the empty span still points to the end.
    const std::span<int> freed = Slide(std::span(window), c.count);
    EXPECT_EQ(freed.size(), c.count);
    EXPECT_EQ(freed.data() + freed.size(), window.data() + window.size());
    for (int& value : freed) value = 0;
    EXPECT_THAT(window, ElementsAreArray(c.after)) << c.count;
  }
}

}  // namespace
}  // namespace quorvelex
