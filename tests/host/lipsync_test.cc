#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host_test.h"

namespace quorvelex {
namespace {

using test::HostTest;
using testing::HasSubstr;

// Half a second of tone and a quarter of silence, twice.
std::vector<int16_t> ToneAndSilence() {
  std::vector<int16_t> pcm;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 8000; ++i) pcm.push_back(static_cast<int16_t>(3000 * std::sin(0.17 * i)));
    pcm.insert(pcm.end(), 4000, 0);
  }
  return pcm;
}

TEST_F(HostTest, AnalysingLipsyncPrintsEachNewCodeWithItsTime) {
  WriteSound("in.wav", {kSampleRateHz, 1, ToneAndSilence()});
  const Result result = Host("analyse --kind 4 in.wav");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<std::string> codes;
  for (std::string line; std::getline(lines, line);) codes.push_back(line);
  ASSERT_GE(codes.size(), 3u);
  // Each code comes with the time of the latest frame pushed, which is late while the worker lags:
  // the first, of the first frame, by up to 0.1 s on a loaded machine.
  EXPECT_THAT(codes.front(), HasSubstr(R"(, "code": 0, "class": 0, "window_state": 0})"));
  EXPECT_LT(std::stod(codes.front().substr(codes.front().find(':') + 1)), 0.1);
  // The tone's first class comes after the warm-up of 20 frames, or later while the worker lags
  // (under a thread sanitizer, by more than 0.1 s), but within the first half second of tone;
  // silence brings class 0 back.
  const double first_class = std::stod(codes[1].substr(codes[1].find(':') + 1));
  EXPECT_GE(first_class, 0.2);
  EXPECT_LT(first_class, 0.5);
  EXPECT_THAT(result.out, HasSubstr(R"("class": 0, )"));
}

// Faster than real time, the codes still begin with the first frame's.
TEST_F(HostTest, AnalysingLipsyncGoesFasterOnRequest) {
  WriteSound("in.wav", {kSampleRateHz, 1, ToneAndSilence()});
  const Result result = Host("analyse --kind 4 --speed 10 in.wav");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out.substr(0, result.out.find('\n')),
              HasSubstr(R"(, "code": 0, "class": 0, "window_state": 0})"));
}

TEST_F(HostTest, AnalysingLipsyncRefusesAnythingButSixteenKilohertzMono) {
  WriteSound("stereo.wav", {kSampleRateHz, 2, std::vector<int16_t>(640)});
  const Result result = Host("analyse --kind 4 stereo.wav");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("16 kHz mono"));
}

}  // namespace
}  // namespace quorvelex
