#include "quorvelex/talk_time.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// With the voice's own embedding, from diarize, the user talks: segments come, each line has an
// event, the lines go in time order without repeats, and the totals come last.
TEST_F(TalkTimeHostTest, PrintsOneTimelineEndingWithTheTotals) {
  WriteSound("meeting.wav", {kSampleRateHz, 1, test::SyntheticVoice(40 * kSampleRateHz, 2)});
  ASSERT_EQ(Host("diarize meeting.wav --embeddings speakers").exit_code, 0);
  const Result result = Host("talk-time meeting.wav --embedding speakers/spk1.txt");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<std::string> all;
  double time = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(line, testing::MatchesRegex(R"(\{"time": [0-9.]+, "event": "[a-z_]+".*\})"));
    const double at = std::stod(line.substr(line.find(':') + 1));
    EXPECT_GE(at, time) << line;
    time = at;
    EXPECT_TRUE(all.empty() || all.back() != line) << line;
    all.push_back(line);
  }
  EXPECT_THAT(result.out, HasSubstr(R"("event": "segment", "segment_end": )"));
  ASSERT_FALSE(all.empty());
  EXPECT_THAT(all.back(),
              testing::MatchesRegex(R"(\{"time": 40, "event": "total", "talk_seconds": [0-9.]+, )"
                                    R"("segments": [1-9][0-9]*\})"));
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
