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
  // Gives the clock an NTP time, and returns the gap it found.
  std::optional<MuteGap> Tick(double ntp_seconds, double pending = 0.0) {
    std::optional<MuteGap> found;
    clock_.SetPending(pending);
    clock_.OnNtpTimestamp(Ntp(ntp_seconds), [&](const MuteGap& gap) {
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

TEST_F(MeetingClockTest, ALagThatTheHostsLatestBlocksExplainIsNoMute) {
  Tick(1000.0);
  clock_.NoteBlock(0.1);
  EXPECT_FALSE(Tick(1000.13));  // within a block and 40 ms
  EXPECT_TRUE(Tick(1000.31));
  // Blocks that shrink still explain a lag until a whole tick has passed without the longer one.
  clock_.NoteBlock(0.01);
  EXPECT_FALSE(Tick(1000.43));
  EXPECT_TRUE(Tick(1000.49));
}

TEST_F(MeetingClockTest, AGapThatCouldNotBePaddedIsMeasuredAgain) {
  Tick(1000.0);
  clock_.OnNtpTimestamp(Ntp(1002.0), [](const MuteGap&) { return false; });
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
