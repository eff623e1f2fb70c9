/*
 * Runs overlapping copies inside one four-letter string, so each result shows both whether bytes
 * moved and whether the overlap came out right.
 */
#include "common_audio/bounded_copy.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

TEST(BoundedMemCopy, MovesWhatFitsAndOtherwiseNothing) {
  const struct {
    int to, from;
    size_t size, count;
    const char* result;
  } cases[] = {{0, 1, 3, 3, "bcdd"},
               {1, 0, 3, 3, "aabc"},
               {0, 1, 2, 3, "abcd"},
               {0, 1, kMaxBoundedCopyBytes, 1, "bbcd"},
               {0, 1, kMaxBoundedCopyBytes + 1, 1, "abcd"}};
  for (const auto& c : cases) {
    std::string text = "abcd";
    BoundedMemCopy(&text[c.to], c.size, &text[c.from], c.count);
    // A null on either side must leave the text as the first copy made it.
    BoundedMemCopy(text.data(), 4, nullptr, 4);
    BoundedMemCopy(nullptr, 4, text.data(), 4);
    EXPECT_EQ(text, c.result);
  }
}

}  // namespace
}  // namespace quorvelex
