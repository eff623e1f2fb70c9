/*
 * Publishes blocks to several slots and checks that newness is judged against the last block
 * delivered anywhere in the process, not in the slot that is asked. The slots share that memory,
 * so the order of the Status calls decides each expected value: reading b makes a's old block new
 * again.
 */
#include "talk_time/result_slot.h"

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

PvadResultBlock BlockOf(int32_t segments, float confidence = 0.5f) {
  PvadResultBlock block{};
  // Zeroes the unused entries, so equal arguments give equal blocks.
  block.segment_count = segments;
  for (int k = 0; k < segments; ++k) block.segments[k] = {NtpTime(k) << 32, 0, confidence};
  return block;
}

int Status(ResultSlot& slot) {
  const PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  return slot.GetResult(&block, &size);
}

TEST(ResultSlot, JudgesNewnessAgainstWhatTheProcessLastDelivered) {
  ResultSlot a;
  ResultSlot b;
  ResultSlot empty;
  const PvadResultBlock* block = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(empty.GetResult(&block, &size), PvadResultStatus::NoResult);
  EXPECT_EQ(block->segment_count, 0);
  // A 20-byte header and 120 segments of 20 bytes: 20 + 2400 = 2420.
  EXPECT_EQ(size, 2420u);
  EXPECT_EQ(empty.GetResult(nullptr, &size), PvadResultStatus::NoResult);

  a.Publish(BlockOf(2));
  b.Publish(BlockOf(3));
  EXPECT_EQ(Status(a), PvadResultStatus::NewResult);
  EXPECT_EQ(Status(a), PvadResultStatus::Unchanged);
  EXPECT_EQ(Status(b), PvadResultStatus::NewResult);
  EXPECT_EQ(Status(a), PvadResultStatus::NewResult);

  // A module without a block forgets what was delivered.
  EXPECT_EQ(Status(empty), PvadResultStatus::NoResult);
  EXPECT_EQ(Status(a), PvadResultStatus::NewResult);

  // Another module whose block is the same sees it as delivered.
  ResultSlot same;
  same.Publish(BlockOf(2));
  EXPECT_EQ(Status(same), PvadResultStatus::Unchanged);
  // One differing confidence, 0.6 against 0.5, makes the block new.
  same.Publish(BlockOf(2, 0.6f));
  EXPECT_EQ(Status(same), PvadResultStatus::NewResult);
}

}  // namespace
}  // namespace quorvelex
