#include "quorvelex/talk_time.h"

#include <algorithm>
#include <fstream>
#include <string>

#include <gmock/gmock.h>

#include "host_test.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;
using testing::StartsWith;

class TalkTimeHostTest : public HostTest {
 protected:
  void WriteEmbedding(const std::string& name, size_t size) const {
    std::ofstream file(Path(name));
    for (const float value : test::RandomFloats(size, 3)) file << value << '\n';
  }
};

TEST_F(TalkTimeHostTest, PrintsTheEventsOfAMeetingAsTheyCome) {
  WriteSound("meeting.wav", {kSampleRateHz, 1, test::SyntheticVoice(31 * kSampleRateHz)});
  WriteEmbedding("user.txt", kPvadEnrollmentSize);
  const Result result = Host("talk-time meeting.wav --embedding user.txt");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith(R"({"time": 0.01, "event": "enrollment_set")"));
  // No talk was found by 30 s of meeting time.
  EXPECT_THAT(result.out, HasSubstr(R"({"time": 30, "event": "no_talk_checkpoint")"));
}

TEST_F(TalkTimeHostTest, RefusesAnEmbeddingOfAnotherModule) {
  WriteSound("meeting.wav", {kSampleRateHz, 1, test::SyntheticVoice(kSampleRateHz)});
  WriteEmbedding("user.txt", 256);
  const Result result = Host("talk-time meeting.wav --embedding user.txt");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("user.txt"));
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace quorvelex
