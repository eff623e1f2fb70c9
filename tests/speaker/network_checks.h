// What the tests of both speaker networks share.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/array_set.h"
#include "support/allocations.h"

namespace quorvelex::test {

inline std::vector<float> ToFloats(std::span<const int16_t> pcm) {
  std::vector<float> floats;
  floats.reserve(pcm.size());
  for (const int16_t sample : pcm) floats.push_back(static_cast<float>(sample) / 32768);
  return floats;
}

// The windows that a fixture has outputs for, longest first, so that each finds the buffers full of
// the one before.
inline std::vector<std::vector<float>> FixtureWindows(const ArraySet& fixture) {
  std::vector<std::vector<float>> windows;
  for (const int32_t samples : fixture.Find<int32_t>("samples")) {
    windows.push_back(ToFloats(fixture.Find<int16_t>("pcm").first(samples)));
  }
  EXPECT_FALSE(windows.empty());
  return windows;
}

// Fails each allocation of `Init` in turn, on one object, until it gets through.
template <class Network>
void ExpectInitSurvivesFailedAllocations(Network& network) {
  if (!kCanFailAllocations) GTEST_SKIP();
  for (int index = 0;; ++index) {
    bool ready = false;
    const FailedRun run = FailAllocation(index, [&] { ready = network.Init(); });
    ASSERT_EQ(ready, !run.failed) << index;
    if (ready) {
      EXPECT_GT(index, 0);
      return;
    }
    ASSERT_EQ(run.leaked, 0) << index;
  }
}

}  // namespace quorvelex::test
