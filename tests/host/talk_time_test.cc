#include "quorvelex/talk_time.h"

#include <algorithm>
#include <cmath>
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

  static std::vector<std::string> Lines(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  // The number after "name": in a line.
  static double Number(const std::string& line, const std::string& name) {
    const size_t at = line.find('"' + name + "\": ");
    return at == std::string::npos ? NAN : std::stod(line.substr(at + name.size() + 4));
  }
};

// Each line is stamped with the frame after which the event came. The file ends 5 ms into a frame,
// which silence fills out; the chunk that this frame completes belongs to the file's end.
TEST_F(TalkTimeHostTest, PrintsTheEventsOfAMeetingAsTheyCome) {
  WriteSound("meeting.wav", {kSampleRateHz, 1, test::SyntheticVoice(30 * kSampleRateHz - 80)});
  WriteEmbedding("user.txt", kPvadEnrollmentSize);
  const Result result = Host("talk-time meeting.wav --embedding user.txt");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], R"({"time": 0.01, "event": "enrollment_set", "meeting_seconds": 0})");
  // No talk was found by 30 s of meeting time.
  EXPECT_THAT(
      lines[1],
      StartsWith(R"({"time": 29.995, "event": "no_talk_checkpoint", "meeting_seconds": 30, )"));
  EXPECT_EQ(lines[2], R"({"time": 29.995, "event": "total", "talk_seconds": 0, "segments": 0})");
}

// With the voice's own embedding, from diarize, the user talks, and another voice follows. Each
// line has an event and the lines go in time order: an event line for each milestone of talk time
// reached, then, once the file has ended, the segments that the module found, then the totals.
TEST_F(TalkTimeHostTest, PrintsEachMilestoneThenTheFinalSegmentsAndTheTotals) {
  // When the other voice comes, the user's earlier talk is found to be longer: one analysis
  // passes two milestones.
  std::vector<int16_t> meeting = test::SyntheticVoice(20 * kSampleRateHz, 2);
  const std::vector<int16_t> other = test::SyntheticVoice(10 * kSampleRateHz, 12);
  meeting.insert(meeting.end(), other.begin(), other.end());
  WriteSound("meeting.wav", {kSampleRateHz, 1, meeting});
  ASSERT_EQ(Host("diarize meeting.wav --embeddings speakers").exit_code, 0);
  const Result result = Host("talk-time meeting.wav --embedding speakers/spk1.txt");
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_FALSE(lines.empty());
  double time = 0;
  int progress_lines = 0;
  int most_talk = 0;
  size_t segments = 0;
  for (const std::string& line : lines) {
    EXPECT_THAT(line, testing::MatchesRegex(R"(\{"time": [0-9.]+, "event": "[a-z_]+".*\})"));
    const double at = Number(line, "time");
    EXPECT_GE(at, time) << line;
    time = at;
    if (line.find(R"("event": "talk_time_progress")") != std::string::npos) {
      ++progress_lines;
      most_talk = std::max(most_talk, static_cast<int>(Number(line, "talk_seconds")));
    }
    if (line.find(R"("event": "segment")") != std::string::npos) {
      ++segments;
      EXPECT_EQ(at, 30.0) << line;
      EXPECT_THAT(line, testing::MatchesRegex(R"(.*"segment_start": [0-9.]+, "segment_end": )"
                                              R"([0-9.]+, "confidence": [0-9.]+\})"));
      EXPECT_LT(Number(line, "segment_start"), Number(line, "segment_end")) << line;
    } else if (segments > 0) {
      EXPECT_THAT(line, HasSubstr(R"("event": "total")"));
    }
  }
  // Milestones come every 5 s of talk up to two minutes.
  EXPECT_GT(progress_lines, 0);
  EXPECT_EQ(progress_lines, most_talk / 5);
  EXPECT_GT(segments, 0u);
  EXPECT_THAT(lines.back(), testing::MatchesRegex(R"(\{"time": 30, "event": "total", )"
                                                  R"("talk_seconds": [0-9.]+, "segments": )" +
                                                  std::to_string(segments) + R"(\})"));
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
