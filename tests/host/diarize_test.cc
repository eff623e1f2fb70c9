/*
 * Runs the diarize command on a synthetic meeting and on silence, and checks what its caller sees:
 * one line of ten fields per segment, an embedding file per speaker, and no output without speech.
 * The speaker names gathered while the lines are parsed tell which embedding files to read
 * afterwards.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host/embedding_file.h"
#include "host_test.h"
#include "quorvelex/audio_format.h"
#include "quorvelex/diarization.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::ElementsAre;
using testing::StartsWith;

// Seconds with three decimals.
MATCHER(IsSeconds, "") {
  // In "12.345" the point is at 2 and the size is 2 + 4. "1.2.3" also passes that length test, so
  // the points are counted too.
  const size_t point = arg.find('.');
  return point != std::string::npos && point > 0 && arg.size() == point + 4 &&
         std::count(arg.begin(), arg.end(), '.') == 1 &&
         std::all_of(arg.begin(), arg.end(), [](char c) { return std::isdigit(c) || c == '.'; });
}

class DiarizeHostTest : public HostTest {};

TEST_F(DiarizeHostTest, PrintsTheFinalSegmentsAsRttmAndSavesEachSpeakersEmbedding) {
  // A second of silence, then 20 s of one voice.
  std::vector<int16_t> meeting(kSampleRateHz, 0);
  const std::vector<int16_t> voice = test::SyntheticVoice(20 * kSampleRateHz);
  meeting.insert(meeting.end(), voice.begin(), voice.end());
  WriteSound("team meeting.wav", {kSampleRateHz, 1, meeting});
  // The inner quotes keep the name one argument in the shell. Fields are split at spaces, so the
  // name is expected back with an underscore.
  const Result result = Host("diarize 'team meeting.wav' --embeddings speakers");
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::istringstream lines(result.out);
  // Negative until the first segment is read; after that it holds the end of the previous one.
  long end_ms = -1;
  std::set<std::string> speakers;
  for (std::string text; std::getline(lines, text);) {
    std::istringstream line(text);
    const std::vector<std::string> fields{std::istream_iterator<std::string>(line), {}};
    ASSERT_THAT(fields, ElementsAre("SPEAKER", "team_meeting", "1", IsSeconds(), IsSeconds(),
                                    "<NA>", "<NA>", StartsWith("spk"), "<NA>", "<NA>"))
        << text;
    // Three decimals give milliseconds exactly.
    const long start_ms = std::lround(std::stod(fields[3]) * 1000);
    // Rounded, not truncated: a decimal such as 0.69 has no exact binary form, and its product may
    // land just below the whole number.
    const long duration_ms = std::lround(std::stod(fields[4]) * 1000);
    if (end_ms < 0) {
      // The first segment begins with the 0.31 s that the module keeps before speech.
      EXPECT_GE(start_ms, 600);
      EXPECT_LE(start_ms, 1000);
    }
    // Segments come in time order and may touch but not overlap.
    EXPECT_GE(start_ms, end_ms);
    EXPECT_GT(duration_ms, 0);
    end_ms = start_ms + duration_ms;
    speakers.insert(fields[7]);
  }
  // Empty output would skip the loop and its checks, so it has to fail here.
  EXPECT_FALSE(speakers.empty());
  // 1 s of silence and 20 s of voice end at 21000 ms.
  EXPECT_LE(end_ms, 21000);
  for (const std::string& speaker : speakers) {
    EXPECT_EQ(host::ReadEmbedding(Path("speakers") / (speaker + ".txt"), kDiarizationEmbeddingSize)
                  .size(),
              size_t{kDiarizationEmbeddingSize});
  }
}

TEST_F(DiarizeHostTest, PrintsNothingForAFileWithoutSpeech) {
  WriteSound("quiet.wav", {kSampleRateHz, 1, std::vector<int16_t>(3 * kSampleRateHz, 0)});
  const Result result = Host("diarize quiet.wav");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace quorvelex
