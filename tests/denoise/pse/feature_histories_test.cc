/*
 * Checks the four rolling frame histories and the bounded queue that takes sets of four such
 * histories. The history test feeds numbered frames, so a slot's value tells which frame and
 * stream it came from. The queue test covers a failed allocation, a full queue and draining it.
 */
#include "denoise/pse/feature_histories.h"

#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "denoise/pse/feature_set_queue.h"
#include "support/allocations.h"

namespace quorvelex::webrtc {
namespace {

using testing::Each;

// Frame `position` of history `k`.
std::span<const float> FrameOf(const FeatureHistories& histories, int k, int position) {
  return {histories.history(k) + position * kFeatureFrameSize, kFeatureFrameSize};
}

// Adds frames whose values are their number and stream: 1000 n + k.
void AddFrames(FeatureHistories& histories, int count) {
  // The count runs on across calls and repeated runs, so expectations are relative to the first
  // frame a test adds.
  static int number = 0;
  for (int i = 0; i < count; ++i) {
    ++number;
    std::array<std::vector<float>, 4> frames;
    for (int k = 0; k < 4; ++k) frames[k].assign(kFeatureFrameSize, 1000.0f * number + k);
    histories.Add({frames[0].data(), frames[1].data(), frames[2].data(), frames[3].data()});
  }
}

TEST(FeatureHistories, KeepTheirMarginsClearAndTheNewestFrameLast) {
  FeatureHistories histories;
  AddFrames(histories, 1);
  // History 0 has no margin, so its newest frame sits in the very last position, 154.
  const float first = FrameOf(histories, 0, 154)[0];
  for (int k = 0; k < 4; ++k) {
    const int margin = kFeatureHistoryMargins[k];
    for (int position = 0; position < kFeatureHistoryFrames; ++position) {
      const float expected = position == 154 - margin ? first + k : 0.0f;
      ASSERT_THAT(FrameOf(histories, k, position), Each(expected)) << k << " " << position;
    }
  }

  // With 200 frames in all, more than the 155 positions, old frames must have dropped out. Without
  // a margin, position 0 then holds the 46th frame, first + 45000, and position 154 the 200th,
  // first + 199000.
  AddFrames(histories, 199);
  for (int k = 0; k < 4; ++k) {
    const int margin = kFeatureHistoryMargins[k];
    const int kept = kFeatureHistoryFrames - 2 * margin;
    for (int position = 0; position < kFeatureHistoryFrames; ++position) {
      const bool inside = position >= margin && position < margin + kept;
      // The oldest frame kept is `kept` - 1 frames before the newest.
      const float expected = inside ? first + 1000.0f * (200 - kept + position - margin) + k : 0.0f;
      ASSERT_THAT(FrameOf(histories, k, position), Each(expected)) << k << " " << position;
    }
  }
}

TEST(FeatureSetQueue, HoldsNineteenSetsAndDropsOneItCannotStore) {
  const std::vector<float> values(kFeatureHistorySize, 2.0f);
  const std::array<const float*, 4> set = {values.data(), values.data(), values.data(),
                                           values.data()};
  FeatureSetQueue queue;
  if (test::kCanFailAllocations) {
    // A push that fails for lack of memory must leave no partial set behind, and the 19 pushes
    // below show that it used up no place.
    const test::FailedRun run = test::FailAllocation(2, [&] { EXPECT_FALSE(queue.Push(set)); });
    EXPECT_TRUE(run.failed);
    EXPECT_TRUE(queue.empty());
  }
  for (int i = 0; i < 19; ++i) EXPECT_TRUE(queue.Push(set)) << i;
  EXPECT_FALSE(queue.Push(set));

  FeatureSet out;
  // Pop is handed buffers that already have their full size.
  for (auto& buffer : out) buffer = std::make_unique<float[]>(kFeatureHistorySize);
  int popped = 0;
  while (queue.Pop(out)) ++popped;
  EXPECT_EQ(popped, 19);
  // The loop ends on a Pop that returns false, so this also requires that call to leave the last
  // set's values in place.
  EXPECT_THAT(std::span(out[3].get(), kFeatureHistorySize), Each(2.0f));
}

}  // namespace
}  // namespace quorvelex::webrtc
