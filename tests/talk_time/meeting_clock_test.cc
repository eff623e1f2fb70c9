#include "talk_time/meeting_clock.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace quorvelex {
namespace {

NtpTime Ntp(double seconds) { return NtpFromSeconds(seconds); }

class MeetingClockTest : public testing::Test {
 protected:
  // The host gives its clock, with `pending` seconds of audio waiting for their chunk, and then
  // its next block. Returns the gap that either found.
  std::optional<MuteGap> Tick(double ntp_seconds, double pending = 0.0, double block = 0.01) {
    clock_.SetPending(pending);
    std::optional<MuteGap> found = ClockOnly(ntp_seconds);
    if (std::optional<MuteGap> at_block = Block(block)) found = at_block;
    return found;
  }

  std::optional<MuteGap> ClockOnly(double ntp_seconds) {
    return Judged([&](const auto& on_gap) { clock_.OnNtpTimestamp(Ntp(ntp_seconds), on_gap); });
  }

  std::optional<MuteGap> Block(double seconds) {
    return Judged([&](const auto& on_gap) { clock_.NoteBlock(seconds, on_gap); });
  }

  template <class Call>
  static std::optional<MuteGap> Judged(const Call& call) {
    std::optional<MuteGap> found;
    call([&](const MuteGap& gap) {
      found = gap;
      return true;
    });
    return found;
  }

  MeetingClock clock_;
};

TEST_F(MeetingClockTest, AnchorsAtEveryCallAndPadsOnlyRealGaps) {
  EXPECT_FALSE(Tick(1000.0));
  EXPECT_EQ(clock_.anchor().ntp, Ntp(1000.0));
  clock_.Advance(30.0);
  EXPECT_FALSE(Tick(1030.0));  // the meeting clock kept up

  const std::optional<MuteGap> gap = Tick(1120.0);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->chunks, 60);
  EXPECT_EQ(gap->seconds, 90.0);
  EXPECT_EQ(gap->meeting_seconds, 30.0);
  EXPECT_EQ(clock_.meeting_time(), 120.0);
  EXPECT_EQ(clock_.anchor().ntp, Ntp(1120.0));
  EXPECT_EQ(clock_.anchor().meeting_time, 120.0);

  // Jitter, a clock that goes back, or one that runs behind the meeting only move the anchor.
  EXPECT_FALSE(Tick(1120.03));
  clock_.Advance(5.0);
  EXPECT_FALSE(Tick(1121.0));
  EXPECT_FALSE(Tick(1100.0));
  EXPECT_EQ(clock_.anchor().ntp, Ntp(1100.0));
  EXPECT_FALSE(Tick(0.0));
  EXPECT_EQ(clock_.anchor().ntp, 0u);
}

TEST_F(MeetingClockTest, GapsTooShortForAChunkAddUp) {
  Tick(1000.0);
  EXPECT_EQ(Tick(1002.0)->chunks, 1);
  EXPECT_EQ(Tick(1003.1)->chunks, 1);  // 0.5 + 1.1
  const std::optional<MuteGap> short_gap = Tick(1004.1);
  ASSERT_TRUE(short_gap);
  EXPECT_EQ(short_gap->chunks, 0);  // 0.1 + 1.0: the event still comes
  EXPECT_NEAR(clock_.meeting_time(), 4.1, 1e-6);
}

TEST_F(MeetingClockTest, AudioWaitingForItsChunkIsNoMute) {
  // One call a second over unbroken audio: the meeting clock moves in 1.5 s steps.
  Tick(1000.0, 0.0);
  EXPECT_FALSE(Tick(1001.0, 1.0));
  clock_.CountChunk();
  EXPECT_FALSE(Tick(1002.0, 0.5));
  clock_.SetPending(1.5);
  clock_.CountChunk();
  EXPECT_FALSE(Tick(1003.0, 0.0));
  EXPECT_EQ(clock_.meeting_time(), 3.0);
  EXPECT_EQ(clock_.anchor().pending_seconds, 0.0);
}

TEST_F(MeetingClockTest, ALagThatTheHostsBlocksExplainIsNoMute) {
  Tick(1000.0, 0.0, 0.1);
  EXPECT_FALSE(Tick(1000.13, 0.0, 0.1));  // within a block and 40 ms
  EXPECT_TRUE(Tick(1000.31, 0.0, 0.1));
  // Blocks that shrink still explain a lag until a whole tick has passed without the longer one.
  EXPECT_FALSE(Tick(1000.43, 0.0, 0.01));
  EXPECT_FALSE(Tick(1000.55, 0.0, 0.01));
  EXPECT_TRUE(Tick(1000.61, 0.0, 0.01));
}

// A tick while the host captures a block longer than any before waits for that block: the block
// explains the lag, or the gap is a mute.
TEST_F(MeetingClockTest, ATickThatTheBlocksSoFarDoNotExplainWaitsForTheNextBlock) {
  Tick(1000.0);
  EXPECT_FALSE(ClockOnly(1000.09));
  EXPECT_EQ(clock_.anchor().ntp, Ntp(1000.0));
  EXPECT_FALSE(Block(0.1));
  EXPECT_EQ(clock_.anchor().ntp, Ntp(1000.09));
  EXPECT_EQ(clock_.meeting_time(), 0.0);

  EXPECT_FALSE(Tick(1000.2, 0.0, 0.1));
  EXPECT_FALSE(ClockOnly(1000.5));
  ASSERT_TRUE(Block(0.1));
  EXPECT_NEAR(clock_.meeting_time(), 0.3, 1e-9);

  // No block came before the next tick: the host gave nothing for a whole tick.
  EXPECT_FALSE(ClockOnly(1001.5));
  const std::optional<MuteGap> gap = ClockOnly(1002.5);
  ASSERT_TRUE(gap);
  EXPECT_NEAR(gap->seconds, 1.0, 1e-9);
  EXPECT_NEAR(clock_.meeting_time(), 1.3, 1e-9);
  EXPECT_EQ(clock_.anchor().ntp, Ntp(1001.5));
}

TEST_F(MeetingClockTest, AGapThatCouldNotBePaddedIsMeasuredAgain) {
  Tick(1000.0);
  const auto refuse = [](const MuteGap&) { return false; };
  clock_.OnNtpTimestamp(Ntp(1002.0), refuse);
  clock_.NoteBlock(0.01, refuse);
  EXPECT_EQ(clock_.anchor().ntp, Ntp(1000.0));
  EXPECT_EQ(clock_.meeting_time(), 0.0);
  const std::optional<MuteGap> gap = Tick(1003.0);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->chunks, 2);
  EXPECT_EQ(gap->residual, 0.0);
  EXPECT_EQ(clock_.meeting_time(), 3.0);
}

TEST_F(MeetingClockTest, ADayOrMoreIsAClockThatWasSet) {
  Tick(1000.0);
  EXPECT_FALSE(Tick(1000.0 + 24 * 3600 + 1));
  EXPECT_EQ(clock_.meeting_time(), 0.0);
  clock_.Advance(std::numeric_limits<double>::infinity());
  clock_.Advance(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(clock_.meeting_time(), 0.0);
}

TEST(NtpTime, ConvertsAndClampsSeconds) {
  EXPECT_EQ(NtpFromSeconds(1.75), (NtpTime{1} << 32) + (NtpTime{3} << 30));
  EXPECT_EQ(NtpSeconds(NtpFromSeconds(1234.5)), 1234.5);
  EXPECT_EQ(NtpFromSeconds(-3.0), 0u);
  EXPECT_EQ(NtpFromSeconds(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(NtpFromSeconds(5e9), UINT64_MAX);
}

}  // namespace
}  // namespace quorvelex
