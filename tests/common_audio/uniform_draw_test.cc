#include "common_audio/uniform_draw.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

// Hands out a scripted list of 32-bit draws, and counts them.
struct ScriptedDraws {
  uint32_t operator()() { return draws.at(taken++); }
  std::vector<uint32_t> draws;
  size_t taken = 0;
};

TEST(UniformBelow, KeepsTheFewestLowBitsAndDrawsAgainWhileTheyAreOutOfRange) {
  const struct {
    uint64_t count;
    std::vector<uint32_t> draws;
    uint64_t value;
    size_t taken;
  } cases[] = {
      {1, {}, 0, 0},                    // one value takes no draw
      {2, {0xfffffffe}, 0, 1},          // one low bit
      {5, {7, 0xd, 0xfffffff2}, 2, 3},  // 7 and 5 are out of range, 2 is kept
      {8, {0x1234567f}, 7, 1},          // a power of two is never drawn again
      {9, {0x1f, 0x18}, 8, 2},          // four bits for 0 to 8
      {uint64_t{1} << 32, {0xffffffff}, 0xffffffff, 1},
  };
  for (const auto& c : cases) {
    ScriptedDraws generator{c.draws};
    EXPECT_EQ(UniformBelow(generator, c.count), c.value) << c.count;
    EXPECT_EQ(generator.taken, c.taken) << c.count;
  }
}

}  // namespace
}  // namespace quorvelex
